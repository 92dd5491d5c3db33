#include "services/exploration/batch/session_watch.hpp"

#include <thread>

#include "services/exploration/live/auto_run.hpp"
#include "services/exploration/batch/registry.hpp"
#include "services/exploration/runner/orchestrator.hpp"

namespace qorva::exploration {
namespace {

constexpr auto kPollInterval = std::chrono::milliseconds(500);

bool status_is_one_of(const std::optional<std::string>& value, std::initializer_list<std::string_view> words) {
    if (!value) return false;
    for (const auto word : words) {
        if (*value == word) return true;
    }
    return false;
}

bool slot_holds(BatchSlot<std::set<std::string>>& slot, const std::string& batch_id) {
    return slot.with([&](const std::set<std::string>& ids) { return ids.contains(batch_id); });
}

BatchItemSessionOutcome failed_with(const ExplorationStateView& live, const char* default_message) {
    return BatchSessionFailed{text_of(live.last_error).value_or(default_message), live.last_error_code,
                              live.last_error_detail};
}

// The session stopped: the user's cancel wins over the user's pause, and a
// stop that nobody asked for is the item's failure.
BatchItemSessionOutcome stop_check(ExplorationBatchRegistry& registry, const std::string& batch_id,
                                   const ExplorationStateView& live, const char* default_message) {
    if (slot_holds(registry.cancel_requests, batch_id)) return BatchSessionCancelled{};
    if (slot_holds(registry.pause_requests, batch_id)) return BatchSessionPaused{};
    return failed_with(live, default_message);
}

}  // namespace

std::optional<BatchItemSessionOutcome> judge_live_item_session(ExplorationBatchRegistry& registry,
                                                                const std::string& batch_id, std::int64_t session_id,
                                                                const ExplorationStateView& live,
                                                                bool auto_run_attached) {
    if (live.session_id != session_id) {
        return BatchSessionFailed{"探索会话已被替换", std::string("exploration.sessionReplaced")};
    }
    if (status_is_one_of(live.stage_status, {"paused", "waiting-user"})) return BatchSessionPaused{};
    const auto& status = live.status;
    if (status == "completed") return BatchSessionCompleted{};
    if (status == "failed") return failed_with(live, "探索失败");
    if (status == "cancelled" || status == "interrupted") return stop_check(registry, batch_id, live, "探索已停止");
    if (status == "ready" && status_is_one_of(live.stage_status, {"interrupted", "cancelled", "failed"})) {
        return stop_check(registry, batch_id, live, "自动探索已停止");
    }
    // A stage that failed or ended partly while no automatic run drives the
    // session any more will not move on by itself: waiting would never end.
    if (status == "exploring" && !auto_run_attached && status_is_one_of(live.stage_status, {"failed", "partial"})) {
        return stop_check(registry, batch_id, live, "自动探索已停止");
    }
    return std::nullopt;
}

BatchItemSessionOutcome watch_batch_item_session(const AppState& state, ExplorationBatchRegistry& registry,
                                                 const std::string& batch_id, std::int64_t session_id) {
    for (;;) {
        if (slot_holds(registry.cancel_requests, batch_id)) return BatchSessionCancelled{};
        if (registry.stopping) return BatchSessionPaused{};
        const auto live = current_exploration_view(state);
        if (auto outcome = judge_live_item_session(registry, batch_id, session_id, live, is_auto_exploration_running(state))) {
            return *outcome;
        }
        std::this_thread::sleep_for(kPollInterval);
    }
}

}  // namespace qorva::exploration
