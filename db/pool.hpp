// The process's pool of SQLite connections to the one database file.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "db/sqlite.hpp"

namespace qorva::db {

struct PoolOptions {
    std::size_t max_connections = 5;
    std::chrono::milliseconds acquire_timeout{10'000};
    // Every statement waits this long for a lock held by another process,
    // as long as for a connection.
    int busy_timeout_ms = 10'000;
    // The pool's connections write one at a time; a writer waits this long
    // for its turn (the server sets it to the busy time-out).
    std::chrono::milliseconds write_wait{10'000};
};

class Pool;

// A connection lent by the pool; goes back to it on destruction.
class PooledConnection {
public:
    PooledConnection(PooledConnection&& other) noexcept;
    PooledConnection& operator=(PooledConnection&&) = delete;
    PooledConnection(const PooledConnection&) = delete;
    ~PooledConnection();

    Connection& operator*() const { return *connection_; }
    Connection* operator->() const { return connection_.get(); }
    Connection& get() const { return *connection_; }

private:
    friend class Pool;
    PooledConnection(std::shared_ptr<Pool> pool, std::unique_ptr<Connection> connection);
    std::shared_ptr<Pool> pool_;
    std::unique_ptr<Connection> connection_;
};

// At most `max_connections` open connections, opened on demand. A caller
// that finds all of them lent waits up to `acquire_timeout`, then gets a
// DbError of kind PoolTimedOut. The connections share one WriteGate.
class Pool : public std::enable_shared_from_this<Pool> {
public:
    static std::shared_ptr<Pool> open(const std::filesystem::path& path, PoolOptions options = {});

    PooledConnection acquire();

    // Shut-down: closes the connections not lent now and each lent one as it
    // comes back; an acquire after fails. Answers how many are still lent
    // (a holder stuck in a file system that never answers keeps its own).
    std::size_t close();

    const std::filesystem::path& path() const { return path_; }
    const PoolOptions& options() const { return options_; }

    // Private by intent; public for make_shared.
    Pool(std::filesystem::path path, PoolOptions options);

private:
    friend class PooledConnection;
    void give_back(std::unique_ptr<Connection> connection);
    ConnectionOptions connection_options() const;

    std::filesystem::path path_;
    PoolOptions options_;
    std::shared_ptr<WriteGate> write_gate_;
    std::mutex mutex_;
    std::condition_variable returned_;
    std::vector<std::unique_ptr<Connection>> idle_;
    std::size_t open_count_ = 0;
    bool closed_ = false;
};

// The start-up step that failed, with the start-up error code it ends with.
// The what() text is the underlying database error.
class StartupDbError : public std::runtime_error {
public:
    StartupDbError(const char* startup_code, const std::string& underlying)
        : std::runtime_error(underlying), startup_code_(startup_code) {}
    const char* startup_code() const noexcept { return startup_code_; }

private:
    const char* startup_code_;
};

// "server.databaseInitializationFailed"
class DatabaseInitError : public StartupDbError {
public:
    explicit DatabaseInitError(const std::string& underlying)
        : StartupDbError("server.databaseInitializationFailed", underlying) {}
};

// Creates the file's parent folders, opens the pool and sets the rollback
// journal (DELETE) when nothing else holds the file; a file another program
// holds in WAL mode keeps it, with a warning. Logs the underlying error, then throws
// DatabaseInitError.
std::shared_ptr<Pool> connect_database(const std::filesystem::path& path, PoolOptions options = {});

}  // namespace qorva::db
