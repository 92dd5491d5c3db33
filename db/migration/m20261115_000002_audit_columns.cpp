/*
 * Gives the listed tables a common set of audit columns and fills in missing timestamps. Both
 * directions work from the same column list.
 */
#include <fmt/format.h>

#include "db/migration/migration.hpp"

namespace qorva::db {

namespace {

// Built once, on the first call. The defaults are constants because SQLite does not accept an
// expression such as strftime as the default in ADD COLUMN.
const ColumnDefinitions& audit_columns() {
    static const ColumnDefinitions columns{
        {"created_at", "TEXT NOT NULL DEFAULT ''"},
        {"updated_at", "TEXT NOT NULL DEFAULT ''"},
        {"created_by", "TEXT NOT NULL DEFAULT ''"},
        {"updated_by", "TEXT NOT NULL DEFAULT ''"},
        {"disabled", "INTEGER NOT NULL DEFAULT 0"},
        {"deleted", "INTEGER NOT NULL DEFAULT 0"},
    };
    return columns;
}

// Columns must exist before the updates refer to them.
void up(Connection& connection) {
    const auto tables = list_tables(connection, false);
    add_missing_columns_in_one_pass(connection, tables, audit_columns());
    for (const auto& table : tables) {
        // A blank created_at takes updated_at, or the current time if that is blank too.
        execute_sql_script(connection, fmt::format("UPDATE \"{}\" SET created_at = COALESCE(NULLIF(updated_at, ''), "
                                                   "strftime('%Y-%m-%dT%H:%M:%fZ', 'now')) WHERE created_at = '';",
                                                   table));
        // Runs second so it can reuse the value just set: with both blank, updated_at gets the
        // same stamp as created_at.
        execute_sql_script(connection, fmt::format("UPDATE \"{}\" SET updated_at = COALESCE(NULLIF(created_at, ''), "
                                                   "strftime('%Y-%m-%dT%H:%M:%fZ', 'now')) WHERE updated_at = '';",
                                                   table));
    }
}

void down(Connection& connection) {
    for (const auto& table : list_tables(connection, false)) drop_present_columns(connection, table, audit_columns());
}

}  // namespace

Migration m20261115_000002_audit_columns() { return {"m20261115_000002_audit_columns", up, down}; }

}  // namespace qorva::db
