/*
 * Moves projects from the 'editorial' template to 'classic' by changing data only; the schema and
 * projects with other template values are left as they are.
 */
#include "db/migration/migration_step.hpp"

namespace qorva::db {

namespace {

constexpr const char* kUp = R"sql(UPDATE project SET document_template = 'classic' WHERE document_template = 'editorial';
)sql";

constexpr const char* kDown = R"sql(UPDATE project SET document_template = 'editorial' WHERE document_template = 'classic';
)sql";

}  // namespace

Migration m20261113_000004_project_document_template_classic() {
    return sql_migration("m20261113_000004_project_document_template_classic", {kUp}, {kDown});
}

}  // namespace qorva::db
