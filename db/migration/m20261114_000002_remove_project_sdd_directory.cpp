/*
 * Folds sdd_directory into root_path and drops the old column.
 */
#include "db/migration/migration_step.hpp"

namespace qorva::db {

namespace {

// The copy must run before the drop. Only a NULL or blank root_path is filled, so '  ' with '/w/a'
// becomes '/w/a', while a set root_path wins.
constexpr const char* kUp = R"sql(UPDATE project SET root_path = sdd_directory WHERE (root_path IS NULL OR TRIM(root_path) = '') AND sdd_directory IS NOT NULL AND TRIM(sdd_directory) <> '';
ALTER TABLE project DROP COLUMN sdd_directory;
)sql";

constexpr const char* kDown = R"sql(ALTER TABLE project ADD COLUMN sdd_directory TEXT NULL;
UPDATE project SET sdd_directory = root_path WHERE root_path IS NOT NULL;
)sql";

}  // namespace

Migration m20261114_000002_remove_project_sdd_directory() {
    return sql_migration("m20261114_000002_remove_project_sdd_directory", {kUp}, {kDown});
}

}  // namespace qorva::db
