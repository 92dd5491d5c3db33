/*
 * Holds the parts of the row layer that do not depend on a record type: kind mapping, decoding
 * errors, type-checked reads and SQL builders. RowTable passes the builders names in declared
 * order, and the insert and update templates bind values in that same order, so the placeholders
 * made here must keep it.
 */
#include "db/row.hpp"

#include <fmt/format.h>

namespace qorva::db {

ColumnType column_type_of(FieldKind kind) {
    switch (kind) {
        case FieldKind::Int64:
        case FieldKind::OptionalInt64: return ColumnType::BigInteger;
        case FieldKind::OptionalInt32: return ColumnType::Integer;
        case FieldKind::Text:
        case FieldKind::OptionalText: return ColumnType::String;
        case FieldKind::Boolean: return ColumnType::Boolean;
    }
    // Reached only by a value outside the enumerators, since the switch covers all six kinds.
    return ColumnType::String;
}

bool is_nullable(FieldKind kind) {
    return kind == FieldKind::OptionalInt64 || kind == FieldKind::OptionalInt32 || kind == FieldKind::OptionalText;
}

namespace detail {

void throw_column_not_found(std::string_view column) {
    throw DbError(DbErrorKind::ColumnNotFound, fmt::format("no column found for name: {}", column));
}

void throw_unexpected_null(std::string_view column) {
    throw DbError(DbErrorKind::UnexpectedNull,
                  fmt::format("error occurred while decoding column \"{}\": unexpected null value", column));
}

void throw_type_mismatch(std::string_view column, std::string_view expected, StoredType found) {
    throw DbError(DbErrorKind::TypeMismatch,
                  fmt::format("error occurred while decoding column \"{}\": mismatched types; expected {}, found {}",
                              column, expected, stored_type_name(found)));
}

// Shares its error kind with a wrong stored type, so only the message tells them apart; 2147483648
// read into a 32-bit field ends here.
void throw_out_of_range(std::string_view column, std::int64_t value) {
    throw DbError(DbErrorKind::TypeMismatch,
                  fmt::format("error occurred while decoding column \"{}\": {} is out of range for a 32-bit integer",
                              column, value));
}

std::int64_t read_integer(const Statement& statement, int index, std::string_view column) {
    const auto type = statement.column_type(index);
    // Checked first because SQLite's integer accessor converts instead of failing: the text 'abc'
    // would read as 0. A REAL such as 3.0 is refused too.
    if (type != StoredType::Integer) throw_type_mismatch(column, "INTEGER", type);
    return statement.column_int64(index);
}

std::string read_text(const Statement& statement, int index, std::string_view column) {
    const auto type = statement.column_type(index);
    if (type != StoredType::Text) throw_type_mismatch(column, "TEXT", type);
    return statement.column_text(index);
}

std::string select_list(const std::vector<std::string_view>& columns) {
    std::string text;
    for (const auto& column : columns) {
        if (!text.empty()) text += ", ";
        text += '"';
        text += column;
        text += '"';
    }
    return text;
}

std::string insert_sql(std::string_view table, const std::vector<std::string_view>& columns) {
    // SQLite does not accept an empty column list in parentheses, so a row with nothing set needs
    // this form.
    if (columns.empty()) return fmt::format("INSERT INTO \"{}\" DEFAULT VALUES", table);
    std::string placeholders;
    for (std::size_t i = 0; i < columns.size(); ++i) placeholders += i == 0 ? "?" : ", ?";
    return fmt::format("INSERT INTO \"{}\" ({}) VALUES ({})", table, select_list(columns), placeholders);
}

// The key's placeholder comes last: with columns title and status, the key binds as parameter 3.
// An empty list would leave SET without assignments; update_row returns before asking for one.
std::string update_sql(std::string_view table, const std::vector<std::string_view>& columns, std::string_view key) {
    std::string assignments;
    for (const auto& column : columns) {
        if (!assignments.empty()) assignments += ", ";
        assignments += fmt::format("\"{}\" = ?", column);
    }
    return fmt::format("UPDATE \"{}\" SET {} WHERE \"{}\" = ?", table, assignments, key);
}

}  // namespace detail

}  // namespace qorva::db
