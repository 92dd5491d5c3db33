// Start-up recovery: closes the rows a previous run left in flight.
#pragma once

#include <cstdint>
#include <string>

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

// Runs the four recovery statements on live rows, then logs
// "startup recovery complete recovery=<counts>" in the "qorva" target.
// On failure logs the underlying error and throws RecoveryError; rows
// changed by earlier statements stay changed.
RecoveryCounts startup_recovery(Pool& pool);

}  // namespace qorva::db
