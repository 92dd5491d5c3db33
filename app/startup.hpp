// The server's start-up sequence, serving and shut-down.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace qorva {

// Writes "code=<code> description=<message>" to standard error, followed by
// " reason=<reason>" when there is one, and ends the process with exit
// status 2.
[[noreturn]] void exit_on_startup_error(std::string_view code, std::string_view reason = {});

// Another process holds the data root; the text says which, and whether it
// waits on a file system that does not answer.
class DataRootHeld : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Holds an exclusive lock on the data root for the life of the process, so
// a second server cannot recover (and fail) the first one's running jobs.
class DataRootLock {
public:
    // Throws DataRootHeld when another process holds the lock, and
    // std::system_error when the lock file cannot be opened. A holder that
    // can never run again (stopped or killed while a share that does not
    // answer keeps its process in the kernel) holds nothing: its lock file
    // is replaced by this one's.
    explicit DataRootLock(const std::filesystem::path& data_root);
    ~DataRootLock();
    // Lets the data folder go now: the last thing a process does that
    // leaves threads in the kernel behind.
    void release();
    // Says in the lock file that this process is ending and lets the data
    // folder go within `within`: a start meanwhile waits for it (as long as
    // each step of the stop renews it) instead of refusing a server that is
    // on its way out. Never throws.
    void announce_ending(std::chrono::milliseconds within) noexcept;
    // The process whose lock this start took over, when it did.
    std::optional<int> taken_over_from() const { return taken_over_from_; }
    DataRootLock(const DataRootLock&) = delete;
    DataRootLock& operator=(const DataRootLock&) = delete;

private:
    int fd_ = -1;
    std::optional<int> taken_over_from_;
};

// Runs every start-up step, serves until SIGINT or SIGTERM and cleans up.
// Returns the process exit status: 0 after a shut-down, 2 after a serving
// error. Fatal start-up steps end the process through exit_on_startup_error.
int run_server();

}  // namespace qorva
