#include "db/recovery.hpp"

#include <fmt/format.h>

#include "core/log.hpp"

namespace qorva::db {

namespace {

// Interrupted extraction runs are closed like every other failed run: with
// the final stage and a finish time.
constexpr const char* kExtractions =
    "UPDATE extraction_run SET status='failed', stage='done', failure_reason='service restarted', "
    "finished_at=strftime('%Y-%m-%dT%H:%M:%fZ','now'), updated_at=strftime('%Y-%m-%dT%H:%M:%fZ','now') "
    "WHERE status IN ('queued','running') AND deleted = 0";

constexpr const char* kRecordings =
    "UPDATE recording_session SET status='stopped', failure_reason='探索会话已中断', "
    "ended_at=strftime('%Y-%m-%dT%H:%M:%fZ','now'), updated_at=strftime('%Y-%m-%dT%H:%M:%fZ','now') "
    "WHERE status IN ('recording','paused') AND deleted = 0";

constexpr const char* kExplorations =
    "UPDATE exploration_session SET status='failed', failure_reason='service restarted', "
    "finished_at=strftime('%Y-%m-%dT%H:%M:%fZ','now'), updated_at=strftime('%Y-%m-%dT%H:%M:%fZ','now') "
    "WHERE status IN ('queued','running') AND deleted = 0";

constexpr const char* kActions =
    "UPDATE exploration_action SET delivery_status='uncertain', error_code='exploration.serviceRestarted', "
    "error_message='服务重启时动作已派发，未自动重放', finished_at=strftime('%Y-%m-%dT%H:%M:%fZ','now'), "
    "updated_at=strftime('%Y-%m-%dT%H:%M:%fZ','now') "
    "WHERE delivery_status IN ('dispatched','applied','observed') AND deleted = 0";

std::uint64_t run(Pool& pool, const char* sql) {
    auto connection = pool.acquire();
    return static_cast<std::uint64_t>(connection->execute(sql));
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
        logger("qorva")->error("startup recovery failed error={}", failure.what());
        throw RecoveryError(failure.what());
    }
    logger("qorva")->info("startup recovery complete recovery={}", to_string(counts));
    return counts;
}

}  // namespace qorva::db
