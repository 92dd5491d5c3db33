/*
 * Folds publishing_language into document_language and removes the old column.
 */
#include "db/migration/migration_step.hpp"

namespace qorva::db {

namespace {

// The copy must come before the drop, which destroys the source values; a NULL or blank
// publishing_language leaves document_language as it was.
constexpr const char* kUp = R"sql(UPDATE project SET document_language = publishing_language WHERE publishing_language IS NOT NULL AND trim(publishing_language) <> '';
ALTER TABLE project DROP COLUMN publishing_language;
)sql";

// Refills the column from document_language; values that the up step overwrote there do not come
// back.
constexpr const char* kDown = R"sql(ALTER TABLE project ADD COLUMN publishing_language TEXT;
UPDATE project SET publishing_language = document_language;
)sql";

}  // namespace

Migration m20261201_000005_remove_project_publishing_language() {
    return sql_migration("m20261201_000005_remove_project_publishing_language", {kUp}, {kDown});
}

}  // namespace qorva::db
