/*
 * Renames product to project and its credential table to match, then adds a root path, an SDD kind
 * and a default flag.
 */
#include "db/migration/migration_step.hpp"

namespace qorva::db {

namespace {

// SQLite rewrites foreign keys in other tables to follow the rename, but their product_id columns
// keep their name. The NOT NULL columns need defaults to be added to existing rows. At most one
// project can have is_default = 1.
constexpr const char* kUp = R"sql(PRAGMA foreign_keys = ON;
ALTER TABLE product RENAME TO project;
ALTER TABLE product_credential RENAME TO project_credential;
ALTER TABLE project ADD COLUMN root_path TEXT;
ALTER TABLE project ADD COLUMN sdd_kind TEXT NOT NULL DEFAULT '';
ALTER TABLE project ADD COLUMN is_default INTEGER NOT NULL DEFAULT 0;
CREATE UNIQUE INDEX idx_project_root_path ON project (root_path)
  WHERE root_path IS NOT NULL;
CREATE UNIQUE INDEX idx_project_default ON project (is_default)
  WHERE is_default = 1;
)sql";

// Indexes go first because SQLite refuses to drop an indexed column.
constexpr const char* kDown = R"sql(DROP INDEX IF EXISTS idx_project_default;
DROP INDEX IF EXISTS idx_project_root_path;
ALTER TABLE project DROP COLUMN is_default;
ALTER TABLE project DROP COLUMN sdd_kind;
ALTER TABLE project DROP COLUMN root_path;
ALTER TABLE project_credential RENAME TO product_credential;
ALTER TABLE project RENAME TO product;
)sql";

}  // namespace

Migration m20261105_000001_projects() {
    return sql_migration("m20261105_000001_projects", {kUp}, {kDown});
}

}  // namespace qorva::db
