/*
 * Replaces the enabled column with its inverse, disabled, in the listed tables, and back again on
 * the way down. Columns are checked first, so tables in either state are handled.
 */
#include <fmt/format.h>

#include "db/migration/migration.hpp"

namespace qorva::db {

namespace {

void up(Connection& connection) {
    for (const auto& table : list_tables(connection, true)) {
        // A snapshot from before the changes below; adding disabled does not affect whether
        // enabled was there.
        const auto present = table_columns(connection, table);
        if (!present.contains("disabled")) {
            execute_sql_script(connection,
                               fmt::format("ALTER TABLE \"{}\" ADD COLUMN disabled INTEGER NOT NULL DEFAULT 0;", table));
        }
        if (present.contains("enabled")) {
            // enabled 0 gives disabled 1, while 1 or NULL gives 0. This has to run before enabled
            // is dropped, and it overwrites any earlier disabled value.
            execute_sql_script(
                connection,
                fmt::format("UPDATE \"{}\" SET disabled = CASE WHEN enabled = 0 THEN 1 ELSE 0 END;", table));
            execute_sql_script(connection, fmt::format("ALTER TABLE \"{}\" DROP COLUMN enabled;", table));
        }
    }
}

void down(Connection& connection) {
    for (const auto& table : list_tables(connection, true)) {
        const auto present = table_columns(connection, table);
        if (!present.contains("enabled")) {
            execute_sql_script(connection,
                               fmt::format("ALTER TABLE \"{}\" ADD COLUMN enabled INTEGER NOT NULL DEFAULT 1;", table));
        }
        if (present.contains("disabled")) {
            // The mirror image: disabled 1 gives enabled 0, anything else gives 1.
            execute_sql_script(
                connection,
                fmt::format("UPDATE \"{}\" SET enabled = CASE WHEN disabled = 1 THEN 0 ELSE 1 END;", table));
            execute_sql_script(connection, fmt::format("ALTER TABLE \"{}\" DROP COLUMN disabled;", table));
        }
    }
}

}  // namespace

Migration m20261119_000001_enabled_to_disabled() { return {"m20261119_000001_enabled_to_disabled", up, down}; }

}  // namespace qorva::db
