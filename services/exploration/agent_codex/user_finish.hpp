// The user's finish of the live exploration: the run stopped when one is
// still going, the browser recording stopped, the node's chapter written
// from it as a draft, and the session left "completed" (or, when the draft
// fails, "cancelled" and finishable again).
#pragma once

#include <chrono>

#include "services/exploration/live/views.hpp"

namespace qorva {
struct AppState;
class ApiError;
}  // namespace qorva

namespace qorva::exploration {

inline constexpr std::chrono::seconds kFinishStopWait{30};

// The final view, or ApiError: 409 "exploration.busy", "exploration.autoRunning",
// "exploration.notReady", "exploration.noRecording"; 502 "exploration.stopTimeout";
// 400 "exploration.draftFailed" and the chapter generation's own.
ExplorationStateView finish_exploration_and_draft_chapter(const AppState& state,
                                                          std::chrono::milliseconds stop_wait = kFinishStopWait);

// The live view shows the failed draft and stays finishable; never fails.
void record_draft_failure_state(const AppState& state, const ApiError& error);

}  // namespace qorva::exploration
