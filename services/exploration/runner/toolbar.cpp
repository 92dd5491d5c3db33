/*
 * Turns what the page's toolbar asks for into run commands, and the run's state into a script the
 * page can execute. Both directions travel as "observe" requests through the runner, but they fail
 * differently: reading an action lets errors reach the caller, while pushing a state swallows
 * them.
 */
#include "services/exploration/runner/toolbar.hpp"

#include "services/exploration/runner/runner_session.hpp"

namespace qorva::exploration {

// Accepts an object with an "action" text or a bare text, so "stop" and {"action":"stop"} give the
// same command. Null, other types and unknown names give no command.
std::optional<ExplorationRunCommand> toolbar_action_from_answer(const Json& answer) {
    std::optional<std::string> name;
    if (answer.is_object()) {
        const auto action = answer.find("action");
        if (action != answer.end() && action->is_string()) name = action->get<std::string>();
    } else if (answer.is_string()) {
        name = answer.get<std::string>();
    }
    if (!name) return std::nullopt;
    if (*name == "stop") return StopSessionCommand{};
    if (*name == "auto") return RunWorkflowCommand{};
    if (*name == "stopAuto") return StopAutoCommand{};
    if (*name == "explore") {
        bool recording = true;
        if (answer.is_object()) {
            const auto flag = answer.find("recording");
            // Only a real boolean false turns recording off; a missing flag or a value such as
            // "false" or 0 leaves it on.
            if (flag != answer.end() && flag->is_boolean() && !flag->get<bool>()) recording = false;
        }
        return SetRecordingCommand{recording};
    }
    return std::nullopt;
}

std::string toolbar_state_script(const std::optional<std::string>& status_text, bool recording, bool auto_running,
                                 bool waiting) {
    Json state = Json::object();
    state["auto"] = auto_running;
    state["recording"] = recording;
    state["statusText"] = status_text.value_or(std::string(kDefaultToolbarStatus));
    state["waiting"] = waiting;
    // The state is inserted as JSON text, which quotes and escapes the status for the script. The
    // leading check makes the script do nothing on a page that lacks the function.
    return "window.__qorvaSetToolbarState && window.__qorvaSetToolbarState(" + to_json_text(state) + ");";
}

std::optional<ExplorationRunCommand> take_toolbar_action(RunnerSession& runner) {
    // The script clears the action as it reads it, so an answer that maps to no command is not
    // seen again on the next call.
    const Json answer = runner.send("browser", "observe", Json{{"script", std::string(kTakeToolbarActionScript)}});
    return toolbar_action_from_answer(answer);
}

void push_toolbar_state(RunnerSession& runner, const std::optional<std::string>& status_text, bool recording,
                        bool auto_running, bool waiting) {
    try {
        runner.send("browser", "observe", Json{{"script", toolbar_state_script(status_text, recording, auto_running, waiting)}});
    } catch (const std::exception&) {
        // A page without the toolbar, or a failed exchange, changes nothing.
    }
}

}  // namespace qorva::exploration
