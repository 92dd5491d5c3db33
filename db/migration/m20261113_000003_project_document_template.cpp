/*
 * Adds document_template to projects; the 'classic' default fills existing rows, which SQLite
 * requires when adding a NOT NULL column.
 */
#include "db/migration/migration_step.hpp"

namespace qorva::db {

namespace {

constexpr const char* kUp = R"sql(ALTER TABLE project ADD COLUMN document_template TEXT NOT NULL DEFAULT 'classic';
)sql";

constexpr const char* kDown = R"sql(ALTER TABLE project DROP COLUMN document_template;
)sql";

}  // namespace

Migration m20261113_000003_project_document_template() {
    return sql_migration("m20261113_000003_project_document_template", {kUp}, {kDown});
}

}  // namespace qorva::db
