/*
 * Changes a batch from outside its worker by leaving requests in the registry and editing the
 * stored view under the registry's locks. Each command first takes a snapshot of the batch and
 * checks its status; resume and cancel check it again inside the lock that makes the change,
 * because the worker or another command may have moved the batch on in between. Pause leaves the
 * status to others, while resume and cancel set it themselves and publish the result.
 */
#include "services/exploration/batch/controls.hpp"

#include <algorithm>

#include "core/app_state.hpp"
#include "core/clock.hpp"
#include "core/error.hpp"
#include "core/text.hpp"
#include "services/exploration/batch/batch_start.hpp"
#include "services/exploration/batch/registry.hpp"
#include "services/exploration/batch/resume_notes.hpp"
#include "services/exploration/batch/worker.hpp"
#include "services/exploration/live/status_texts.hpp"
#include "services/exploration/runner/orchestrator.hpp"
#include "services/exploration/live/state.hpp"

namespace qorva::exploration {
namespace {

// Returns a copy, or nothing when the batch has no current item or its id matches none of the
// items.
std::optional<ExplorationBatchItem> current_item_of(const ExplorationBatchView& batch) {
    if (!batch.current_item_id) return std::nullopt;
    const auto found = std::find_if(batch.items.begin(), batch.items.end(),
                                    [&](const auto& item) { return item.id == *batch.current_item_id; });
    if (found == batch.items.end()) return std::nullopt;
    return *found;
}

// An item counts as interrupted only if it got as far as a session: "running" with session 41
// does, "blocked" without a session does not, and "pending" never does.
bool is_interrupted_item(const ExplorationBatchItem& item) {
    return (item.status == "running" || item.status == "blocked") && item.session_id.has_value();
}

// The session id of the batch's current item when it is the live session.
std::optional<std::int64_t> own_live_session(const AppState& state, const ExplorationBatchView& batch) {
    const auto item = current_item_of(batch);
    if (!item || !item->session_id) return std::nullopt;
    const auto live = exploration_service(state).exploration_state_snapshot();
    if (live.session_id != item->session_id) return std::nullopt;
    return item->session_id;
}

// The result is a snapshot taken under the lock and may be stale by the time it is used, so a
// change must look the batch up again.
ExplorationBatchView find_batch(ExplorationBatchRegistry& registry, const std::string& batch_id) {
    auto batch = lookup_exploration_batch(registry, batch_id);
    if (!batch) throw not_found("exploration.batchNotFound");
    return *batch;
}

}  // namespace

// Only records the request and stops the automatic run; the status is not changed here, so the
// returned view may still show the batch as running.
ExplorationBatchView pause_exploration_batch(const AppState& state, const std::string& batch_id) {
    auto& registry = exploration_batch_registry(state);
    const auto batch = find_batch(registry, batch_id);
    if (!is_active_batch_status(batch.status)) throw conflict("exploration.batchNotActive");
    // Written before the session is stopped, so a worker woken by the stop finds it.
    registry.pause_requests.with([&](auto& requests) { requests.insert(batch_id); });
    if (own_live_session(state, batch)) {
        try {
            request_auto_exploration_stop(state);
        } catch (const std::exception&) {
            // Not exploring automatically: the request alone takes effect.
        }
    }
    // Read again because the batch may have changed since the first snapshot, which serves as
    // fallback if the record is gone.
    return lookup_exploration_batch(registry, batch_id).value_or(batch);
}

// Works in three stages: the notes are analysed while the batch is still paused, the records for
// the worker are prepared, and the status is switched under the batches lock. If the switch is
// refused, the prepared records are undone and the call throws.
ExplorationBatchView resume_exploration_batch(const AppState& state, const std::string& batch_id,
                                              const std::string& mode, const std::optional<std::string>& notes) {
    std::string resume_mode;
    if (mode.empty() || mode == "continue") {
        resume_mode = "continue";
    } else if (mode == "restart") {
        resume_mode = "restart";
    } else {
        throw bad_request("exploration.batchResumeModeInvalid");
    }
    auto& registry = exploration_batch_registry(state);
    // Held to the end, across the notes analysis, so a second resume waits and then finds the
    // batch no longer paused.
    const std::lock_guard one_resume(registry.resume_lock);
    const auto batch = find_batch(registry, batch_id);
    if (batch.status != "paused") throw conflict("exploration.batchNotPaused");
    // Copied out so that the notes analysis does not run under the lock on the run settings.
    const auto settings = registry.runs.with([&](auto& runs) -> std::optional<BatchRunSettings> {
        const auto found = runs.find(batch_id);
        if (found == runs.end()) return std::nullopt;
        return found->second;
    });
    if (!settings) throw not_found("exploration.batchNotFound");
    const auto current = current_item_of(batch);

    const std::string trimmed(trim_white_space(notes.value_or("")));
    // Blank notes skip the analysis. One that throws ends the resume here, with the status still
    // "paused" and the pause request not yet removed.
    if (!trimmed.empty()) {
        const auto reading = reanalyze_resume_notes(state, batch, *settings, current, trimmed);
        apply_resume_notes(state, batch_id, reading, current);
    }

    // What the worker reads once the batch runs is in place before it runs:
    // a worker polling the paused batch would otherwise see it running with
    // the pause request still set (and pause it again), or take the
    // interrupted item before its mode and notes were recorded.
    const bool interrupted = std::any_of(batch.items.begin(), batch.items.end(), is_interrupted_item);
    // Whether a request was really there is remembered, so that undoing does not invent one.
    const bool had_pause_request = registry.pause_requests.with([&](auto& requests) { return requests.erase(batch_id) > 0; });
    if (interrupted) {
        registry.resume_modes.with([&](auto& modes) { modes[batch_id] = resume_mode; });
        // Stored even when the notes are blank, so an entry left by an earlier resume is replaced
        // by an empty text.
        registry.resume_notes.with([&](auto& kept) { kept[batch_id] = trimmed; });
    }
    const auto undo_records = [&] {
        if (had_pause_request) registry.pause_requests.with([&](auto& requests) { requests.insert(batch_id); });
        if (interrupted) {
            registry.resume_modes.with([&](auto& modes) { modes.erase(batch_id); });
            registry.resume_notes.with([&](auto& kept) { kept.erase(batch_id); });
        }
    };

    // Separates three outcomes: not found gives 404, found without a batch means it is no longer
    // paused and gives 409, and found with a batch carries the copy to publish.
    struct Resumed {
        std::optional<ExplorationBatchView> batch;
        bool found = false;
    };
    // The status test and the change share one lock, so a cancel cannot slip in between them.
    const auto resumed = registry.batches.with([&](auto& batches) -> Resumed {
        const auto found = batches.find(batch_id);
        if (found == batches.end()) return {};
        auto& live = found->second;
        // A cancel landed during the analysis (resumes run one at a time): "cancelled" is final.
        if (live.status != "paused") return {std::nullopt, true};
        live.status = "running";
        live.pause_reason.reset();
        live.updated_at = utc_now_text();
        return {live, true};
    });
    if (!resumed.found || !resumed.batch) {
        undo_records();
        if (!resumed.found) throw not_found("exploration.batchNotFound");
        throw conflict("exploration.batchNotPaused");
    }
    const auto& running = *resumed.batch;

    // Set before the worker is spawned, so the batch is already the active one when the worker
    // begins.
    registry.active_batch_id.with([&](auto& active) { active = batch_id; });
    publish_exploration_batch(*state.hub, running);
    spawn_exploration_batch_worker(state, find_feature_state<ExplorationBatchRegistry>(state), batch_id);
    return running;
}

ExplorationBatchView cancel_exploration_batch(const AppState& state, const std::string& batch_id) {
    auto& registry = exploration_batch_registry(state);
    const auto batch = find_batch(registry, batch_id);
    if (!is_active_batch_status(batch.status)) throw conflict("exploration.batchNotActive");
    // Recorded before the session is stopped, so a worker whose wait ends through the stop can
    // already see that it was a cancel.
    registry.cancel_requests.with([&](auto& requests) { requests.insert(batch_id); });
    // Only the batch's own session is ended: a session the user started by
    // hand after a pause is not the batch's to stop.
    if (own_live_session(state, batch)) {
        auto& live = exploration_service(state);
        // A session with a command channel is stopped too, even when it is not reported as busy.
        if (live.exploration_session_busy() || live.has_exploration_command_channel()) {
            try {
                stop_exploration_session(state);
            } catch (const std::exception&) {
                // The batch is cancelled either way.
            }
        }
    }

    struct Cancelled {
        std::optional<ExplorationBatchView> batch;
        bool found = false;
    };
    const auto cancelled = registry.batches.with([&](auto& batches) -> Cancelled {
        const auto found = batches.find(batch_id);
        if (found == batches.end()) return {};
        auto& live = found->second;
        // Finished (or cancelled by another command) meanwhile: its outcome stands.
        if (!is_active_batch_status(live.status)) return {std::nullopt, true};
        const auto now = utc_now_text();
        // Only unfinished items are rewritten; succeeded, failed and skipped ones keep their
        // outcome. Items succeeded, running, pending end as succeeded, cancelled, cancelled.
        for (auto& item : live.items) {
            if (item.status != "pending" && item.status != "running" && item.status != "blocked") continue;
            item.status = "cancelled";
            item.failure_type = "cancelled";
            item.message = fixed_exploration_text("batchCancelled").text;
            item.finished_at = now;
        }
        live.status = "cancelled";
        live.current_item_id.reset();
        live.updated_at = now;
        // The counts follow from the item statuses, so this has to come after the loop.
        recount_exploration_batch(live);
        return {live, true};
    });
    if (!cancelled.found) throw not_found("exploration.batchNotFound");
    if (!cancelled.batch) throw conflict("exploration.batchNotActive");
    registry.active_batch_id.with([](auto& active) { active.reset(); });
    publish_exploration_batch(*state.hub, *cancelled.batch);
    return *cancelled.batch;
}

}  // namespace qorva::exploration
