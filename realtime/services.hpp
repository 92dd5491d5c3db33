// What the WebSocket commands and replays need of other subsystems.
//
// Each service is an interface held in AppState; start-up installs every one.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "realtime/broadcast.hpp"
#include "realtime/client_message.hpp"
#include "realtime/payloads.hpp"
#include "realtime/reply_queue.hpp"

namespace qorva {
struct AppState;
}

namespace qorva::realtime {

// Receives each progress step of an outline job, in order.
using OutlineProgressSink = std::function<void(const OutlineProgress&)>;
// True once nobody waits for the job's result (its connection is gone).
using OutlineAbandoned = std::function<bool()>;

class OutlineService {
public:
    virtual ~OutlineService() = default;
    // Both return the new outline or throw ApiError.
    virtual OutlineView run_outline_generation(const AppState& state, std::int64_t product_id,
                                               const std::optional<std::string>& notes, OutlineScanPolicy scan_policy,
                                               const OutlineProgressSink& progress,
                                               const OutlineAbandoned& abandoned) = 0;
    virtual OutlineView run_outline_adjustment(const AppState& state, std::int64_t product_id,
                                               std::int64_t scope_node_id, const std::optional<std::string>& notes,
                                               OutlineScanPolicy scan_policy, const OutlineProgressSink& progress,
                                               const OutlineAbandoned& abandoned) = 0;
};

using ChapterBatchReceiver = BroadcastReceiver<ChapterBatchView>;

class ChapterBatchService {
public:
    static constexpr std::size_t kUpdateCapacity = 64;
    virtual ~ChapterBatchService() = default;
    // A new receiver of the registry's update channel.
    virtual ChapterBatchReceiver subscribe_updates() = 0;
    virtual ChapterBatchView start_chapter_batch(const AppState& state, std::int64_t product_id,
                                                 std::int64_t document_id, std::int64_t root_node_id,
                                                 bool replace_existing, bool include_descendants,
                                                 const std::optional<std::string>& instruction) = 0;
    virtual ChapterBatchView fill_missing_chapter_batch(const AppState& state, std::int64_t product_id,
                                                        std::int64_t document_id) = 0;
    virtual ChapterBatchView cancel_chapter_batch(const AppState& state, const std::string& batch_id) = 0;
    virtual std::optional<ChapterBatchView> get_chapter_batch(const std::string& batch_id) = 0;
};

struct ExplorationEventsPage {
    std::vector<ExplorationEventView> events;  // ascending by sequence
    std::int64_t next_sequence = 0;
    std::optional<std::int64_t> session_id;
};

class ExplorationStateService {
public:
    virtual ~ExplorationStateService() = default;
    virtual ExplorationStateView exploration_state_snapshot() = 0;
    virtual ExplorationEventsPage exploration_events_since(std::optional<std::int64_t> session_filter,
                                                           std::int64_t after) = 0;
};

class ExplorationBatchService {
public:
    virtual ~ExplorationBatchService() = default;
    // The current batch while it is queued, running or paused.
    virtual std::optional<ExplorationBatchView> get_exploration_batch() = 0;
    virtual ExplorationBatchView start_exploration_batch(const AppState& state, const ExplorationBatchStart& command) = 0;
    virtual ExplorationBatchView pause_exploration_batch(const AppState& state, const std::string& batch_id) = 0;
    virtual ExplorationBatchView resume_exploration_batch(const AppState& state, const std::string& batch_id,
                                                          const std::string& mode,
                                                          const std::optional<std::string>& notes) = 0;
    // Ends the live exploration session only when it is the session of the
    // batch's current item, as pause does: another user's session is left alone.
    virtual ExplorationBatchView cancel_exploration_batch(const AppState& state, const std::string& batch_id) = 0;
};

class DirectWriteService {
public:
    virtual ~DirectWriteService() = default;
    // Answers through `replies` with exactly one "direct-write.started" or "direct-write.failed".
    virtual void start_direct_write(const AppState& state, const ReplySender& replies,
                                    const DirectWriteStart& command) = 0;
    virtual DirectWriteRunView cancel_direct_write(const AppState& state, const std::string& task_id) = 0;
    // The current run while it is queued or running.
    virtual std::optional<DirectWriteRunView> current_direct_write_run() = 0;
};

// The state's service; a state without it is a wiring fault (500 "internal.error").
OutlineService& outline_service_of(const AppState& state);
ChapterBatchService& chapter_batch_service_of(const AppState& state);
ExplorationStateService& exploration_state_service_of(const AppState& state);
ExplorationBatchService& exploration_batch_service_of(const AppState& state);
DirectWriteService& direct_write_service_of(const AppState& state);

// {"type":"direct-write.failed","requestId":…,"error":{"code":…,"message":…}}
void publish_direct_write_failed(const ReplySender& replies, const std::string& request_id, const std::string& code,
                                 const std::string& message);

}  // namespace qorva::realtime
