// Start-up recovery: closes the rows a previous run left in flight.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "db/pool.hpp"

namespace qorva::db {

struct RecoveryCounts {
    std::uint64_t extractions = 0;
    std::uint64_t chapters = 0;  // always 0: chapters live in files
    std::uint64_t explorations = 0;
    std::uint64_t recordings = 0;
    std::uint64_t actions = 0;

    friend bool operator==(const RecoveryCounts&, const RecoveryCounts&) = default;
};

// "RecoveryCounts { extractions: 2, chapters: 0, explorations: 1, recordings: 0, actions: 3 }"
std::string to_string(const RecoveryCounts& counts);

// "server.recoveryInitializationFailed"
class RecoveryError : public StartupDbError {
public:
    explicit RecoveryError(const std::string& underlying, bool busy = false)
        : StartupDbError("server.recoveryInitializationFailed", underlying), busy_(busy) {}
    // The database was held by another program past the busy time-out: the
    // recovery can be tried again once it lets go.
    bool busy() const noexcept { return busy_; }

private:
    bool busy_;
};

// The start-up recovery, which may have to be finished later: another
// program (a database browser) holding the file puts its writes off. The
// rows each statement closes are looked for first, all before the first
// write, so a later try closes those rows only, never one this run has
// started since.
class StartupRecovery {
public:
    // Runs what is left of the four recovery statements, then logs
    // "startup recovery complete recovery=<counts>" in the "qorva" target.
    // On failure logs the underlying error and throws RecoveryError; rows
    // changed by earlier statements stay changed, and a busy failure may be
    // followed by another call, which goes on where this one stopped.
    RecoveryCounts run(Pool& pool);

    bool done() const noexcept { return finished_ == kPasses; }

private:
    static constexpr std::size_t kPasses = 4;
    std::size_t found_ = 0;     // passes whose rows are known
    std::size_t finished_ = 0;  // passes written
    std::vector<std::vector<DbValue>> rows_;
    RecoveryCounts counts_;
};

// All of it at once (StartupRecovery::run on a fresh recovery).
RecoveryCounts startup_recovery(Pool& pool);

}  // namespace qorva::db
