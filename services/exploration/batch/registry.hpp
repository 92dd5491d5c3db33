// The in-memory home of every exploration batch of the running server.
//
// Each slot is its own value behind its own mutex; an operation holds at
// most one slot at a time and never across a wait, an agent run, a document
// load or a publish, so the WebSocket commands and the workers never block
// each other for long. Events are published after the lock is released,
// from a copy taken under it. Nothing here is stored: a restart forgets it.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "services/exploration/live/views.hpp"
#include "services/exploration/batch/run_settings.hpp"

namespace qorva {
class RealtimeHub;
}

namespace qorva::exploration {

// One slot: a value and the mutex that guards it.
template <class T>
class BatchSlot {
public:
    // Runs `change` on the value under the slot's lock and returns its result.
    template <class Change>
    auto with(Change&& change) {
        std::lock_guard lock(mutex_);
        return change(value_);
    }

private:
    std::mutex mutex_;
    T value_{};
};

class ExplorationBatchRegistry {
public:
    BatchSlot<std::map<std::string, ExplorationBatchView>> batches;
    BatchSlot<std::map<std::string, BatchRunSettings>> runs;
    BatchSlot<std::optional<std::string>> active_batch_id;
    BatchSlot<std::set<std::string>> running_workers;
    BatchSlot<std::set<std::string>> pause_requests;
    BatchSlot<std::map<std::string, std::string>> resume_modes;
    BatchSlot<std::map<std::string, std::string>> resume_notes;
    BatchSlot<std::set<std::string>> cancel_requests;

    // Held by a batch start from its busy check to its registration, so two
    // starts cannot both find no active batch.
    std::mutex start_lock;
    // Held by a resume from its first look at the batch to its last step, so
    // a second resume cannot undo what the first one recorded for the worker.
    std::mutex resume_lock;
    // Set when the server shuts down; workers end at their next check.
    std::atomic<bool> stopping{false};
    // The number the next batch id carries; a start that is refused after
    // taking it leaves a gap.
    std::atomic<std::uint64_t> next_batch_sequence{1};
};

std::shared_ptr<ExplorationBatchRegistry> new_exploration_batch_registry();

// "queued", "running" or "paused".
bool is_active_batch_status(std::string_view status);

std::optional<ExplorationBatchView> lookup_exploration_batch(ExplorationBatchRegistry& registry,
                                                             const std::string& batch_id);
// The active batch while it is queued, running or paused.
std::optional<ExplorationBatchView> get_active_exploration_batch(ExplorationBatchRegistry& registry);

// Status "paused" with reason "user"; a cancelled or unknown batch is left alone.
void mark_batch_paused_by_user(ExplorationBatchRegistry& registry, RealtimeHub& hub, const std::string& batch_id);
// Recorded in any batch status; an unknown batch or item changes nothing.
void record_batch_item_result(ExplorationBatchRegistry& registry, RealtimeHub& hub, const std::string& batch_id,
                              const std::string& item_id, const std::string& status,
                              std::optional<std::string> failure_type, std::optional<std::string> message,
                              std::optional<std::int64_t> session_id, std::optional<LocalizedMessage> detail = std::nullopt);
// "succeeded" or "failed" by the items, and the active batch cleared; a
// cancelled or unknown batch is left alone.
void complete_exploration_batch(ExplorationBatchRegistry& registry, RealtimeHub& hub, const std::string& batch_id);

// Applies `change` to the batch under the `batches` lock unless the batch is
// gone or cancelled ("cancelled" is final) or `change` declines by answering
// false; then stamps updatedAt, recounts and publishes. True when changed.
template <class Change>
bool change_exploration_batch(ExplorationBatchRegistry& registry, RealtimeHub& hub, const std::string& batch_id,
                              Change&& change);

void recount_exploration_batch(ExplorationBatchView& batch);
ExplorationBatchView localize_exploration_batch_view(const ExplorationBatchView& batch);
Json serialize_exploration_batch_view(const ExplorationBatchView& batch);
// Publishes the localised copy as "exploration.batch.updated".
void publish_exploration_batch(RealtimeHub& hub, const ExplorationBatchView& batch);

// White space runs folded to one blank, cut to 200 characters with "…".
std::string compact_batch_text(std::string_view text);

// ---- implementation of the template ----

std::string batch_now_text();

template <class Change>
bool change_exploration_batch(ExplorationBatchRegistry& registry, RealtimeHub& hub, const std::string& batch_id,
                              Change&& change) {
    auto copy = registry.batches.with([&](auto& batches) -> std::optional<ExplorationBatchView> {
        const auto found = batches.find(batch_id);
        if (found == batches.end() || found->second.status == "cancelled") return std::nullopt;
        if (!change(found->second)) return std::nullopt;
        found->second.updated_at = batch_now_text();
        recount_exploration_batch(found->second);
        return found->second;
    });
    if (!copy) return false;
    publish_exploration_batch(hub, *copy);
    return true;
}

}  // namespace qorva::exploration
