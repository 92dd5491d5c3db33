#include "db/sqlite.hpp"

#include <sqlite3.h>

#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <thread>

#include <fmt/format.h>

#include "db/write_gate.hpp"

namespace qorva::db {

namespace {
// This thread's short wait (ShortWaitScope), when one is open.
thread_local std::optional<std::chrono::milliseconds> short_wait;

// What the system said when the engine could not write or open the database
// or its journal: the engine's own record of the last failed system call
// first. A connection that found the file unwritable at its open reads it
// only, and its later writes are refused with no system call failing: the
// file and its folder are then looked at as they are now (a file system
// mounted read-only, a file or folder this process may not write). 0 when
// neither says anything, so what cannot be told stays the server's error.
int storage_errno_of(sqlite3* db, int code, const char* path) {
    const int primary = code & 0xff;
    if (primary != SQLITE_READONLY && primary != SQLITE_CANTOPEN && primary != SQLITE_IOERR &&
        primary != SQLITE_FULL) {
        return 0;
    }
    if (db != nullptr) {
        const int said = sqlite3_system_errno(db);
        if (said != 0 && storage_error_of(said)) return said;
    }
    // Only a refused write or open is looked at; a file moved under the
    // connection (another file at its path) is told by its folder as well.
    if (primary != SQLITE_READONLY && primary != SQLITE_CANTOPEN) return 0;
    if (path == nullptr || *path == '\0') return 0;
    const std::filesystem::path file(path);
    const std::filesystem::path folder = file.has_parent_path() ? file.parent_path() : std::filesystem::path(".");
    struct statvfs disk {};
    if (::statvfs(folder.c_str(), &disk) == 0 && (disk.f_flag & ST_RDONLY) != 0) return EROFS;
    for (const auto& place : {file, folder}) {
        if (::access(place.c_str(), W_OK) != 0 && (errno == EACCES || errno == EPERM || errno == EROFS)) return errno;
    }
    return 0;
}
}  // namespace

ShortWaitScope::ShortWaitScope(std::chrono::milliseconds grace) : outer_(short_wait) { short_wait = grace; }

ShortWaitScope::~ShortWaitScope() { short_wait = outer_; }

bool DbError::is_constraint() const noexcept {
    return kind_ == DbErrorKind::Sqlite && (sqlite_code_ & 0xff) == SQLITE_CONSTRAINT;
}

bool DbError::is_busy() const noexcept {
    if (kind_ == DbErrorKind::PoolTimedOut) return true;
    const int primary = sqlite_code_ & 0xff;
    return kind_ == DbErrorKind::Sqlite && (primary == SQLITE_BUSY || primary == SQLITE_LOCKED);
}

std::optional<ApiError> DbError::answer() const {
    // A second or two lets a browser's or backup tool's transaction end.
    constexpr std::uint32_t kRetryAfterSeconds = 2;
    // The database's disk is full: the write was rolled back, nothing is lost.
    if (kind_ == DbErrorKind::Sqlite && (sqlite_code_ & 0xff) == SQLITE_FULL) return disk_full_error();
    // The data folder refused the write or the open (mounted read-only, not
    // writable by this process, a share failing): told as the docs folder's
    // failures are, by what the system said.
    if (kind_ == DbErrorKind::Sqlite && system_error_ != 0) {
        if (auto storage = storage_error_of(system_error_)) return storage;
    }
    if (!is_busy()) return std::nullopt;
    return ApiError(503, "database.busy").with_retry_after(kRetryAfterSeconds);
}

std::string_view stored_type_name(StoredType type) {
    switch (type) {
        case StoredType::Integer: return "INTEGER";
        case StoredType::Float: return "REAL";
        case StoredType::Text: return "TEXT";
        case StoredType::Blob: return "BLOB";
        case StoredType::Null: return "NULL";
    }
    return "NULL";
}

// ---- Connection ----

Connection::Connection(const std::filesystem::path& path, ConnectionOptions options)
    : write_gate_(std::move(options.write_gate)),
      write_wait_(options.write_wait),
      busy_timeout_(std::max(0, options.busy_timeout_ms)) {
    int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_EXRESCODE;
    if (options.create) flags |= SQLITE_OPEN_CREATE;
    const int rc = sqlite3_open_v2(path.c_str(), &db_, flags, nullptr);
    if (rc != SQLITE_OK) {
        std::string text = db_ ? sqlite3_errmsg(db_) : sqlite3_errstr(rc);
        const int code = db_ ? sqlite3_extended_errcode(db_) : rc;
        const int system = storage_errno_of(db_, code != 0 ? code : rc, path.c_str());
        sqlite3_close_v2(db_);
        db_ = nullptr;
        throw DbError(DbErrorKind::Sqlite, fmt::format("cannot open database {}: {}", path.string(), text), rc,
                      system);
    }
    sqlite3_busy_handler(db_, &Connection::on_busy, this);
    // A connection setting that reads nothing of the file: no lock, no
    // write-gate turn, nothing another program could hold it up with.
    if (options.own_database) {
        const int pragma = sqlite3_exec(db_, "PRAGMA foreign_keys=ON", nullptr, nullptr, nullptr);
        if (pragma != SQLITE_OK) {
            const std::string text = sqlite3_errmsg(db_);
            sqlite3_close_v2(db_);
            db_ = nullptr;
            throw DbError(DbErrorKind::Sqlite, fmt::format("cannot set up database {}: {}", path.string(), text), pragma);
        }
    }
}

Connection::~Connection() {
    for (auto& [sql, entry] : cache_) sqlite3_finalize(entry.stmt);
    sqlite3_close_v2(db_);
    if (holds_write_gate_) write_gate_->leave(/*wrote=*/!busy_gave_up_);
}

int Connection::on_busy(void* self, int count) {
    using namespace std::chrono;
    // A writer that waits this long is not meeting a reader of this process
    // finishing a statement, but a transaction of another program.
    constexpr auto kStallAfter = milliseconds(100);
    constexpr auto kReadBesideStalledWriter = milliseconds(50);
    constexpr auto kWaitForAWriterEndingSoon = milliseconds(400);
    auto* connection = static_cast<Connection*>(self);
    const auto now = steady_clock::now();
    if (count == 0) {
        connection->busy_since_ = now;
        auto budget = connection->holds_write_gate_ ? connection->wait_budget_
                                                    : duration_cast<steady_clock::duration>(connection->busy_timeout_);
        if (short_wait) {
            budget = std::min<steady_clock::duration>(budget, *short_wait);
            // A write that may give up (the start's put-off parts, clean-ups)
            // and finds the file already known held by another program tries
            // without waiting: waiting for a reader of the other program, it
            // would keep this process's own reads out meanwhile (rollback
            // journal), and its brief waits, one after another, would keep
            // them out nearly all the time on a loaded machine. It tries again
            // later, as it would after a brief wait.
            if (connection->holds_write_gate_ && database_held_elsewhere()) budget = steady_clock::duration::zero();
        }
        connection->busy_deadline_ = now + std::max(budget, steady_clock::duration::zero());
    }
    if (connection->holds_write_gate_) {
        connection->wait_budget_ = std::max(connection->busy_deadline_ - now, steady_clock::duration::zero());
    } else if (connection->write_gate_ && connection->write_gate_->holder_stalled()) {
        // This process's writer waits for another program's reader to let go
        // and keeps the file's pending lock all that time (rollback journal):
        // no reader gets in before its wait ends, which may be a whole busy
        // time-out, and neither a request's worker nor one of the pool's few
        // connections may wait along. A short grace covers a lock that ends
        // at once, and a writer that gives its wait up soon (the start-up's
        // retries, which wait only briefly) is waited for; otherwise the read
        // is told the database is busy.
        auto limit = connection->busy_since_ + kReadBesideStalledWriter;
        const auto writer_ends = connection->write_gate_->holder_gives_up_at();
        if (writer_ends - connection->busy_since_ <= kWaitForAWriterEndingSoon) {
            limit = std::max(limit, writer_ends + kReadBesideStalledWriter);
        }
        connection->busy_deadline_ = std::min(connection->busy_deadline_, limit);
    }
    if (now >= connection->busy_deadline_) {
        connection->busy_gave_up_ = true;
        return 0;
    }
    if (connection->holds_write_gate_ && !connection->stalled_ && now - connection->busy_since_ >= kStallAfter) {
        connection->stalled_ = true;
        connection->write_gate_->set_holder_stalled(true, connection->busy_deadline_);
        note_database_held_elsewhere(true);
    }
    // Short steps first, for the locks that end within milliseconds.
    static constexpr int kSteps[] = {1, 2, 5, 10, 15, 20, 25, 25, 25, 50, 50, 100};
    constexpr int kStepCount = static_cast<int>(sizeof kSteps / sizeof kSteps[0]);
    const auto step = milliseconds(kSteps[std::min(count, kStepCount - 1)]);
    std::this_thread::sleep_for(std::min<steady_clock::duration>(step, connection->busy_deadline_ - now));
    return 1;
}

void Connection::enter_write_gate(bool for_script) {
    if (!write_gate_ || holds_write_gate_) return;
    const auto gate_wait = short_wait ? std::min(write_wait_, *short_wait) : write_wait_;
    std::chrono::steady_clock::time_point counted_from;
    switch (write_gate_->enter(gate_wait, &counted_from)) {
        case WriteGate::Entry::entered: {
            holds_write_gate_ = true;
            stalled_ = false;
            busy_gave_up_ = false;
            // The write's whole wait is the longer of the two bounds: what the
            // wait for the turn took since the line last moved is gone from
            // the wait for the lock.
            const std::chrono::steady_clock::duration total = std::max(write_wait_, busy_timeout_);
            const auto left = total - (std::chrono::steady_clock::now() - counted_from);
            wait_budget_ = std::clamp<std::chrono::steady_clock::duration>(
                left, std::chrono::steady_clock::duration::zero(), busy_timeout_);
            return;
        }
        case WriteGate::Entry::timed_out:
            throw DbError(DbErrorKind::Sqlite, "database is locked: another write of this process did not end in time",
                          SQLITE_BUSY);
        case WriteGate::Entry::held_by_this_thread:
            // A script that only reads must still run; SQLite refuses it if it writes.
            if (for_script) return;
            // Waiting would never end; it is a fault of the caller, not a busy database.
            throw DbError(DbErrorKind::SameThreadWrite,
                          "database is locked: this thread is writing through another connection", SQLITE_BUSY);
    }
}

void Connection::leave_write_gate_if_idle() {
    if (!holds_write_gate_ || writing_statements_ > 0 || sqlite3_get_autocommit(db_) == 0) return;
    holds_write_gate_ = false;
    // A write that got through finds the database free again.
    if (!busy_gave_up_) note_database_held_elsewhere(false);
    stalled_ = false;
    write_gate_->leave(/*wrote=*/!busy_gave_up_);
}

void Connection::fail(int rc, std::string_view context) const {
    std::string text = sqlite3_errmsg(db_);
    const int code = sqlite3_extended_errcode(db_);
    if (!context.empty()) text = fmt::format("{}: {}", context, text);
    const int result = code != 0 ? code : rc;
    throw DbError(DbErrorKind::Sqlite, text, result, storage_errno_of(db_, result, sqlite3_db_filename(db_, "main")));
}

void Connection::execute_script(std::string_view sql) {
    // sqlite3_exec needs a terminated string; the copy is cheap next to the work.
    const std::string text(sql);
    // A script may write; it cannot be told beforehand, so it takes its turn.
    enter_write_gate(/*for_script=*/true);
    char* message = nullptr;
    const int rc = sqlite3_exec(db_, text.c_str(), nullptr, nullptr, &message);
    leave_write_gate_if_idle();
    if (rc != SQLITE_OK) {
        std::string what = message ? message : sqlite3_errstr(rc);
        sqlite3_free(message);
        const int code = sqlite3_extended_errcode(db_);
        throw DbError(DbErrorKind::Sqlite, what, code, storage_errno_of(db_, code, sqlite3_db_filename(db_, "main")));
    }
}

std::int64_t Connection::execute(std::string_view sql, const std::vector<DbValue>& params) {
    Statement statement(*this, sql);
    statement.bind_all(params);
    return statement.execute();
}

Statement Connection::cached(const std::string& sql) {
    auto found = cache_.find(sql);
    if (found != cache_.end()) {
        // A statement still in use (a nested query of the same text) gets a fresh one.
        if (found->second.in_use) return Statement(*this, sql);
        found->second.in_use = true;
        return Statement(*this, found->second.stmt, &found->second.in_use);
    }
    sqlite3_stmt* stmt = nullptr;
    const int rc = sqlite3_prepare_v3(db_, sql.data(), static_cast<int>(sql.size()), SQLITE_PREPARE_PERSISTENT,
                                      &stmt, nullptr);
    if (rc != SQLITE_OK) fail(rc);
    // Map nodes keep their address, so the statement can point at its flag.
    auto& entry = cache_.emplace(sql, CacheEntry{stmt, true}).first->second;
    return Statement(*this, stmt, &entry.in_use);
}

std::int64_t Connection::last_insert_rowid() const { return sqlite3_last_insert_rowid(db_); }

bool Connection::in_transaction() const { return sqlite3_get_autocommit(db_) == 0; }

// ---- Statement ----

Statement::Statement(Connection& connection, std::string_view sql) : connection_(&connection) {
    const char* tail = nullptr;
    const int rc =
        sqlite3_prepare_v2(connection.db_, sql.data(), static_cast<int>(sql.size()), &stmt_, &tail);
    if (rc != SQLITE_OK) connection.fail(rc);
    if (stmt_ == nullptr) throw DbError(DbErrorKind::Sqlite, "empty statement");
}

Statement::Statement(Connection& connection, sqlite3_stmt* cached_stmt, bool* in_use)
    : connection_(&connection), stmt_(cached_stmt), cache_in_use_(in_use) {}

Statement::Statement(Statement&& other) noexcept
    : connection_(other.connection_),
      stmt_(other.stmt_),
      cache_in_use_(other.cache_in_use_),
      holds_write_(other.holds_write_) {
    other.stmt_ = nullptr;
    other.holds_write_ = false;
}

Statement::~Statement() {
    if (stmt_ == nullptr) return;
    if (holds_write_) {
        sqlite3_reset(stmt_);  // ends the statement before the gate opens
        finish_write();
    }
    if (cache_in_use_ != nullptr) {
        sqlite3_reset(stmt_);
        sqlite3_clear_bindings(stmt_);
        *cache_in_use_ = false;
    } else {
        sqlite3_finalize(stmt_);
    }
}

void Statement::check(int rc) const {
    if (rc != SQLITE_OK) connection_->fail(rc);
}

Statement& Statement::bind(int index, std::int64_t value) {
    check(sqlite3_bind_int64(stmt_, index, value));
    return *this;
}

Statement& Statement::bind(int index, std::string_view value) {
    check(sqlite3_bind_text64(stmt_, index, value.data(), value.size(), SQLITE_TRANSIENT, SQLITE_UTF8));
    return *this;
}

Statement& Statement::bind_null(int index) {
    check(sqlite3_bind_null(stmt_, index));
    return *this;
}

Statement& Statement::bind(int index, const DbValue& value) {
    if (const auto* number = std::get_if<std::int64_t>(&value)) return bind(index, *number);
    if (const auto* text = std::get_if<std::string>(&value)) return bind(index, std::string_view(*text));
    return bind_null(index);
}

Statement& Statement::bind_all(const std::vector<DbValue>& values) {
    for (std::size_t i = 0; i < values.size(); ++i) bind(static_cast<int>(i + 1), values[i]);
    return *this;
}

void Statement::finish_write() {
    if (holds_write_) {
        holds_write_ = false;
        --connection_->writing_statements_;
    }
    connection_->leave_write_gate_if_idle();
}

bool Statement::step() {
    if (!holds_write_ && connection_->write_gate_ && !sqlite3_stmt_readonly(stmt_)) {
        connection_->enter_write_gate();
        holds_write_ = true;
        ++connection_->writing_statements_;
    }
    const int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) {
        // A write ends here; so may a transaction (COMMIT, ROLLBACK).
        finish_write();
        return false;
    }
    // The statement must be reset before the connection's error text is final.
    sqlite3_reset(stmt_);
    try {
        connection_->fail(rc);
    } catch (...) {
        finish_write();
        throw;
    }
}

std::int64_t Statement::execute() {
    while (step()) {
    }
    return sqlite3_changes64(connection_->db_);
}

void Statement::reset() {
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
    finish_write();
}

int Statement::column_count() const { return sqlite3_column_count(stmt_); }

std::string_view Statement::column_name(int index) const {
    const char* name = sqlite3_column_name(stmt_, index);
    return name ? std::string_view(name) : std::string_view();
}

int Statement::column_index(std::string_view name) const {
    const int count = column_count();
    for (int i = 0; i < count; ++i) {
        if (column_name(i) == name) return i;
    }
    return -1;
}

StoredType Statement::column_type(int index) const {
    switch (sqlite3_column_type(stmt_, index)) {
        case SQLITE_INTEGER: return StoredType::Integer;
        case SQLITE_FLOAT: return StoredType::Float;
        case SQLITE_TEXT: return StoredType::Text;
        case SQLITE_BLOB: return StoredType::Blob;
        default: return StoredType::Null;
    }
}

std::int64_t Statement::column_int64(int index) const { return sqlite3_column_int64(stmt_, index); }

std::string Statement::column_text(int index) const {
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, index));
    const int size = sqlite3_column_bytes(stmt_, index);
    return text ? std::string(text, static_cast<std::size_t>(size)) : std::string();
}

DbValue Statement::column_value(int index) const {
    switch (column_type(index)) {
        case StoredType::Integer: return column_int64(index);
        case StoredType::Null: return std::monostate{};
        default: return column_text(index);
    }
}

// ---- Transaction ----

Transaction::Transaction(Connection& connection, Mode mode) : connection_(connection) {
    // Taken before BEGIN, so a deferred transaction that starts writing later
    // does not meet another writer of this process either.
    connection_.enter_write_gate();
    connection_.execute_script(mode == Mode::Immediate ? "BEGIN IMMEDIATE" : "BEGIN");
}

Transaction::~Transaction() {
    if (!open_) return;
    // A failed statement may already have ended the transaction.
    if (connection_.in_transaction()) sqlite3_exec(connection_.handle(), "ROLLBACK", nullptr, nullptr, nullptr);
    connection_.leave_write_gate_if_idle();
}

void Transaction::commit() {
    connection_.execute_script("COMMIT");
    open_ = false;
}

}  // namespace qorva::db
