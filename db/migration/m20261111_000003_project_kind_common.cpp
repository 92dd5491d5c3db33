/*
 * Folds unlisted sdd_kind values into 'common'; a NULL stays NULL, because NULL NOT IN (...) is
 * not true.
 */
#include "db/migration/migration_step.hpp"

namespace qorva::db {

namespace {

constexpr const char* kUp = R"sql(UPDATE project SET sdd_kind = 'common' WHERE sdd_kind NOT IN ('tarvo', 'speckit', 'openspec', 'superpowers', 'common');
)sql";

}  // namespace

Migration m20261111_000003_project_kind_common() {
    return sql_migration("m20261111_000003_project_kind_common", {kUp}, {});
}

}  // namespace qorva::db
