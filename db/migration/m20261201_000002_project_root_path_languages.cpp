/*
 * Replaces the unique index on project.root_path with a plain one, so several live projects may
 * share a root path.
 */
#include "db/migration/migration_step.hpp"

namespace qorva::db {

namespace {

// Both indexes use the same name, so the old one must be dropped before the new one can be
// created.
constexpr const char* kUp = R"sql(DROP INDEX IF EXISTS idx_project_root_path;
CREATE INDEX idx_project_root_path ON project(root_path)
  WHERE root_path IS NOT NULL AND deleted = 0;
)sql";

// Making the index unique again succeeds only while no two live rows share a root_path.
constexpr const char* kDown = R"sql(DROP INDEX IF EXISTS idx_project_root_path;
CREATE UNIQUE INDEX idx_project_root_path ON project(root_path)
  WHERE root_path IS NOT NULL AND deleted = 0;
)sql";

}  // namespace

Migration m20261201_000002_project_root_path_languages() {
    return sql_migration("m20261201_000002_project_root_path_languages", {kUp}, {kDown});
}

}  // namespace qorva::db
