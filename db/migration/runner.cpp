#include <algorithm>
#include <chrono>

#include <fmt/format.h>
#include <fmt/ranges.h>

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
            for (const auto& text : texts) execute_sql_script(connection, text);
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

void drop_present_columns(Connection& connection, std::string_view table, const ColumnDefinitions& columns) {
    const auto present = table_columns(connection, table);
    for (const auto& [column, definition] : columns) {
        if (present.contains(column)) {
            execute_sql_script(connection, fmt::format("ALTER TABLE \"{}\" DROP COLUMN {};", table, column));
        }
    }
}

Migration missing_columns_migration(std::string name, std::vector<std::string> tables, ColumnDefinitions columns) {
    auto up = [tables, columns](Connection& connection) {
        for (const auto& table : tables) add_missing_columns(connection, table, columns);
    };
    auto down = [tables, columns](Connection& connection) {
        for (const auto& table : tables) drop_present_columns(connection, table, columns);
    };
    return Migration{std::move(name), up, down};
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

    std::set<std::string_view> known;
    for (const auto& migration : migrations) known.insert(migration.name);
    std::vector<std::string> missing;
    for (const auto& version : applied) {
        if (!known.contains(version)) {
            missing.push_back(fmt::format(
                "Migration file of version '{}' is missing, this migration has been applied but its file is missing",
                version));
        }
    }
    if (!missing.empty()) throw DbError(DbErrorKind::Migration, fmt::format("{}", fmt::join(missing, "\n")));

    bool any = false;
    for (const auto& migration : migrations) {
        if (applied.contains(migration.name)) continue;
        any = true;
        log->info("Applying migration '{}'", migration.name);
        // The migration and its record commit together: a failure leaves the
        // file at the previous version, ready for the next start.
        Transaction transaction(connection, Transaction::Mode::Immediate);
        migration.up(connection);
        const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                             std::chrono::system_clock::now().time_since_epoch())
                             .count();
        connection.execute("INSERT INTO seaql_migrations (version, applied_at) VALUES (?, ?)",
                           {migration.name, std::int64_t{now}});
        transaction.commit();
        log->info("Migration '{}' has been applied", migration.name);
    }
    if (!any) log->info("No pending migrations");
}

void apply_pending_migrations(Pool& pool) {
    try {
        auto connection = pool.acquire();
        apply_migrations(*connection, migration_list());
    } catch (const std::exception& failure) {
        logger("qorva")->error("database migration failed error={}", failure.what());
        throw MigrationError(failure.what());
    }
}

}  // namespace qorva::db
