/*
 * Adds three nullable text columns to project, which read NULL in existing rows, and drops them on
 * the way down.
 */
#include "db/migration/migration_step.hpp"

namespace qorva::db {

namespace {

// The statements stand side by side so that execute_migration_script can apply them as one run;
// another kind of statement between them would split it.
constexpr const char* kUp = R"sql(ALTER TABLE project ADD COLUMN published_subdomain TEXT NULL;
ALTER TABLE project ADD COLUMN published_custom_domain TEXT NULL;
ALTER TABLE project ADD COLUMN published_domain_preference TEXT NULL;
)sql";

constexpr const char* kDown = R"sql(ALTER TABLE project DROP COLUMN published_domain_preference;
ALTER TABLE project DROP COLUMN published_custom_domain;
ALTER TABLE project DROP COLUMN published_subdomain;
)sql";

}  // namespace

Migration m20261201_000001_project_published_domain() {
    return sql_migration("m20261201_000001_project_published_domain", {kUp}, {kDown});
}

}  // namespace qorva::db
