#include <algorithm>
#include <chrono>
#include <map>
#include <set>
#include <memory>
#include <optional>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <sqlite3.h>

#include "db/migration/migration.hpp"
#include "core/log.hpp"

namespace qorva::db {

namespace {

constexpr const char* kLogTarget = "qorva::db::migration";

bool is_plain_identifier(std::string_view name) {
    return !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
    });
}

// Reads the text column "name" of the current row; anything else is a decode failure.
std::string read_name(Statement& statement, int index) {
    const auto type = statement.column_type(index);
    if (type != StoredType::Text) {
        throw DbError(DbErrorKind::TypeMismatch,
                      fmt::format("error occurred while decoding column \"name\": expected TEXT, found {}",
                                  stored_type_name(type)));
    }
    return statement.column_text(index);
}

}  // namespace

Migration sql_migration(std::string name, std::vector<std::string> up_texts, std::vector<std::string> down_texts) {
    auto run_all = [](std::vector<std::string> texts) {
        return [texts = std::move(texts)](Connection& connection) {
            for (const auto& text : texts) execute_migration_script(connection, text);
        };
    };
    return Migration{std::move(name), run_all(std::move(up_texts)), run_all(std::move(down_texts))};
}

void execute_sql_script(Connection& connection, std::string_view sql) { connection.execute_script(sql); }

std::vector<std::string> list_tables(Connection& connection, bool include_runner_table) {
    const char* query =
        include_runner_table
            ? "SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite_%'"
            : "SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite_%' AND name NOT IN "
              "('seaql_migrations', '_seaql_migrations')";
    Statement statement(connection, query);
    std::vector<std::string> names;
    while (statement.step()) {
        auto name = read_name(statement, 0);
        // Only plain names are ever spliced into statement text.
        if (is_plain_identifier(name)) names.push_back(std::move(name));
    }
    std::sort(names.begin(), names.end());
    return names;
}

std::set<std::string> table_columns(Connection& connection, std::string_view table) {
    Statement statement(connection, fmt::format("PRAGMA table_info(\"{}\")", table));
    const int name_index = statement.column_index("name");
    std::set<std::string> columns;
    while (statement.step()) columns.insert(read_name(statement, name_index));
    return columns;
}

void add_missing_columns(Connection& connection, std::string_view table, const ColumnDefinitions& columns) {
    const auto present = table_columns(connection, table);
    for (const auto& [column, definition] : columns) {
        if (!present.contains(column)) {
            execute_sql_script(connection, fmt::format("ALTER TABLE \"{}\" ADD COLUMN {} {};", table, column, definition));
        }
    }
}

namespace {

std::string upper_ascii(std::string_view text) {
    std::string out(text);
    for (auto& c : out) c = static_cast<char>((c >= 'a' && c <= 'z') ? c - 'a' + 'A' : c);
    return out;
}

bool has_word(const std::string& upper, std::string_view word) {
    const auto is_name = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_'; };
    for (auto at = upper.find(word); at != std::string::npos; at = upper.find(word, at + 1)) {
        const bool starts = at == 0 || !is_name(upper[at - 1]);
        const bool ends = at + word.size() == upper.size() || !is_name(upper[at + word.size()]);
        if (starts && ends) return true;
    }
    return false;
}

// Whether the default named after DEFAULT is a literal: a quoted text, a
// number, NULL, TRUE or FALSE (not an expression, not CURRENT_TIME).
bool literal_default(const std::string& upper) {
    const auto at = upper.find("DEFAULT");
    std::size_t i = at + 7;
    while (i < upper.size() && upper[i] == ' ') ++i;
    if (i == upper.size()) return false;
    const char first = upper[i];
    if (first == '\'') return true;
    if (first == '-' || first == '+' || (first >= '0' && first <= '9')) return true;
    const auto rest = std::string_view(upper).substr(i);
    for (const std::string_view word : {"NULL", "TRUE", "FALSE"}) {
        if (rest.starts_with(word) && (rest.size() == word.size() || rest[word.size()] == ' ')) return true;
    }
    return false;
}

// Whether SQLite adds the column without reading the table's rows: every
// old row reads the default, which must then be allowed by the column.
bool added_without_row_checks(std::string_view definition) {
    const auto upper = upper_ascii(definition);
    for (const std::string_view word :
         {"CHECK", "REFERENCES", "PRIMARY", "UNIQUE", "GENERATED", "AS", "AUTOINCREMENT", "COLLATE", "CONSTRAINT"}) {
        if (has_word(upper, word)) return false;
    }
    if (has_word(upper, "DEFAULT")) return literal_default(upper);
    return !has_word(upper, "NOT");
}

std::optional<std::string> stored_table_text(Connection& connection, std::string_view table) {
    Statement statement(connection, "SELECT sql FROM sqlite_master WHERE type = 'table' AND name = ?");
    statement.bind(1, table);
    if (!statement.step() || statement.column_type(0) != StoredType::Text) return std::nullopt;
    return statement.column_text(0);
}

std::int64_t schema_version(Connection& connection) {
    Statement statement(connection, "PRAGMA schema_version");
    statement.step();
    return statement.column_int64(0);
}

}  // namespace

namespace {

// Adds each table's columns (all absent, all added without row checks) by
// rewriting the stored table texts and re-reading the schema once.
void rewrite_tables_with_columns(Connection& connection,
                                 const std::vector<std::pair<std::string, ColumnDefinitions>>& additions) {
    // New table texts, worked out by SQLite itself on a copy of each table
    // alone in a scratch database, where re-reading the schema costs nothing.
    std::vector<std::pair<std::string, std::string>> rewritten;
    std::unique_ptr<Connection> scratch;
    for (const auto& [table, columns] : additions) {
        const auto text = stored_table_text(connection, table);
        if (!text) throw DbError(DbErrorKind::Migration, fmt::format("no table \"{}\" to add columns to", table));
        if (!scratch) scratch = std::make_unique<Connection>(":memory:");
        scratch->execute_script(*text);
        for (const auto& [column, definition] : columns) {
            scratch->execute_script(fmt::format("ALTER TABLE \"{}\" ADD COLUMN {} {};", table, column, definition));
        }
        auto altered = stored_table_text(*scratch, table);
        scratch->execute_script(fmt::format("DROP TABLE \"{}\";", table));
        if (!altered) throw DbError(DbErrorKind::Migration, fmt::format("table \"{}\" vanished while adding columns", table));
        rewritten.emplace_back(table, std::move(*altered));
    }
    if (rewritten.empty()) return;

    // SQLite's documented way to change a table's text when the rows stay as
    // they are: the stored text, then the schema version, so that every
    // connection (this one included) reads the schema again.
    const auto version = schema_version(connection);
    connection.execute_script("PRAGMA writable_schema = ON");
    try {
        for (const auto& [table, text] : rewritten) {
            if (connection.execute("UPDATE sqlite_master SET sql = ? WHERE type = 'table' AND name = ?", {text, table}) != 1) {
                throw DbError(DbErrorKind::Migration, fmt::format("table \"{}\" could not be rewritten", table));
            }
        }
        connection.execute_script(fmt::format("PRAGMA schema_version = {}", version + 1));
    } catch (...) {
        connection.execute_script("PRAGMA writable_schema = OFF");
        throw;
    }
    connection.execute_script("PRAGMA writable_schema = OFF");
}

// A plain "ALTER TABLE t ADD COLUMN c definition" statement of a script.
struct AddedColumn {
    std::string table;
    std::string column;
    std::string definition;
};

std::string_view trimmed(std::string_view text) {
    const auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
    while (!text.empty() && space(text.front())) text.remove_prefix(1);
    while (!text.empty() && (space(text.back()) || text.back() == ';')) text.remove_suffix(1);
    return text;
}

// The next word of `text` (letters, digits, "_"), after white space.
std::string_view next_word(std::string_view& text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t' || text.front() == '\n' || text.front() == '\r')) {
        text.remove_prefix(1);
    }
    std::size_t length = 0;
    while (length < text.size() && is_plain_identifier(text.substr(length, 1))) ++length;
    const auto word = text.substr(0, length);
    text.remove_prefix(length);
    return word;
}

std::optional<AddedColumn> added_column(std::string_view statement) {
    auto rest = trimmed(statement);
    if (upper_ascii(next_word(rest)) != "ALTER" || upper_ascii(next_word(rest)) != "TABLE") return std::nullopt;
    AddedColumn added;
    added.table = std::string(next_word(rest));
    if (upper_ascii(next_word(rest)) != "ADD" || upper_ascii(next_word(rest)) != "COLUMN") return std::nullopt;
    added.column = std::string(next_word(rest));
    added.definition = std::string(trimmed(rest));
    // A name that is not a plain word (quoted, or a keyword cut short) is left to SQLite.
    if (added.table.empty() || added.column.empty() || rest.empty() || rest.front() != ' ') return std::nullopt;
    return added;
}

// The statements of a script, split where SQLite sees a complete statement.
std::vector<std::string> script_statements(std::string_view sql) {
    std::vector<std::string> statements;
    std::string current;
    for (const char c : sql) {
        current += c;
        if (c == ';' && sqlite3_complete(current.c_str())) {
            statements.push_back(std::move(current));
            current.clear();
        }
    }
    if (!trimmed(current).empty()) statements.push_back(std::move(current));
    return statements;
}

// Runs a run of ADD COLUMN statements in one pass when each adds a new
// column without row checks; else one by one, as written, so SQLite gives
// its own answer (a duplicate column, a default it refuses).
void add_columns_of_statements(Connection& connection, const std::vector<std::string>& statements,
                               const std::vector<AddedColumn>& added) {
    std::vector<std::pair<std::string, ColumnDefinitions>> additions;
    std::map<std::string, std::set<std::string>> columns_of;
    bool one_pass = true;
    for (const auto& column : added) {
        auto [it, first] = columns_of.try_emplace(column.table);
        if (first) it->second = table_columns(connection, column.table);
        if (!added_without_row_checks(column.definition) || !it->second.insert(column.column).second) {
            one_pass = false;
            break;
        }
        const auto table = std::find_if(additions.begin(), additions.end(), [&](const auto& a) { return a.first == column.table; });
        if (table == additions.end()) additions.push_back({column.table, {{column.column, column.definition}}});
        else table->second.emplace_back(column.column, column.definition);
    }
    // A single column costs SQLite one re-reading of the schema either way;
    // ALTER TABLE spares the scratch copy.
    if (one_pass && added.size() > 1 && std::all_of(additions.begin(), additions.end(), [&](const auto& a) {
            return stored_table_text(connection, a.first).has_value();
        })) {
        rewrite_tables_with_columns(connection, additions);
        return;
    }
    for (const auto& statement : statements) execute_sql_script(connection, statement);
}

}  // namespace

void add_missing_columns_in_one_pass(Connection& connection, const std::vector<std::string>& tables,
                                     const ColumnDefinitions& columns) {
    std::vector<std::pair<std::string, ColumnDefinitions>> additions;
    for (const auto& table : tables) {
        const auto present = table_columns(connection, table);
        ColumnDefinitions missing;
        for (const auto& column : columns) {
            if (!present.contains(column.first)) missing.push_back(column);
        }
        if (missing.empty()) continue;
        const bool plain = is_plain_identifier(table) && stored_table_text(connection, table) &&
                           std::all_of(missing.begin(), missing.end(),
                                       [](const auto& column) { return added_without_row_checks(column.second); });
        if (plain) {
            additions.emplace_back(table, std::move(missing));
        } else {
            add_missing_columns(connection, table, missing);
        }
    }
    if (additions.size() == 1 && additions.front().second.size() == 1) {
        add_missing_columns(connection, additions.front().first, additions.front().second);
        return;
    }
    rewrite_tables_with_columns(connection, additions);
}

void execute_migration_script(Connection& connection, std::string_view sql) {
    const auto statements = script_statements(sql);
    for (std::size_t i = 0; i < statements.size();) {
        std::vector<std::string> run;
        std::vector<AddedColumn> added;
        while (i < statements.size()) {
            auto column = added_column(statements[i]);
            if (!column) break;
            run.push_back(statements[i++]);
            added.push_back(std::move(*column));
        }
        if (!run.empty()) {
            add_columns_of_statements(connection, run, added);
            continue;
        }
        // Everything up to the next ADD COLUMN in one call.
        std::string text;
        while (i < statements.size() && !added_column(statements[i])) text += statements[i++];
        execute_sql_script(connection, text);
    }
}

void drop_present_columns(Connection& connection, std::string_view table, const ColumnDefinitions& columns) {
    const auto present = table_columns(connection, table);
    for (const auto& [column, definition] : columns) {
        if (present.contains(column)) {
            execute_sql_script(connection, fmt::format("ALTER TABLE \"{}\" DROP COLUMN {};", table, column));
        }
    }
}

Migration missing_columns_migration(std::string name, std::vector<std::string> tables, ColumnDefinitions columns) {
    auto up = [tables, columns](Connection& connection) { add_missing_columns_in_one_pass(connection, tables, columns); };
    auto down = [tables, columns](Connection& connection) {
        for (const auto& table : tables) drop_present_columns(connection, table, columns);
    };
    return Migration{std::move(name), up, down};
}

bool withdraw_retired_migrations(Connection& connection) {
    {
        Statement recorded(connection, "SELECT 1 FROM seaql_migrations WHERE version = ?");
        recorded.bind(1, kRetiredSessionMigration);
        if (!recorded.step()) return false;
    }
    // The table is dropped with the record that made it, together: a file
    // left between the two would hold a table no migration names, or a
    // record of one whose table is gone.
    Transaction transaction(connection, Transaction::Mode::Immediate);
    std::int64_t rows = 0;
    {
        Statement present(connection,
                          "SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name = 'chapter_generation_session'");
        if (present.step() && present.column_int64(0) > 0) {
            Statement counted(connection, "SELECT count(*) FROM chapter_generation_session");
            if (counted.step()) rows = counted.column_int64(0);
        }
    }
    connection.execute_script("DROP TABLE IF EXISTS chapter_generation_session");
    connection.execute("DELETE FROM seaql_migrations WHERE version = ?", {std::string(kRetiredSessionMigration)});
    transaction.commit();
    logger(kLogTarget)->info("Migration '{}' withdrawn: its {} session rows are read from the chapters' own heads",
                             kRetiredSessionMigration, rows);
    return true;
}

void apply_migrations(Connection& connection, std::span<const Migration> migrations) {
    auto log = logger(kLogTarget);
    connection.execute_script(
        "CREATE TABLE IF NOT EXISTS \"seaql_migrations\" ( \"version\" varchar NOT NULL PRIMARY KEY, "
        "\"applied_at\" bigint NOT NULL )");
    log->info("Applying all pending migrations");

    std::set<std::string> applied;
    {
        Statement statement(connection, "SELECT version FROM seaql_migrations ORDER BY version ASC");
        while (statement.step()) applied.insert(statement.column_text(0));
    }

    // Decided before anything changes: a file from a newer build is refused
    // as it is, even when it also holds the retired migration, which is
    // withdrawn only from a file this build goes on to open.
    std::set<std::string_view> known;
    for (const auto& migration : migrations) known.insert(migration.name);
    known.insert(kRetiredSessionMigration);
    std::vector<std::string> missing;
    for (const auto& version : applied) {
        if (!known.contains(version)) {
            missing.push_back(fmt::format(
                "Migration file of version '{}' is missing, this migration has been applied but its file is missing",
                version));
        }
    }
    if (!missing.empty()) throw DbError(DbErrorKind::Migration, fmt::format("{}", fmt::join(missing, "\n")));
    if (withdraw_retired_migrations(connection)) applied.erase(std::string(kRetiredSessionMigration));

    // A file that records no migration yet has no version to go back to
    // but the empty one: all of them commit together, so a failure anywhere
    // leaves it as empty as it was, and the disk syncs once instead of once
    // a migration (half of a fresh file's migration time on a quiet disk).
    std::optional<Transaction> whole;
    if (applied.empty()) whole.emplace(connection, Transaction::Mode::Immediate);
    bool any = false;
    for (const auto& migration : migrations) {
        if (applied.contains(migration.name)) continue;
        any = true;
        log->info("Applying migration '{}'", migration.name);
        // The migration and its record commit together: a failure leaves the
        // file at the previous version, ready for the next start.
        std::optional<Transaction> transaction;
        if (!whole) transaction.emplace(connection, Transaction::Mode::Immediate);
        migration.up(connection);
        const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                             std::chrono::system_clock::now().time_since_epoch())
                             .count();
        connection.execute("INSERT INTO seaql_migrations (version, applied_at) VALUES (?, ?)",
                           {migration.name, std::int64_t{now}});
        if (transaction) transaction->commit();
        log->info("Migration '{}' has been applied", migration.name);
    }
    if (whole) whole->commit();
    if (!any) log->info("No pending migrations");
}

namespace {

// The rollback journal's mode of `connection` while it lives: TRUNCATE keeps
// the journal file between the migrations' transactions instead of creating
// and deleting it once each. A file's creation is the costly part on a busy
// file system (the allocator looks for a free inode past the recently
// deleted ones: a third of a fresh migration's time here), and a commit is as
// safe either way. A file in WAL mode keeps it.
class TruncatedJournal {
public:
    explicit TruncatedJournal(Connection& connection) : connection_(connection) {
        Statement query(connection_, "PRAGMA journal_mode");
        if (!query.step() || query.column_text(0) != "delete") return;
        Statement change(connection_, "PRAGMA journal_mode=TRUNCATE");
        changed_ = change.step() && change.column_text(0) == "truncate";
    }
    ~TruncatedJournal() {
        if (!changed_) return;
        try {
            Statement back(connection_, "PRAGMA journal_mode=DELETE");
            back.step();
        } catch (const std::exception& failure) {
            logger("qorva")->warn("database journal mode not set back after the migrations error={}", failure.what());
        }
    }
    TruncatedJournal(const TruncatedJournal&) = delete;
    TruncatedJournal& operator=(const TruncatedJournal&) = delete;

private:
    Connection& connection_;
    bool changed_ = false;
};

}  // namespace

void apply_pending_migrations(Pool& pool) {
    try {
        auto connection = pool.acquire();
        const TruncatedJournal journal(*connection);
        apply_migrations(*connection, migration_list());
    } catch (const std::exception& failure) {
        logger("qorva")->error("database migration failed error={}", failure.what());
        throw MigrationError(failure.what());
    }
}

}  // namespace qorva::db
