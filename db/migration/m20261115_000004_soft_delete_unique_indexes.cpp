/*
 * Rebuilds five unique indexes so that they ignore soft-deleted rows; it relies on the deleted
 * column that the audit migration adds.
 */
#include "db/migration/migration_step.hpp"

namespace qorva::db {

namespace {

// SQLite cannot alter an index, hence each drop and create. A deleted project frees its root_path
// for a new one, but setting deleted back to 0 then fails if the path has been taken.
constexpr const char* kUp = R"sql(DROP INDEX IF EXISTS idx_project_root_path;
CREATE UNIQUE INDEX idx_project_root_path ON project(root_path)
  WHERE root_path IS NOT NULL AND deleted = 0;
DROP INDEX IF EXISTS idx_project_default;
CREATE UNIQUE INDEX idx_project_default ON project(is_default)
  WHERE is_default = 1 AND deleted = 0;
DROP INDEX IF EXISTS idx_project_publishing_site_id;
CREATE UNIQUE INDEX idx_project_publishing_site_id ON project(publishing_site_id)
  WHERE publishing_site_id IS NOT NULL AND deleted = 0;
DROP INDEX IF EXISTS idx_project_public_id;
CREATE UNIQUE INDEX idx_project_public_id ON project(public_id)
  WHERE public_id IS NOT NULL AND deleted = 0;
DROP INDEX IF EXISTS idx_model_default_per_type;
CREATE UNIQUE INDEX idx_model_default_per_type ON model_config(model_type)
  WHERE is_default = 1 AND deleted = 0;
)sql";

}  // namespace

Migration m20261115_000004_soft_delete_unique_indexes() {
    return sql_migration("m20261115_000004_soft_delete_unique_indexes", {kUp}, {});
}

}  // namespace qorva::db
