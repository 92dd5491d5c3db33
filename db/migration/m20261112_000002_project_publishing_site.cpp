/*
 * Links a project to a publishing site, with at most one project per site.
 */
#include "db/migration/migration_step.hpp"

namespace qorva::db {

namespace {

// SQLite cannot add a UNIQUE column through ALTER TABLE, so a separate index enforces it and
// leaves out unlinked projects.
constexpr const char* kUp = R"sql(ALTER TABLE project ADD COLUMN publishing_site_id TEXT NULL;
CREATE UNIQUE INDEX IF NOT EXISTS idx_project_publishing_site_id ON project (publishing_site_id)
  WHERE publishing_site_id IS NOT NULL;
)sql";

constexpr const char* kDown = R"sql(DROP INDEX IF EXISTS idx_project_publishing_site_id;
ALTER TABLE project DROP COLUMN publishing_site_id;
)sql";

}  // namespace

Migration m20261112_000002_project_publishing_site() {
    return sql_migration("m20261112_000002_project_publishing_site", {kUp}, {kDown});
}

}  // namespace qorva::db
