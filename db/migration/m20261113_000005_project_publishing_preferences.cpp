/*
 * Adds a document theme and a publishing language to projects, one script per column.
 */
#include "db/migration/migration_step.hpp"

namespace qorva::db {

namespace {

// Existing projects become 'dark'.
constexpr const char* kUp1 = R"sql(ALTER TABLE project ADD COLUMN document_theme TEXT NOT NULL DEFAULT 'dark';
)sql";

// Nullable without a default, so NULL means that no language has been stored.
constexpr const char* kUp2 = R"sql(ALTER TABLE project ADD COLUMN publishing_language TEXT;
)sql";

constexpr const char* kDown1 = R"sql(ALTER TABLE project DROP COLUMN publishing_language;
)sql";

constexpr const char* kDown2 = R"sql(ALTER TABLE project DROP COLUMN document_theme;
)sql";

}  // namespace

// The down scripts are listed in reverse order of the up scripts.
Migration m20261113_000005_project_publishing_preferences() {
    return sql_migration("m20261113_000005_project_publishing_preferences", {kUp1, kUp2}, {kDown1, kDown2});
}

}  // namespace qorva::db
