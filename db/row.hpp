// Row records: one plain struct per table plus one column table that drives
// its reader, its change form and its statements. Nothing per record is
// written twice: the readers, inserts, updates and finds below work from
// the column table alone.
//
//   auto connection = pool.acquire();
//   auto live = select_rows<ProductRow>(*connection, "WHERE deleted = 0 ORDER BY id");
//   RowChange<ProductRow> fresh;                        // every column not set
//   fresh.set(&ProductRow::name, "Demo").set(&ProductRow::created_at, now);
//   ProductRow stored = insert_and_fetch(*connection, fresh);
//   auto edit = RowChange<ProductRow>::from_row(stored);  // every column unchanged
//   edit.set(&ProductRow::title, "New title");
//   update_row(*connection, edit);                      // writes title only
//
// Clauses given to select_rows are program text; values always go in params.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

#include "db/sqlite.hpp"

namespace qorva::db {

// The six field kinds; the order matches the alternatives of FieldPtr.
enum class FieldKind { Int64, OptionalInt64, OptionalInt32, Text, OptionalText, Boolean };
// The column type declared for a field (for comparisons and casts).
enum class ColumnType { BigInteger, Integer, String, Boolean };

ColumnType column_type_of(FieldKind kind);
bool is_nullable(FieldKind kind);

template <class Row>
using FieldPtr = std::variant<std::int64_t Row::*, std::optional<std::int64_t> Row::*,
                              std::optional<std::int32_t> Row::*, std::string Row::*,
                              std::optional<std::string> Row::*, bool Row::*>;

template <class Row>
struct ColumnDef {
    std::string_view name;
    FieldPtr<Row> field;

    FieldKind kind() const { return static_cast<FieldKind>(field.index()); }
    ColumnType column_type() const { return column_type_of(kind()); }
    bool nullable() const { return is_nullable(kind()); }
};

namespace detail {

// Shared, non-template parts of the row layer.
[[noreturn]] void throw_column_not_found(std::string_view column);
[[noreturn]] void throw_unexpected_null(std::string_view column);
[[noreturn]] void throw_type_mismatch(std::string_view column, std::string_view expected, StoredType found);
[[noreturn]] void throw_out_of_range(std::string_view column, std::int64_t value);
std::string select_list(const std::vector<std::string_view>& columns);
std::string insert_sql(std::string_view table, const std::vector<std::string_view>& columns);
std::string update_sql(std::string_view table, const std::vector<std::string_view>& columns, std::string_view key);

std::int64_t read_integer(const Statement& statement, int index, std::string_view column);
std::string read_text(const Statement& statement, int index, std::string_view column);

}  // namespace detail

// Table name, columns in declared order (the first is the primary key) and
// the statement texts built from them.
template <class Row>
class RowTable {
public:
    RowTable(std::string_view table, std::vector<ColumnDef<Row>> columns)
        : table_(table), columns_(std::move(columns)) {
        std::vector<std::string_view> names;
        for (const auto& column : columns_) names.push_back(column.name);
        select_ = "SELECT " + detail::select_list(names) + " FROM " + std::string(table_);
        find_ = select_ + " WHERE " + std::string(key().name) + " = ?";
    }

    std::string_view table() const { return table_; }
    const std::vector<ColumnDef<Row>>& columns() const { return columns_; }
    const ColumnDef<Row>& key() const { return columns_.front(); }
    // An integer key is assigned by the database; a text key is given on insert.
    bool key_assigned_by_database() const { return key().kind() == FieldKind::Int64; }
    // "SELECT <every column in declared order> FROM <table>"
    const std::string& select_sql() const { return select_; }
    const std::string& find_sql() const { return find_; }

    int index_of(std::string_view name) const {
        for (std::size_t i = 0; i < columns_.size(); ++i) {
            if (columns_[i].name == name) return static_cast<int>(i);
        }
        return -1;
    }
    template <class T>
    int index_of(T Row::*field) const {
        for (std::size_t i = 0; i < columns_.size(); ++i) {
            const auto* candidate = std::get_if<T Row::*>(&columns_[i].field);
            if (candidate && *candidate == field) return static_cast<int>(i);
        }
        return -1;
    }

    // Statement texts for a set of columns (bit i = column i), built once.
    const std::string& insert_sql(std::uint64_t mask) const { return cached_sql(insert_cache_, mask, false); }
    const std::string& update_sql(std::uint64_t mask) const { return cached_sql(update_cache_, mask, true); }

private:
    const std::string& cached_sql(std::unordered_map<std::uint64_t, std::string>& cache, std::uint64_t mask,
                                  bool update) const {
        std::lock_guard lock(mutex_);
        auto found = cache.find(mask);
        if (found != cache.end()) return found->second;
        std::vector<std::string_view> names;
        for (std::size_t i = 0; i < columns_.size(); ++i) {
            if (mask & (std::uint64_t{1} << i)) names.push_back(columns_[i].name);
        }
        auto text = update ? detail::update_sql(table_, names, key().name) : detail::insert_sql(table_, names);
        return cache.emplace(mask, std::move(text)).first->second;
    }

    std::string_view table_;
    std::vector<ColumnDef<Row>> columns_;
    std::string select_;
    std::string find_;
    mutable std::mutex mutex_;
    mutable std::unordered_map<std::uint64_t, std::string> insert_cache_;
    mutable std::unordered_map<std::uint64_t, std::string> update_cache_;
};

// The value of one field as a database value (false/true as 0/1, empty optional as NULL).
template <class Row>
DbValue field_value(const Row& row, const ColumnDef<Row>& column) {
    return std::visit(
        [&](auto member) -> DbValue {
            const auto& value = row.*member;
            using T = std::decay_t<decltype(value)>;
            if constexpr (std::is_same_v<T, bool>) {
                return std::int64_t{value ? 1 : 0};
            } else if constexpr (std::is_same_v<T, std::int64_t> || std::is_same_v<T, std::string>) {
                return value;
            } else {
                if (!value) return std::monostate{};
                if constexpr (std::is_same_v<T, std::optional<std::string>>) {
                    return *value;
                } else {
                    return std::int64_t{*value};
                }
            }
        },
        column.field);
}

template <class Row>
void bind_field(Statement& statement, int index, const Row& row, const ColumnDef<Row>& column) {
    std::visit(
        [&](auto member) {
            const auto& value = row.*member;
            using T = std::decay_t<decltype(value)>;
            if constexpr (std::is_same_v<T, std::optional<std::int32_t>>) {
                if (value) {
                    statement.bind(index, std::int64_t{*value});
                } else {
                    statement.bind_null(index);
                }
            } else {
                statement.bind(index, value);
            }
        },
        column.field);
}

// Reads one field from result column `index`, by the reading rules: NULL only
// into optional fields, text only into text fields, integers only into
// integer and boolean fields (any nonzero integer is true).
template <class Row>
void read_field(Row& row, const ColumnDef<Row>& column, const Statement& statement, int index) {
    std::visit(
        [&](auto member) {
            auto& target = row.*member;
            using T = std::decay_t<decltype(target)>;
            constexpr bool optional = std::is_same_v<T, std::optional<std::int64_t>> ||
                                      std::is_same_v<T, std::optional<std::int32_t>> ||
                                      std::is_same_v<T, std::optional<std::string>>;
            if (statement.column_type(index) == StoredType::Null) {
                if constexpr (optional) {
                    target.reset();
                    return;
                } else {
                    detail::throw_unexpected_null(column.name);
                }
            }
            if constexpr (std::is_same_v<T, std::string> || std::is_same_v<T, std::optional<std::string>>) {
                target = detail::read_text(statement, index, column.name);
            } else if constexpr (std::is_same_v<T, bool>) {
                target = detail::read_integer(statement, index, column.name) != 0;
            } else if constexpr (std::is_same_v<T, std::optional<std::int32_t>>) {
                const auto value = detail::read_integer(statement, index, column.name);
                if (value < INT32_MIN || value > INT32_MAX) detail::throw_out_of_range(column.name, value);
                target = static_cast<std::int32_t>(value);
            } else {
                target = detail::read_integer(statement, index, column.name);
            }
        },
        column.field);
}

// Reads a record from the current result row, looking each field's column up
// by name (prefix + name). Fails on the first field that cannot be read.
template <class Row>
Row read_row(const Statement& statement, std::string_view prefix = {}) {
    const auto& table = Row::table();
    Row row{};
    const int count = statement.column_count();
    std::string name;
    int position = 0;
    for (const auto& column : table.columns()) {
        int index = -1;
        if (prefix.empty()) {
            // Statements built from the column table list columns in declared order.
            if (position < count && statement.column_name(position) == column.name) {
                index = position;
            } else {
                index = statement.column_index(column.name);
            }
        } else {
            name.assign(prefix).append(column.name);
            index = statement.column_index(name);
        }
        if (index < 0) detail::throw_column_not_found(prefix.empty() ? column.name : std::string_view(name));
        read_field(row, column, statement, index);
        ++position;
    }
    return row;
}

namespace detail {

// Reads a record from a statement built from the record's own column table,
// whose result columns are the fields in declared order.
template <class Row>
Row read_row_in_order(const Statement& statement) {
    Row row{};
    int index = 0;
    for (const auto& column : Row::table().columns()) read_field(row, column, statement, index++);
    return row;
}

}  // namespace detail

enum class ChangeState { NotSet, Unchanged, Set };

// The change form of a record: every column is set (written by the next
// insert or update), unchanged (as loaded, not written) or not set.
template <class Row>
class RowChange {
public:
    // A new row: every column not set.
    RowChange() : states_(Row::table().columns().size(), ChangeState::NotSet) {}
    // A loaded row: every column unchanged.
    static RowChange from_row(Row row) {
        RowChange change;
        change.values_ = std::move(row);
        change.states_.assign(change.states_.size(), ChangeState::Unchanged);
        return change;
    }
    // Every column of `row` set: an insert of the whole record.
    static RowChange all_set(Row row) {
        RowChange change;
        change.values_ = std::move(row);
        change.states_.assign(change.states_.size(), ChangeState::Set);
        return change;
    }

    template <class T, class V>
    RowChange& set(T Row::*field, V&& value) {
        const int index = Row::table().index_of(field);
        if (index < 0) detail::throw_column_not_found("(unmapped field)");
        values_.*field = std::forward<V>(value);
        states_[static_cast<std::size_t>(index)] = ChangeState::Set;
        return *this;
    }

    ChangeState state(std::string_view column) const { return states_.at(checked_index(column)); }
    // The column's value, or nothing when it is not set.
    std::optional<DbValue> get(std::string_view column) const {
        const auto index = checked_index(column);
        if (states_[index] == ChangeState::NotSet) return std::nullopt;
        return field_value(values_, Row::table().columns()[index]);
    }
    // Moves the value out and leaves the column not set.
    std::optional<DbValue> take(std::string_view column) {
        auto value = get(column);
        const auto index = checked_index(column);
        states_[index] = ChangeState::NotSet;
        std::visit([&](auto member) { values_.*member = {}; }, Row::table().columns()[index].field);
        return value;
    }

    const Row& values() const { return values_; }
    // Bit i set when column i is in the set state.
    std::uint64_t set_mask() const {
        std::uint64_t mask = 0;
        for (std::size_t i = 0; i < states_.size(); ++i) {
            if (states_[i] == ChangeState::Set) mask |= std::uint64_t{1} << i;
        }
        return mask;
    }
    bool key_present() const { return states_.front() != ChangeState::NotSet; }

private:
    std::size_t checked_index(std::string_view column) const {
        const int index = Row::table().index_of(column);
        if (index < 0) detail::throw_column_not_found(column);
        return static_cast<std::size_t>(index);
    }

    Row values_{};
    std::vector<ChangeState> states_;
};

// Inserts the set columns; the others take their column defaults. Returns the
// key: the assigned id for an integer key, the given text otherwise.
template <class Row>
DbValue insert_row(Connection& connection, const RowChange<Row>& change) {
    const auto& table = Row::table();
    const auto mask = change.set_mask();
    Statement statement = connection.cached(table.insert_sql(mask));
    int parameter = 1;
    const auto& columns = table.columns();
    for (std::size_t i = 0; i < columns.size(); ++i) {
        if (mask & (std::uint64_t{1} << i)) bind_field(statement, parameter++, change.values(), columns[i]);
    }
    statement.execute();
    if (table.key_assigned_by_database() && !(mask & 1)) return connection.last_insert_rowid();
    return field_value(change.values(), table.key());
}

// Finds the row with this key.
template <class Row>
std::optional<Row> find_row(Connection& connection, const DbValue& key) {
    Statement statement = connection.cached(Row::table().find_sql());
    statement.bind(1, key);
    if (!statement.step()) return std::nullopt;
    return detail::read_row_in_order<Row>(statement);
}

// Inserts and reads the stored row back (defaults, assigned id and
// trigger-made values included).
template <class Row>
Row insert_and_fetch(Connection& connection, const RowChange<Row>& change) {
    const auto key = insert_row(connection, change);
    auto row = find_row<Row>(connection, key);
    if (!row) throw DbError(DbErrorKind::RecordNotFound, "inserted row could not be read back");
    return std::move(*row);
}

// Writes the set columns of the row whose key equals the form's key.
// Nothing set: nothing written. No such row: DbError RecordNotFound.
template <class Row>
void update_row(Connection& connection, const RowChange<Row>& change) {
    const auto& table = Row::table();
    if (!change.key_present()) {
        throw DbError(DbErrorKind::RecordNotFound, "update needs the primary key " + std::string(table.key().name));
    }
    const auto mask = change.set_mask() & ~std::uint64_t{1};
    if (mask == 0) return;
    Statement statement = connection.cached(table.update_sql(mask));
    int parameter = 1;
    const auto& columns = table.columns();
    for (std::size_t i = 1; i < columns.size(); ++i) {
        if (mask & (std::uint64_t{1} << i)) bind_field(statement, parameter++, change.values(), columns[i]);
    }
    bind_field(statement, parameter, change.values(), table.key());
    if (statement.execute() == 0) {
        throw DbError(DbErrorKind::RecordNotFound,
                      "none of the records are updated in table " + std::string(table.table()));
    }
}

// "SELECT <columns> FROM <table> " + clause, with bound parameters. The
// clause is program text (WHERE / ORDER BY / LIMIT); values go in params.
template <class Row>
std::vector<Row> select_rows(Connection& connection, std::string_view clause = {},
                             const std::vector<DbValue>& params = {}) {
    std::string sql = Row::table().select_sql();
    if (!clause.empty()) sql.append(" ").append(clause);
    Statement statement(connection, sql);
    statement.bind_all(params);
    std::vector<Row> rows;
    while (statement.step()) rows.push_back(detail::read_row_in_order<Row>(statement));
    return rows;
}

}  // namespace qorva::db
