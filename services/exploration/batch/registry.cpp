/*
 * Looks up, changes and publishes the batches held in the in-memory registry. The functions that
 * change a batch share one pattern: they edit it inside `batches.with`, recount it where item
 * results matter, return a copy, and publish that copy once the callback has ended. An empty copy
 * means that nothing was changed and nothing is published. The active batch id is stored apart
 * from the batches, so reading the active batch takes both. Texts are localized only in the
 * published copy.
 */
#include "services/exploration/batch/registry.hpp"

#include <algorithm>

#include "realtime/hub.hpp"
#include "core/clock.hpp"
#include "services/exploration/live/status_texts.hpp"
#include "core/text.hpp"

namespace qorva::exploration {
namespace {

constexpr std::size_t kCompactTextLimit = 200;

// "pending", "running" and "blocked" are among the statuses that do not count as finished.
bool is_finished_item_status(std::string_view status) {
    return status == "succeeded" || status == "failed" || status == "skipped" || status == "cancelled" ||
           status == "interrupted";
}

// These are the finished statuses other than "succeeded" and "failed", so each finished item falls
// into exactly one of three counters. A status added to one list must be weighed for the other.
bool is_skip_item_status(std::string_view status) {
    return status == "skipped" || status == "cancelled" || status == "interrupted";
}

}  // namespace

std::string batch_now_text() { return utc_now_text(); }

std::shared_ptr<ExplorationBatchRegistry> new_exploration_batch_registry() {
    return std::make_shared<ExplorationBatchRegistry>();
}

// get_active_exploration_batch relies on this to hide a batch that has ended.
bool is_active_batch_status(std::string_view status) {
    return status == "queued" || status == "running" || status == "paused";
}

// Counts from scratch, so repeated calls do no harm, and `completed` equals succeeded plus failed
// plus skipped. Items that are succeeded, failed, cancelled and running give total 4, completed 3
// and 1 for each of the other counters.
void recount_exploration_batch(ExplorationBatchView& batch) {
    batch.total = batch.items.size();
    batch.completed = batch.succeeded = batch.failed = batch.skipped = 0;
    for (const auto& item : batch.items) {
        if (item.status == "succeeded") ++batch.succeeded;
        if (item.status == "failed") ++batch.failed;
        if (is_skip_item_status(item.status)) ++batch.skipped;
        if (is_finished_item_status(item.status)) ++batch.completed;
    }
}

ExplorationBatchView localize_exploration_batch_view(const ExplorationBatchView& batch) {
    // Localizing works on a copy, so the texts stored in the registry stay as they were recorded.
    ExplorationBatchView copy = batch;
    for (auto& item : copy.items) localize_exploration_message(item.message, item.message_i18n);
    localize_exploration_message(copy.pause_reason, copy.pause_reason_i18n);
    localize_exploration_message(copy.error, copy.error_i18n);
    return copy;
}

Json serialize_exploration_batch_view(const ExplorationBatchView& batch) { return to_json(batch); }

void publish_exploration_batch(RealtimeHub& hub, const ExplorationBatchView& batch) {
    publish_exploration_batch_updated(hub, localize_exploration_batch_view(batch));
}

// Hands out a copy: changing it does not touch the registry, and it can be out of date as soon as
// the call returns.
std::optional<ExplorationBatchView> lookup_exploration_batch(ExplorationBatchRegistry& registry,
                                                             const std::string& batch_id) {
    return registry.batches.with([&](auto& batches) -> std::optional<ExplorationBatchView> {
        const auto found = batches.find(batch_id);
        if (found == batches.end()) return std::nullopt;
        return found->second;
    });
}

std::optional<ExplorationBatchView> get_active_exploration_batch(ExplorationBatchRegistry& registry) {
    // The id is copied out before the batches are entered, so the two accesses are not nested. The
    // batch may change or end in between, which is why its status is checked afterwards.
    const auto id = registry.active_batch_id.with([](auto& active) { return active; });
    if (!id) return std::nullopt;
    auto batch = lookup_exploration_batch(registry, *id);
    if (!batch || !is_active_batch_status(batch->status)) return std::nullopt;
    return batch;
}

void mark_batch_paused_by_user(ExplorationBatchRegistry& registry, RealtimeHub& hub, const std::string& batch_id) {
    auto copy = registry.batches.with([&](auto& batches) -> std::optional<ExplorationBatchView> {
        const auto found = batches.find(batch_id);
        // Cancellation is final here: a late pause neither revives the batch nor publishes
        // anything.
        if (found == batches.end() || found->second.status == "cancelled") return std::nullopt;
        auto& batch = found->second;
        batch.status = "paused";
        batch.pause_reason = "user";
        if (batch.current_item_id) {
            // The current item is kept only if it has a session and is running or blocked, so
            // there is something to resume. An item still "pending" when the pause arrives is let
            // go, and the batch then points at no item.
            const bool keeps_session = std::any_of(batch.items.begin(), batch.items.end(), [&](const auto& item) {
                return item.id == *batch.current_item_id && (item.status == "running" || item.status == "blocked") &&
                       item.session_id.has_value();
            });
            if (!keeps_session) batch.current_item_id.reset();
        }
        batch.updated_at = utc_now_text();
        return batch;
    });
    if (copy) publish_exploration_batch(hub, *copy);
}

void record_batch_item_result(ExplorationBatchRegistry& registry, RealtimeHub& hub, const std::string& batch_id,
                              const std::string& item_id, const std::string& status,
                              std::optional<std::string> failure_type, std::optional<std::string> message,
                              std::optional<std::int64_t> session_id, std::optional<LocalizedMessage> detail) {
    auto copy = registry.batches.with([&](auto& batches) -> std::optional<ExplorationBatchView> {
        const auto found = batches.find(batch_id);
        if (found == batches.end()) return std::nullopt;
        auto& batch = found->second;
        const auto item = std::find_if(batch.items.begin(), batch.items.end(),
                                       [&](const auto& candidate) { return candidate.id == item_id; });
        // An unknown item leaves the batch as it was, including its time stamp.
        if (item == batch.items.end()) return std::nullopt;
        const auto now = utc_now_text();
        item->status = status;
        // Failure type, message and detail are replaced even by empty values, which clears what an
        // earlier result left.
        item->failure_type = std::move(failure_type);
        item->message = std::move(message);
        item->detail_i18n = std::move(detail);
        // The session id is the exception: without a new one, the item keeps the session it
        // already had.
        if (session_id) item->session_id = session_id;
        item->finished_at = now;
        batch.updated_at = now;
        // Must come after the status change, or the published counters would still describe the
        // old status.
        recount_exploration_batch(batch);
        return batch;
    });
    if (copy) publish_exploration_batch(hub, *copy);
}

void complete_exploration_batch(ExplorationBatchRegistry& registry, RealtimeHub& hub, const std::string& batch_id) {
    auto copy = registry.batches.with([&](auto& batches) -> std::optional<ExplorationBatchView> {
        const auto found = batches.find(batch_id);
        if (found == batches.end() || found->second.status == "cancelled") return std::nullopt;
        auto& batch = found->second;
        recount_exploration_batch(batch);
        // Only failures decide the outcome, so a batch whose items were all skipped ends as
        // "succeeded". One failure beside three successes gives "failed" with a text that names
        // the count 1; one failure beside two skipped items has no success and gets the all-failed
        // text.
        if (batch.failed == 0) {
            batch.status = "succeeded";
            batch.error.reset();
        } else if (batch.succeeded == 0) {
            batch.status = "failed";
            batch.error = fixed_exploration_text("batchAllFailed").text;
        } else {
            batch.status = "failed";
            batch.error = batch_partially_failed_text(std::to_string(batch.failed)).text;
        }
        batch.current_item_id.reset();
        batch.pause_reason.reset();
        batch.updated_at = utc_now_text();
        return batch;
    });
    // For an unknown or cancelled batch the active id is left alone as well.
    if (!copy) return;
    registry.active_batch_id.with([](auto& active) { active.reset(); });
    publish_exploration_batch(hub, *copy);
}

std::string compact_batch_text(std::string_view text) {
    // White space is folded first, so line breaks and runs of spaces do not use up the limit.
    return text::truncate_with_ellipsis(text::fold_white_space(text), kCompactTextLimit);
}

}  // namespace qorva::exploration
