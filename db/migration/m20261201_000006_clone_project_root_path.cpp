/*
 * Shortens a root_path that equals its docs_path to the folder above the docs folders.
 */
#include "db/migration/migration_step.hpp"

namespace qorva::db {

namespace {

// Both suffixes are 14 characters long: '/work/app/qorva-docs/en' has 23, so the first 9 remain,
// '/work/app'.
constexpr const char* kUp = R"sql(UPDATE project SET root_path = substr(docs_path, 1, length(docs_path) - 14) WHERE root_path = docs_path AND (docs_path LIKE '%/qorva-docs/en' OR docs_path LIKE '%/qorva-docs/cn');
)sql";

}  // namespace

Migration m20261201_000006_clone_project_root_path() {
    return sql_migration("m20261201_000006_clone_project_root_path", {kUp}, {});
}

}  // namespace qorva::db
