/*
 * Strips the Windows extended-length prefix from stored project roots.
 */
#include "db/migration/migration_step.hpp"

namespace qorva::db {

namespace {

// Must run before the general rule, which would turn \\?\UNC\srv\a into UNC\srv\a; here it becomes
// \\srv\a.
constexpr const char* kUp1 = R"sql(UPDATE project SET root_path = '\\' || substr(root_path, 9) WHERE root_path LIKE '\\?\UNC\%';
)sql";

// \\?\C:\w becomes C:\w.
constexpr const char* kUp2 = R"sql(UPDATE project SET root_path = substr(root_path, 5) WHERE root_path LIKE '\\?\%';
)sql";

}  // namespace

Migration m20261115_000003_normalize_windows_paths() {
    return sql_migration("m20261115_000003_normalize_windows_paths", {kUp1, kUp2}, {});
}

}  // namespace qorva::db
