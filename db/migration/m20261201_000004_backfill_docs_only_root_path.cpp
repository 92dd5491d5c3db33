/*
 * Gives projects without a root_path their docs_path, if that ends in one of two folder patterns.
 */
#include "db/migration/migration_step.hpp"

namespace qorva::db {

namespace {

// The path is copied whole: '/work/app/qorva-docs/en' becomes the root_path unchanged.
constexpr const char* kUp = R"sql(UPDATE project SET root_path = docs_path WHERE root_path IS NULL AND docs_path IS NOT NULL AND trim(docs_path) <> '' AND (docs_path LIKE '%/qorva-docs/en' OR docs_path LIKE '%/qorva-docs/cn');
)sql";

}  // namespace

Migration m20261201_000004_backfill_docs_only_root_path() {
    // The empty down list leaves the filled values in place.
    return sql_migration("m20261201_000004_backfill_docs_only_root_path", {kUp}, {});
}

}  // namespace qorva::db
