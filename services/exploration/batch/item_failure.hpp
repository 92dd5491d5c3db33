// What a failed batch item means for its batch: a billing stop of the model
// provider pauses the batch for the user with the item "blocked"; any other
// failure fails the item and aborts the batch. Also the end of an item's
// live session, which the run loop and the item finish use too.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "services/exploration/live/views.hpp"

namespace qorva {
struct AppState;
}

namespace qorva::exploration {

class ExplorationBatchRegistry;

enum class BatchItemFailure { PausedForIntervention, Aborted };

// Never fails. A billing stop needs the item's session: without one a
// billing failure aborts the batch like any other.
BatchItemFailure fail_batch_item(ExplorationBatchRegistry& registry, const AppState& state, const std::string& batch_id,
                                 const std::string& item_id, std::optional<std::int64_t> session_id,
                                 std::optional<std::string> failure_type, std::string message,
                                 std::optional<LocalizedMessage> detail = std::nullopt);

// Cancels the live session when it is still this one and waits (30 s at
// most) for its task to end; a session no longer live is left alone.
void settle_batch_item_session(const AppState& state, std::int64_t session_id);

// Every "pending" or "blocked" item becomes "skipped" ("batch.aborted");
// the caller holds the batch record and recounts.
void skip_remaining_batch_items(ExplorationBatchView& batch, const std::string& reason);

}  // namespace qorva::exploration
