#include "db/pool.hpp"

#include <system_error>

#include <fmt/format.h>

#include "db/write_gate.hpp"
#include "core/log.hpp"

namespace qorva::db {

PooledConnection::PooledConnection(std::shared_ptr<Pool> pool, std::unique_ptr<Connection> connection)
    : pool_(std::move(pool)), connection_(std::move(connection)) {}

PooledConnection::PooledConnection(PooledConnection&& other) noexcept
    : pool_(std::move(other.pool_)), connection_(std::move(other.connection_)) {}

PooledConnection::~PooledConnection() {
    if (!pool_ || !connection_) return;
    // A transaction left open would keep the write gate (and SQLite's lock) while idle.
    if (connection_->in_transaction()) {
        try {
            connection_->execute_script("ROLLBACK");
        } catch (const DbError&) {
            // acquire() tries again, or drops the connection.
        }
    }
    pool_->give_back(std::move(connection_));
}

Pool::Pool(std::filesystem::path path, PoolOptions options)
    : path_(std::move(path)), options_(options), write_gate_(std::make_shared<WriteGate>()) {}

ConnectionOptions Pool::connection_options() const {
    return ConnectionOptions{true, options_.busy_timeout_ms, write_gate_, options_.write_wait};
}

std::shared_ptr<Pool> Pool::open(const std::filesystem::path& path, PoolOptions options) {
    auto pool = std::make_shared<Pool>(path, options);
    // Open one connection now so that a bad path fails here, not at first use.
    pool->give_back(std::make_unique<Connection>(path, pool->connection_options()));
    pool->open_count_ = 1;
    return pool;
}

PooledConnection Pool::acquire() {
    std::unique_lock lock(mutex_);
    if (closed_) throw DbError(DbErrorKind::Sqlite, "the database is closed");
    const auto deadline = std::chrono::steady_clock::now() + options_.acquire_timeout;
    while (idle_.empty() && open_count_ >= options_.max_connections) {
        const bool timed_out = returned_.wait_until(lock, deadline) == std::cv_status::timeout;
        // A close while this waited: the connection handed back meanwhile
        // was closed, and no new one may be opened in its place.
        if (closed_) throw DbError(DbErrorKind::Sqlite, "the database is closed");
        if (timed_out && idle_.empty() && open_count_ >= options_.max_connections) {
            throw DbError(DbErrorKind::PoolTimedOut, "pool timed out while waiting for an open connection");
        }
    }
    if (!idle_.empty()) {
        auto connection = std::move(idle_.back());
        idle_.pop_back();
        lock.unlock();
        // A connection handed back inside a transaction is brought back to a clean state.
        if (connection->in_transaction()) {
            try {
                connection->execute_script("ROLLBACK");
            } catch (const DbError&) {
                lock.lock();
                --open_count_;
                lock.unlock();
                return acquire();
            }
        }
        return PooledConnection(shared_from_this(), std::move(connection));
    }
    ++open_count_;
    lock.unlock();
    try {
        auto connection = std::make_unique<Connection>(path_, connection_options());
        return PooledConnection(shared_from_this(), std::move(connection));
    } catch (...) {
        std::lock_guard relock(mutex_);
        --open_count_;
        returned_.notify_one();
        throw;
    }
}

void Pool::give_back(std::unique_ptr<Connection> connection) {
    {
        std::lock_guard lock(mutex_);
        if (closed_) {
            --open_count_;
        } else {
            idle_.push_back(std::move(connection));
            connection = nullptr;
        }
    }
    connection.reset();  // closed outside the lock
    returned_.notify_one();
}

std::size_t Pool::close() {
    std::vector<std::unique_ptr<Connection>> closing;
    std::size_t lent = 0;
    {
        std::lock_guard lock(mutex_);
        closed_ = true;
        closing.swap(idle_);
        open_count_ -= closing.size();
        lent = open_count_;
    }
    closing.clear();
    returned_.notify_all();
    return lent;
}

namespace {

std::string journal_mode(Connection& connection) {
    Statement query(connection, "PRAGMA journal_mode");
    return query.step() ? query.column_text(0) : std::string();
}

// Sets the rollback journal (DELETE) on the file when nothing else holds it.
// A file that another program holds in WAL mode (a database browser left
// open) cannot leave it: the file keeps its mode, which serves the pool just
// as well, and a warning says why.
void set_rollback_journal(Connection& connection) {
    std::string reason;
    try {
        Statement change(connection, "PRAGMA journal_mode=DELETE");
        if (change.step() && change.column_text(0) == "delete") return;
        reason = "SQLite kept the mode";
    } catch (const DbError& failure) {
        // Leaving WAL mode takes the file for this connection alone, which
        // SQLite refuses at once (no busy wait) while any other program has
        // it open, even idle. The file's mode serves as well.
        if (!failure.is_busy()) throw;
        reason = fmt::format("another program has the database open ({})", failure.what());
    }
    logger("qorva")->warn("database journal mode kept mode={} reason={}; the next start tries again",
                          journal_mode(connection), reason);
}

}  // namespace

std::shared_ptr<Pool> connect_database(const std::filesystem::path& path, PoolOptions options) {
    try {
        if (path.has_parent_path()) {
            std::error_code ec;
            std::filesystem::create_directories(path.parent_path(), ec);
            if (ec) {
                throw DbError(DbErrorKind::Sqlite,
                              fmt::format("cannot create folder {}: {}", path.parent_path().string(), ec.message()));
            }
        }
        auto pool = Pool::open(path, options);
        set_rollback_journal(*pool->acquire());
        return pool;
    } catch (const std::exception& failure) {
        logger("qorva")->error("database initialization failed error={}", failure.what());
        throw DatabaseInitError(failure.what());
    }
}

}  // namespace qorva::db
