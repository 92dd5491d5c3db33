// A manual recording inside a browser session: the user works the page by
// hand, the recorder script queues each action, and every 700 ms the queue
// is drained into numbered events, session steps and screenshot frames.
#pragma once

#include <string>

#include "services/exploration/live/views.hpp"
#include "core/tasks.hpp"
#include "services/exploration/runs/run_handles.hpp"
#include "services/exploration/start/start.hpp"

namespace qorva {
struct AppState;
}

namespace qorva::exploration {

class RunnerSession;

// "recording-<node id>-<epoch ms>-<process counter>".
std::string next_recording_id(std::int64_t node_id);

// Runs until the user leaves the recording, stops or terminates the session,
// or the run is cancelled; throws the first ApiError. The caller holds the
// runner for the whole run.
void run_manual_recording(const AppState& state, const ExplorationStartPlan& plan, ExplorationStateView& view,
                          RunnerSession& runner, const CancellationToken& token, CommandReceiver& commands);

}  // namespace qorva::exploration
