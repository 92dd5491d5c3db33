/*
 * Decides what a failed item does to its batch and carries it out. A billing stop with a session
 * leaves that session open, blocks the item and pauses the batch, so a resume can pick the item up
 * again. Any other failure is recorded on the item, its session is cancelled and waited for, and
 * the remaining items are skipped as the batch fails. Both paths leave a batch that is already
 * cancelled as it is.
 */
#include "services/exploration/batch/item_failure.hpp"

#include <algorithm>
#include <thread>

#include "core/app_state.hpp"
#include "services/exploration/live/auto_run.hpp"
#include "services/exploration/batch/registry.hpp"
#include "services/exploration/live/repository.hpp"
#include "services/exploration/live/state.hpp"
#include "services/exploration/live/status_texts.hpp"
#include "services/llm/billing.hpp"

namespace qorva::exploration {
namespace {

constexpr auto kRunStopCheck = std::chrono::milliseconds(25);
// With the 25 ms pause, 80 checks wait 2 seconds at most for an automatic run to end.
constexpr int kRunStopChecks = 80;
constexpr auto kSettleWait = std::chrono::seconds(30);

void save_quietly(const AppState& state, const ExplorationStateView& view) {
    try {
        save_exploration_session(state, view);
    } catch (const std::exception&) {
        // The live view stays as it is; the row catches up on the next save.
    }
}

// Either sign is enough: a failure without a type still counts when its message is recognised as a
// billing error. Without a session there is nothing to keep open for a resume, so the answer is
// no.
bool is_billing_stop(const std::optional<std::int64_t>& session_id, const std::optional<std::string>& failure_type,
                     const std::string& message) {
    if (!session_id) return false;
    return failure_type == std::optional<std::string>("model.billingRequired") || is_billing_error(message);
}

// The live session stays open, stopped and waiting for the user, so that
// the resume can run its stage again once the account is in order.
void mark_live_session_blocked(ExplorationStateView& view, const std::string& message) {
    // A failed session becomes "cancelled" here, so that it reads as stopped rather than broken.
    if (view.status == "failed") view.status = "cancelled";
    const auto& stage = view.stage_status;
    // Only these four stage statuses are rewritten; a stage in any other status keeps its status
    // and detail. The waiting flag and reason below are set in every case.
    if (stage == "failed" || stage == "paused" || stage == "waiting-user" || stage == "running") {
        view.stage_status = "cancelled";
        view.stage_detail = fixed_exploration_text("stoppedRetryCurrent");
    }
    view.waiting_user = true;
    view.waiting_reason = read_status_text(message);
    view.last_step = fixed_exploration_text("autoStoppedRetryCurrent");
}

void pause_batch_for_intervention(ExplorationBatchRegistry& registry, const AppState& state, const std::string& batch_id,
                                  const std::string& item_id, std::int64_t session_id,
                                  const std::optional<std::string>& failure_type, const std::string& message) {
    // Gives the automatic run time to end before the live view is rewritten, since a run still
    // going could write over it. After the last check the pause goes ahead regardless.
    for (int check = 1; check <= kRunStopChecks && is_auto_exploration_running(state); ++check) {
        std::this_thread::sleep_for(kRunStopCheck);
    }
    auto& service = exploration_service(state);
    service.change_state([&](ExplorationServiceState& live) {
        // The live session may have changed during the wait; another session must not be marked as
        // blocked.
        if (live.view.session_id == session_id) mark_live_session_blocked(live.view, message);
        live.view.updated_at = batch_now_text();
    });
    save_quietly(state, service.exploration_state_snapshot());

    // A cancelled batch stays cancelled: the user's cancel has the last word.
    change_exploration_batch(registry, *state.hub, batch_id, [&](ExplorationBatchView& batch) {
        const auto item = std::find_if(batch.items.begin(), batch.items.end(),
                                       [&](const ExplorationBatchItem& candidate) { return candidate.id == item_id; });
        if (item == batch.items.end()) return false;
        item->status = "blocked";
        item->failure_type = failure_type;
        item->message = message;
        // The "blocked" status together with a session id is what makes resume treat the item as
        // interrupted; without the id its mode and notes would not be recorded.
        item->session_id = session_id;
        // A blocked item is not finished, so it must not carry an end time.
        item->finished_at.reset();
        batch.status = "paused";
        batch.pause_reason = "intervention";
        batch.current_item_id = item_id;
        return true;
    });
}

void abort_exploration_batch(ExplorationBatchRegistry& registry, const AppState& state, const std::string& batch_id,
                             const std::string& message) {
    // The change is made under the lock and a copy is taken out, so publishing happens without
    // holding the lock. An empty result means the batch is gone or was cancelled, and then the
    // active id is left alone too.
    auto copy = registry.batches.with([&](auto& batches) -> std::optional<ExplorationBatchView> {
        const auto found = batches.find(batch_id);
        if (found == batches.end() || found->second.status == "cancelled") return std::nullopt;
        auto& batch = found->second;
        // Runs before the recount so that the skipped items are included in the counts.
        skip_remaining_batch_items(batch, message);
        batch.status = "failed";
        batch.error = message;
        batch.pause_reason.reset();
        batch.updated_at = batch_now_text();
        recount_exploration_batch(batch);
        return batch;
    });
    if (!copy) return;
    registry.active_batch_id.with([](std::optional<std::string>& active) { active.reset(); });
    publish_exploration_batch(*state.hub, *copy);
}

}  // namespace

void skip_remaining_batch_items(ExplorationBatchView& batch, const std::string& reason) {
    for (auto& item : batch.items) {
        // The item that caused the abort already reads "failed" and keeps its own message: failed,
        // succeeded, pending becomes failed, succeeded, skipped.
        if (item.status != "pending" && item.status != "blocked") continue;
        item.status = "skipped";
        item.failure_type = "batch.aborted";
        item.message = batch_skipped_after_failure_text(reason).text;
        item.finished_at = batch_now_text();
    }
}

void settle_batch_item_session(const AppState& state, std::int64_t session_id) {
    auto& service = exploration_service(state);
    if (service.exploration_state_snapshot().session_id != session_id) return;
    // The notifier fires when the session's task has ended, runner and
    // browser closed: the next item's start then finds nothing in its way.
    std::shared_ptr<RunNotifier> ended;
    // The handle is taken before the cancel, while a run or command channel can still be seen.
    // With neither there is no task to wait for, and the handle stays null.
    if (is_auto_exploration_running(state) || service.has_exploration_command_channel()) {
        ended = service.exploration_shared_handle();
    }
    save_quietly(state, service.cancel_exploration_state());
    // The result of the wait is not looked at: after 30 seconds the batch goes on even if the task
    // has not ended.
    if (ended) ended->wait_for(kSettleWait);
}

BatchItemFailure fail_batch_item(ExplorationBatchRegistry& registry, const AppState& state, const std::string& batch_id,
                                 const std::string& item_id, std::optional<std::int64_t> session_id,
                                 std::optional<std::string> failure_type, std::string message,
                                 std::optional<LocalizedMessage> detail) {
    if (is_billing_stop(session_id, failure_type, message)) {
        pause_batch_for_intervention(registry, state, batch_id, item_id, *session_id, failure_type, message);
        return BatchItemFailure::PausedForIntervention;
    }
    // The item's result comes first, then its session is ended, and the batch is aborted last, so
    // the batch turns "failed" only after the wait for the session. The message is passed as a
    // copy because the abort needs it again.
    record_batch_item_result(registry, *state.hub, batch_id, item_id, "failed", failure_type, message, session_id,
                             std::move(detail));
    if (session_id) settle_batch_item_session(state, *session_id);
    abort_exploration_batch(registry, state, batch_id, message);
    return BatchItemFailure::Aborted;
}

}  // namespace qorva::exploration
