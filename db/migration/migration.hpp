// Schema migrations: the ordered list, the runner and the catalogue helpers
// that the migrations built at run time use.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "db/migration/migration_step.hpp"
#include "db/pool.hpp"
#include "db/sqlite.hpp"

namespace qorva::db {

// The 50 migrations, in the order they are applied (also ascending name order).
const std::vector<Migration>& migration_list();

// Runs one SQL text of several statements, stopping at the first error.
void execute_sql_script(Connection& connection, std::string_view sql);
// The same for a migration's text, with each run of plain "ALTER TABLE t
// ADD COLUMN c ..." statements applied in one pass (see
// add_missing_columns_in_one_pass) when every column is new and SQLite adds
// it without reading the rows; any other run goes statement by statement.
void execute_migration_script(Connection& connection, std::string_view sql);

// Names of the tables a catalogue-driven migration treats: only names of
// ASCII letters, digits and "_", sorted by their bytes. The runner's own
// table is left out unless `include_runner_table`.
std::vector<std::string> list_tables(Connection& connection, bool include_runner_table);
// Column names of one table.
std::set<std::string> table_columns(Connection& connection, std::string_view table);

// Adds, in order, each column the table lacks; drops, in order, each it has.
void add_missing_columns(Connection& connection, std::string_view table, const ColumnDefinitions& columns);
// The same for several tables at once, with the schema the one-column-at-a-
// time form leaves, byte for byte. SQLite re-reads the whole schema after
// every ADD COLUMN; here the stored table texts are rewritten as SQLite
// itself rewrites them and the schema is re-read once, for every column
// that SQLite adds without looking at the rows (a constant default, no
// CHECK, key, reference or generated value); other columns are altered one
// at a time. Call it inside a transaction.
void add_missing_columns_in_one_pass(Connection& connection, const std::vector<std::string>& tables,
                                     const ColumnDefinitions& columns);
void drop_present_columns(Connection& connection, std::string_view table, const ColumnDefinitions& columns);

// "server.migrationFailed"
class MigrationError : public StartupDbError {
public:
    explicit MigrationError(const std::string& underlying) : StartupDbError("server.migrationFailed", underlying) {}
};

// A migration an earlier build of this server applied and no build of it
// has any more: it made a table "chapter_generation_session" recording the
// product and node each chapter generation session was started for. That
// record was always a copy: the session's chapter file, in that product's
// docs folder and named by that node, carries the session id in its head,
// written right after the row, and a session is found only while its
// chapter still carries it. So the rows have their home there already.
inline constexpr std::string_view kRetiredSessionMigration = "m20261228_000001_chapter_generation_session";

// When "seaql_migrations" records the retired migration: its table and its
// record are removed in one transaction, so the file holds the list's
// migrations only and every build of the server opens it. Whether it did.
bool withdraw_retired_migrations(Connection& connection);

// Applies every migration of `migrations` not yet recorded in
// "seaql_migrations", in list order, each together with its record in one
// transaction (on a file that records none yet, all of them in one), after
// withdrawing the retired migration. Throws DbError (kind Migration for a
// stored version missing from the list, found before anything is changed,
// the retired migration's withdrawal included; else the failing statement's
// error).
void apply_migrations(Connection& connection, std::span<const Migration> migrations);

// The start-up step: the full list on one pooled connection. Logs the
// underlying error, then throws MigrationError.
void apply_pending_migrations(Pool& pool);

}  // namespace qorva::db
