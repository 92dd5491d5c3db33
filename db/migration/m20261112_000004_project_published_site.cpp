/*
 * Adds published_site_id and starts it from publishing_site_id where that is set; afterwards
 * nothing in the schema ties the two columns together.
 */
#include "db/migration/migration_step.hpp"

namespace qorva::db {

namespace {

constexpr const char* kUp = R"sql(ALTER TABLE project ADD COLUMN published_site_id TEXT NULL;
UPDATE project SET published_site_id = publishing_site_id WHERE publishing_site_id IS NOT NULL;
)sql";

constexpr const char* kDown = R"sql(ALTER TABLE project DROP COLUMN published_site_id;
)sql";

}  // namespace

Migration m20261112_000004_project_published_site() {
    return sql_migration("m20261112_000004_project_published_site", {kUp}, {kDown});
}

}  // namespace qorva::db
