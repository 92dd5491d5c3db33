// A thin RAII layer over the SQLite C API: connection, prepared statement
// with typed binds and reads, transaction. Every failure is a DbError that
// carries SQLite's own text.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

#include "core/error.hpp"

struct sqlite3;
struct sqlite3_stmt;

namespace qorva::db {

// What went wrong, for callers that react to one kind (tests, services).
enum class DbErrorKind {
    Sqlite,          // the engine refused (constraint, syntax, busy, I/O)
    ColumnNotFound,  // a row read found no column of a field's name
    UnexpectedNull,  // NULL met in a non-optional field
    TypeMismatch,    // stored type does not fit the field, or out of range
    PoolTimedOut,    // no pooled connection within the acquire time-out
    RecordNotFound,  // an update matched no row
    Migration,       // the migration runner refused the stored state
    SameThreadWrite, // a thread already writing through one connection began a write on another
};

// Answered to a client as 503 "database.busy" with a Retry-After when the
// database stayed locked for the whole wait (see is_busy); by what the system
// said when the data folder refused a write or an open (507 "storage.readOnly",
// 403 "storage.accessDenied", 507 "storage.diskFull"); as an internal error
// otherwise.
class DbError : public std::runtime_error, public FailureWithAnswer {
public:
    DbError(DbErrorKind kind, const std::string& message, int sqlite_code = 0, int system_error = 0)
        : std::runtime_error(message), kind_(kind), sqlite_code_(sqlite_code), system_error_(system_error) {}
    DbErrorKind kind() const noexcept { return kind_; }
    // SQLite's extended result code, 0 when the failure is not the engine's.
    int sqlite_code() const noexcept { return sqlite_code_; }
    // The system's error number behind a refusal to write or open the file
    // (EROFS, EACCES, ENOSPC, EIO), 0 when the engine did not meet one.
    int system_error() const noexcept { return system_error_; }
    bool is_constraint() const noexcept;
    // The database was held (by another program, or by the other writers of
    // this process) for longer than the statement, the write gate or the
    // pool waits: the same request may well succeed a moment later.
    bool is_busy() const noexcept;
    std::optional<ApiError> answer() const override;

private:
    DbErrorKind kind_;
    int sqlite_code_;
    int system_error_;
};

// One bound or stored value: NULL, integer or text.
using DbValue = std::variant<std::monostate, std::int64_t, std::string>;

enum class StoredType { Integer, Float, Text, Blob, Null };
std::string_view stored_type_name(StoredType type);

class Connection;
class WriteGate;

// A prepared statement. Statements from Connection::cached() go back to the
// connection's cache (reset, bindings cleared) instead of being finalized.
class Statement {
public:
    Statement(Connection& connection, std::string_view sql);
    ~Statement();
    Statement(Statement&& other) noexcept;
    Statement& operator=(Statement&&) = delete;
    Statement(const Statement&) = delete;

    // Parameters are numbered from 1.
    Statement& bind(int index, std::int64_t value);
    Statement& bind(int index, std::string_view value);
    Statement& bind(int index, const char* value) { return bind(index, std::string_view(value)); }
    Statement& bind(int index, const std::string& value) { return bind(index, std::string_view(value)); }
    Statement& bind(int index, bool value) { return bind(index, std::int64_t{value ? 1 : 0}); }
    Statement& bind(int index, int value) { return bind(index, std::int64_t{value}); }
    Statement& bind_null(int index);
    Statement& bind(int index, const DbValue& value);
    template <class T>
    Statement& bind(int index, const std::optional<T>& value) {
        return value ? bind(index, *value) : bind_null(index);
    }
    // Binds the values to parameters 1..n.
    Statement& bind_all(const std::vector<DbValue>& values);

    // Runs to the next row; false when done.
    bool step();
    // Runs to completion and returns the number of rows changed.
    std::int64_t execute();
    void reset();

    int column_count() const;
    std::string_view column_name(int index) const;
    // Index of the named result column, or -1.
    int column_index(std::string_view name) const;
    StoredType column_type(int index) const;
    std::int64_t column_int64(int index) const;
    std::string column_text(int index) const;
    DbValue column_value(int index) const;

    sqlite3_stmt* handle() const noexcept { return stmt_; }

private:
    friend class Connection;
    Statement(Connection& connection, sqlite3_stmt* cached_stmt, bool* in_use);
    void check(int rc) const;
    // Ends this statement's hold on the connection's write gate, if any.
    void finish_write();

    Connection* connection_;
    sqlite3_stmt* stmt_ = nullptr;
    // Set for a statement lent by the connection's cache.
    bool* cache_in_use_ = nullptr;
    bool holds_write_ = false;  // a writing statement between its first step and its end
};

struct ConnectionOptions {
    bool create = true;
    // How long every statement waits for a lock another connection holds.
    int busy_timeout_ms = 10000;
    // Shared by the connections of one pool: their writes take turns (see
    // WriteGate). Without one the connection writes like any SQLite client.
    std::shared_ptr<WriteGate> write_gate;
    std::chrono::milliseconds write_wait{10000};  // longest wait for the gate
    // false for a database another program owns (the agent's own history):
    // its foreign-key setting is left as it is.
    bool own_database = true;
};

// The journal mode is the file's: a connection never sets it, as leaving
// WAL mode fails at once while another program has the file open (see
// connect_database, which sets it once at start-up when it can).
class Connection {
public:
    // Opens the file with sqlite3_open_v2 (read-write, created when missing),
    // then sets the busy time-out and, for an own database, foreign keys ON.
    explicit Connection(const std::filesystem::path& path, ConnectionOptions options = {});
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // Runs a text of several statements without parameters, in order,
    // stopping at the first failure.
    void execute_script(std::string_view sql);
    // One statement with positional parameters; returns the rows changed.
    std::int64_t execute(std::string_view sql, const std::vector<DbValue>& params = {});

    // A statement prepared once per connection and reused.
    Statement cached(const std::string& sql);

    std::int64_t last_insert_rowid() const;
    bool in_transaction() const;
    sqlite3* handle() const noexcept { return db_; }

    // Throws the DbError for a failed SQLite call on this connection.
    [[noreturn]] void fail(int rc, std::string_view context = {}) const;

    // Takes the write gate unless this connection holds it already; throws a
    // busy DbError when it stays taken for the whole wait, or (unless
    // `for_script`) when this thread holds it through another connection.
    void enter_write_gate(bool for_script = false);
    // Gives the gate back once no transaction and no writing statement is open.
    void leave_write_gate_if_idle();

private:
    friend class Statement;

    // SQLite's busy handler: sleeps in short steps until the wait's budget
    // is spent (see wait_budget_).
    static int on_busy(void* self, int count);

    sqlite3* db_ = nullptr;
    std::shared_ptr<WriteGate> write_gate_;
    std::chrono::milliseconds write_wait_{0};
    std::chrono::milliseconds busy_timeout_{0};
    // One write waits at most one busy time-out in all, for its turn at the
    // gate and for another program's lock together: the budget is set when
    // the write asks for the gate and spent by each wait while it holds it.
    // A statement outside the gate (a read) gets the whole time-out per wait.
    std::chrono::steady_clock::duration wait_budget_{};
    std::chrono::steady_clock::time_point busy_since_{};
    std::chrono::steady_clock::time_point busy_deadline_{};
    bool stalled_ = false;       // this write waits for another program's lock
    bool busy_gave_up_ = false;  // a wait of this hold ran out
    bool holds_write_gate_ = false;
    int writing_statements_ = 0;
    struct CacheEntry {
        sqlite3_stmt* stmt;
        bool in_use;
    };
    std::unordered_map<std::string, CacheEntry> cache_;
};

// While it lives, this thread's statements and write turns give up on a
// lock held by another program (or the gate held by another writer of this
// process) after `grace` instead of their whole wait: work that can be done
// later (the start-up recovery) tries, and is put off rather than hold up
// what must not wait for it. The grace lets a statement of this process that
// is just finishing end. Scopes nest; the innermost grace holds.
class ShortWaitScope {
public:
    explicit ShortWaitScope(std::chrono::milliseconds grace = std::chrono::milliseconds(200));
    ~ShortWaitScope();
    ShortWaitScope(const ShortWaitScope&) = delete;
    ShortWaitScope& operator=(const ShortWaitScope&) = delete;

private:
    std::optional<std::chrono::milliseconds> outer_;
};

// BEGIN on construction; ROLLBACK on destruction unless committed. Holds
// the connection's write gate from BEGIN to its end, whatever the mode.
class Transaction {
public:
    enum class Mode { Deferred, Immediate };
    explicit Transaction(Connection& connection, Mode mode = Mode::Immediate);
    ~Transaction();
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;
    void commit();

private:
    Connection& connection_;
    bool open_ = true;
};

}  // namespace qorva::db
