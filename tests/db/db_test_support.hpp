// Helpers shared by the database tests.
#pragma once

#include <array>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "db/migration/migration.hpp"
#include "db/pool.hpp"
#include "core/log.hpp"
#include "support/log_capture.hpp"

namespace qorva::db::testing {

// The whole schema as text: one entry per catalogue row, sorted by type and name.
inline std::string schema_dump(Connection& connection) {
    Statement statement(connection,
                        "SELECT type, name, tbl_name, sql FROM sqlite_master WHERE name NOT LIKE 'sqlite_%' "
                        "ORDER BY type, name");
    std::string text;
    while (statement.step()) {
        text += "-- " + statement.column_text(0) + " " + statement.column_text(1) + " on " + statement.column_text(2) +
                "\n";
        text += (statement.column_type(3) == StoredType::Null ? std::string("(no sql)") : statement.column_text(3)) +
                ";\n\n";
    }
    return text;
}

inline std::int64_t count_rows(Connection& connection, const std::string& sql) {
    Statement statement(connection, sql);
    statement.step();
    return statement.column_int64(0);
}

inline std::string text_of(Connection& connection, const std::string& sql) {
    Statement statement(connection, sql);
    if (!statement.step() || statement.column_type(0) == StoredType::Null) return "<null>";
    return statement.column_text(0);
}

// A connection that skips disk syncs: the tests migrate many files and
// nothing here needs to survive a power cut.
inline Connection& unsynced(Connection& connection) {
    connection.execute_script("PRAGMA synchronous = OFF");
    return connection;
}

// Applies the first `count` migrations of the list.
inline void apply_first(Connection& connection, std::size_t count) {
    const auto& list = migration_list();
    apply_migrations(connection, std::span<const Migration>(list.data(), count));
}

using qorva::testing::LogCapture;

// Makes an up-to-date file what a build of the server that had one more
// migration left: that migration's record and its table of where each
// chapter generation session was started, with `sessions` rows of
// (session, product, node).
inline void add_retired_session_table(Connection& connection,
                                      const std::vector<std::array<std::int64_t, 3>>& sessions = {}) {
    connection.execute_script(
        "CREATE TABLE chapter_generation_session (\n"
        "    session_id INTEGER PRIMARY KEY,\n"
        "    product_id INTEGER NOT NULL,\n"
        "    outline_node_id INTEGER NOT NULL,\n"
        "    created_at TEXT NOT NULL\n"
        ");\n");
    connection.execute("INSERT INTO seaql_migrations (version, applied_at) VALUES (?, 1766900000)",
                       {std::string(kRetiredSessionMigration)});
    for (const auto& [session, product, node] : sessions) {
        connection.execute(
            "INSERT INTO chapter_generation_session (session_id, product_id, outline_node_id, created_at) "
            "VALUES (?, ?, ?, '2026-12-28T12:00:00.000Z')",
            {session, product, node});
    }
}

}  // namespace qorva::db::testing
