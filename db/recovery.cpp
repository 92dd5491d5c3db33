#include "db/recovery.hpp"

#include <fmt/format.h>

#include "core/log.hpp"

namespace qorva::db {

namespace {

// One pass: the rows still claiming work in flight, and what they become.
struct Recovery {
    const char* table;
    const char* set;
    const char* where;
};

// Interrupted extraction runs are closed like every other failed run: with
// the final stage and a finish time.
constexpr Recovery kExtractions{
    "extraction_run",
    "status='failed', stage='done', failure_reason='service restarted', "
    "finished_at=strftime('%Y-%m-%dT%H:%M:%fZ','now'), updated_at=strftime('%Y-%m-%dT%H:%M:%fZ','now')",
    "status IN ('queued','running') AND deleted = 0"};

constexpr Recovery kRecordings{
    "recording_session",
    "status='stopped', failure_reason='探索会话已中断', "
    "ended_at=strftime('%Y-%m-%dT%H:%M:%fZ','now'), updated_at=strftime('%Y-%m-%dT%H:%M:%fZ','now')",
    "status IN ('recording','paused') AND deleted = 0"};

constexpr Recovery kExplorations{
    "exploration_session",
    "status='failed', failure_reason='service restarted', "
    "finished_at=strftime('%Y-%m-%dT%H:%M:%fZ','now'), updated_at=strftime('%Y-%m-%dT%H:%M:%fZ','now')",
    "status IN ('queued','running') AND deleted = 0"};

constexpr Recovery kActions{
    "exploration_action",
    "delivery_status='uncertain', error_code='exploration.serviceRestarted', "
    "error_message='服务重启时动作已派发，未自动重放', finished_at=strftime('%Y-%m-%dT%H:%M:%fZ','now'), "
    "updated_at=strftime('%Y-%m-%dT%H:%M:%fZ','now')",
    "delivery_status IN ('dispatched','applied','observed') AND deleted = 0"};

std::uint64_t run(Pool& pool, const Recovery& recovery) {
    auto connection = pool.acquire();
    // Looked for first: even a write that changes nothing needs the file to
    // itself at its commit in a rollback journal, which a database browser's
    // open read transaction would refuse for as long as it stays open.
    Statement found(*connection, fmt::format("SELECT EXISTS (SELECT 1 FROM {} WHERE {})", recovery.table, recovery.where));
    if (!found.step() || found.column_int64(0) == 0) return 0;
    found.reset();
    return static_cast<std::uint64_t>(
        connection->execute(fmt::format("UPDATE {} SET {} WHERE {}", recovery.table, recovery.set, recovery.where)));
}

}  // namespace

std::string to_string(const RecoveryCounts& counts) {
    return fmt::format("RecoveryCounts {{ extractions: {}, chapters: {}, explorations: {}, recordings: {}, actions: {} }}",
                       counts.extractions, counts.chapters, counts.explorations, counts.recordings, counts.actions);
}

RecoveryCounts startup_recovery(Pool& pool) {
    RecoveryCounts counts;
    try {
        counts.extractions = run(pool, kExtractions);
        counts.chapters = 0;
        counts.recordings = run(pool, kRecordings);
        counts.explorations = run(pool, kExplorations);
        counts.actions = run(pool, kActions);
    } catch (const std::exception& failure) {
        const auto* database = dynamic_cast<const DbError*>(&failure);
        const bool busy = database != nullptr && database->is_busy();
        // A held file is waited for again by the caller: not yet a failure.
        if (busy) {
            logger("qorva")->warn("startup recovery waits for the database error={}", failure.what());
        } else {
            logger("qorva")->error("startup recovery failed error={}", failure.what());
        }
        throw RecoveryError(failure.what(), busy);
    }
    logger("qorva")->info("startup recovery complete recovery={}", to_string(counts));
    return counts;
}

}  // namespace qorva::db
