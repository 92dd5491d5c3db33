// The page toolbar's protocol: the server reads and clears the pending
// action in window.__qorvaToolbarAction and may hand the toolbar a state
// through window.__qorvaSetToolbarState, both through ("browser", "observe").
#pragma once

#include <optional>
#include <string>

#include "core/json.hpp"
#include "services/exploration/runs/run_handles.hpp"

namespace qorva::exploration {

class RunnerSession;

inline constexpr std::string_view kTakeToolbarActionScript =
    "(() => { const action = window.__qorvaToolbarAction || null; window.__qorvaToolbarAction = null; return action; })()";
inline constexpr std::string_view kDefaultToolbarStatus = "等待用户操作";

// The action the observe answer names: "stop", "auto", "stopAuto" or
// "explore" (recording false only for {"action":"explore","recording":false}).
std::optional<ExplorationRunCommand> toolbar_action_from_answer(const Json& answer);
// The set-state script around {"auto","recording","statusText","waiting"}.
std::string toolbar_state_script(const std::optional<std::string>& status_text, bool recording, bool auto_running,
                                 bool waiting);

// Reads and clears the page's pending action; throws the runner's ApiError.
std::optional<ExplorationRunCommand> take_toolbar_action(RunnerSession& runner);
// Hands the page a state; every failure is dropped.
void push_toolbar_state(RunnerSession& runner, const std::optional<std::string>& status_text, bool recording,
                        bool auto_running, bool waiting);
// Completes at once without touching the page: the toolbar keeps its own
// state until a manual recording ends (see push_toolbar_state).
inline void sync_toolbar_state(RunnerSession&, const std::optional<std::string>&, bool, bool, bool) {}

}  // namespace qorva::exploration
