/*
 * Adds one nullable text column to project and drops it on the way down.
 */
#include "db/migration/migration_step.hpp"

namespace qorva::db {

namespace {

// A lone ADD COLUMN runs as an ordinary ALTER TABLE, not as a table text rewrite.
constexpr const char* kUp = R"sql(ALTER TABLE project ADD COLUMN language_alternate_url TEXT NULL;
)sql";

constexpr const char* kDown = R"sql(ALTER TABLE project DROP COLUMN language_alternate_url;
)sql";

}  // namespace

Migration m20261201_000003_project_language_alternate_url() {
    return sql_migration("m20261201_000003_project_language_alternate_url", {kUp}, {kDown});
}

}  // namespace qorva::db
