// Waiting for the exploration session of one batch item to end, without
// owning it: the user's cancel and pause requests and the live state are
// polled until one of them tells how the session ended.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "services/exploration/live/views.hpp"

namespace qorva {
struct AppState;
}

namespace qorva::exploration {

class ExplorationBatchRegistry;

struct BatchSessionCompleted {};
struct BatchSessionPaused {};
struct BatchSessionCancelled {};
struct BatchSessionFailed {
    std::string message;
    std::optional<std::string> code;
    std::optional<LocalizedMessage> detail;  // the session's lastErrorDetailI18n
};
using BatchItemSessionOutcome =
    std::variant<BatchSessionCompleted, BatchSessionPaused, BatchSessionCancelled, BatchSessionFailed>;

// One look at the live view (and, once the session has stopped, at the
// requests); none while the session works. `auto_run_attached` tells
// whether an automatic run still drives it.
std::optional<BatchItemSessionOutcome> judge_live_item_session(ExplorationBatchRegistry& registry,
                                                                 const std::string& batch_id, std::int64_t session_id,
                                                                 const ExplorationStateView& live,
                                                                 bool auto_run_attached);

// Polls every 500 ms until the session has an outcome; never fails. A server
// shut-down ends the wait as a pause, so the item keeps its session.
BatchItemSessionOutcome watch_batch_item_session(const AppState& state, ExplorationBatchRegistry& registry,
                                                 const std::string& batch_id, std::int64_t session_id);

}  // namespace qorva::exploration
