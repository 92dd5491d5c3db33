/*
 * Adds a nullable docs_path to project, unique among live rows that have one; rows with NULL never
 * clash.
 */
#include "db/migration/migration_step.hpp"

namespace qorva::db {

namespace {

constexpr const char* kUp = R"sql(ALTER TABLE project ADD COLUMN docs_path TEXT NULL;
CREATE UNIQUE INDEX idx_project_docs_path ON project(docs_path)
  WHERE docs_path IS NOT NULL AND deleted = 0;
)sql";

// The index has to go first: SQLite refuses to drop a column that an index still uses.
constexpr const char* kDown = R"sql(DROP INDEX IF EXISTS idx_project_docs_path;
ALTER TABLE project DROP COLUMN docs_path;
)sql";

}  // namespace

Migration m20261130_000004_project_docs_path() {
    return sql_migration("m20261130_000004_project_docs_path", {kUp}, {kDown});
}

}  // namespace qorva::db
