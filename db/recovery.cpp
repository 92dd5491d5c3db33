#include "db/recovery.hpp"

#include <algorithm>
#include <cstddef>
#include <exception>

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

constexpr const Recovery* kPassOrder[] = {&kExtractions, &kRecordings, &kExplorations, &kActions};

// The keys of the rows the pass would close.
std::vector<DbValue> find_rows(Pool& pool, const Recovery& recovery) {
    auto connection = pool.acquire();
    Statement found(*connection, fmt::format("SELECT id FROM {} WHERE {} ORDER BY id", recovery.table, recovery.where));
    std::vector<DbValue> keys;
    while (found.step()) keys.push_back(found.column_value(0));
    return keys;
}

// Closes those of `keys` still in flight. A pass with nothing to close
// writes nothing: even a write that changes nothing needs the file to itself
// at its commit in a rollback journal, which a database browser's open read
// transaction would refuse for as long as it stays open.
std::uint64_t close_rows(Pool& pool, const Recovery& recovery, const std::vector<DbValue>& keys) {
    if (keys.empty()) return 0;
    constexpr std::size_t kChunk = 500;  // well below SQLite's bound on parameters
    auto connection = pool.acquire();
    Transaction transaction(*connection);
    std::uint64_t changed = 0;
    for (std::size_t from = 0; from < keys.size(); from += kChunk) {
        const std::size_t count = std::min(kChunk, keys.size() - from);
        std::string marks;
        for (std::size_t i = 0; i < count; ++i) marks += i == 0 ? "?" : ",?";
        const std::vector<DbValue> chunk(keys.begin() + static_cast<std::ptrdiff_t>(from),
                                         keys.begin() + static_cast<std::ptrdiff_t>(from + count));
        changed += static_cast<std::uint64_t>(connection->execute(
            fmt::format("UPDATE {} SET {} WHERE ({}) AND id IN ({})", recovery.table, recovery.set, recovery.where, marks),
            chunk));
    }
    transaction.commit();
    return changed;
}

std::uint64_t RecoveryCounts::* const kCountOf[] = {&RecoveryCounts::extractions, &RecoveryCounts::recordings,
                                                    &RecoveryCounts::explorations, &RecoveryCounts::actions};

}  // namespace

std::string to_string(const RecoveryCounts& counts) {
    return fmt::format("RecoveryCounts {{ extractions: {}, chapters: {}, explorations: {}, recordings: {}, actions: {} }}",
                       counts.extractions, counts.chapters, counts.explorations, counts.recordings, counts.actions);
}

RecoveryCounts StartupRecovery::run(Pool& pool) {
    try {
        // Every pass's rows are known before the first write; a pass that
        // fails to read stops the looking, and the passes found before it
        // are still written.
        std::exception_ptr failed_find;
        while (found_ < kPasses) {
            try {
                rows_.push_back(find_rows(pool, *kPassOrder[found_]));
                ++found_;
            } catch (...) {
                failed_find = std::current_exception();
                break;
            }
        }
        while (finished_ < found_) {
            counts_.*kCountOf[finished_] = close_rows(pool, *kPassOrder[finished_], rows_[finished_]);
            ++finished_;
        }
        if (failed_find) std::rethrow_exception(failed_find);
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
    logger("qorva")->info("startup recovery complete recovery={}", to_string(counts_));
    return counts_;
}

RecoveryCounts startup_recovery(Pool& pool) { return StartupRecovery{}.run(pool); }

}  // namespace qorva::db
