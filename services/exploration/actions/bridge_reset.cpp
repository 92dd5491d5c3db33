/*
 * Puts the live page or app back at its starting point and replays the setup steps.
 * reset_agent_session adds the access and address checks for the agent, then hands over to
 * reset_bridge_session, which holds the runner's lock from the first command to the toolbar
 * update. On the web a browser is launched and sent to the address; on mobile the app is opened
 * instead. replay_setup_step then records, performs, observes and completes one step at a time,
 * and a failing step ends the reset.
 */
#include "services/exploration/actions/bridge_reset.hpp"

#include "browser/chrome.hpp"
#include "core/app_state.hpp"
#include "core/error.hpp"
#include "services/exploration/actions/action_dispatch.hpp"
#include "services/exploration/live/bridge_registry.hpp"
#include "services/exploration/bridge/bridge_screenshots.hpp"
#include "services/exploration/bridge/intent_steps.hpp"
#include "services/exploration/actions/navigation_target.hpp"
#include "services/exploration/bridge/observation.hpp"
#include "services/exploration/runner/runner_session.hpp"
#include "services/exploration/live/state.hpp"
#include "services/exploration/runner/toolbar.hpp"

namespace qorva::exploration {
namespace {

// True for an empty text too, so a start address of spaces alone counts as having none.
bool blank(const std::string& text) { return text.find_first_not_of(" \t\r\n\f\v") == std::string::npos; }

// The step is stored as pending before the runner acts and completed afterwards whether it worked
// or not, so a failed setup step stays visible with its error text. The caller holds the runner's
// lock.
void replay_setup_step(const AppState& state, std::int64_t session_id, SessionBridge& bridge, RunnerSession& runner,
                       const IrStep& step, std::size_t position, const std::string& scenario_id) {
    const bool mobile = bridge.device == BridgeDevice::Mobile;
    validate_intent_text(step.description);
    const std::int64_t node_id = load_action_step_node(state, session_id);
    IntentStepInput input;
    input.intent = step.description;
    input.step_kind = std::string(to_text(step.action));
    input.ir_scenario_id = scenario_id;
    input.expected_outcome = step.expected;
    // `position` counts from 0: the first setup step of scenario "login" gets "setup-login-0". The
    // position keeps two identical steps of one scenario apart.
    input.request_id = "setup-" + scenario_id + "-" + std::to_string(position);
    input.metadata = Json{{"role", "setup"}, {"pending", true}};
    input.session_id = session_id;
    input.node_id = node_id;
    const std::int64_t step_id = record_intent_step(state, input);

    // After the dispatch either `result` or `failure` is set. The error is held back here because
    // the page and the step's completion still have to be stored.
    std::optional<Json> result;
    std::optional<ApiError> failure;
    try {
        result = dispatch_bridge_action(bridge, runner, to_text(step.action), step.locator, step.value, step.expected);
    } catch (const ApiError& error) {
        failure = error;
    }
    // The page is captured after a failed step as well, as it shows where the setup got stuck.
    std::optional<Json> after;
    try {
        after = serialize_observation(capture_web_observation(runner, bridge.start_address, mobile));
    } catch (const ApiError&) {
        // the step is completed without a page
    }

    IntentStepCompletion completion;
    completion.step_id = step_id;
    completion.assertion_status = failure ? "inconclusive" : "not_evaluated";
    if (failure) completion.result_text = failure->message();
    else if (result && result->is_string()) completion.result_text = result->get<std::string>();
    completion.after_page = std::move(after);
    completion.metadata = Json{{"role", "setup"},
                               {"deliveryStatus", failure ? "uncertain" : "applied"},
                               {"assertionStatus", failure ? "inconclusive" : "not_evaluated"},
                               {"verified", false},
                               {"pending", false}};
    complete_intent_step(state, completion);
    // Thrown only now that the step is completed; thrown earlier, the step would stay marked as
    // pending. The detail carries the code of the original error.
    if (failure) throw conflict_with_detail("exploration.setupFailed", failure->code());
}

}  // namespace

void rebuild_runner_if_unhealthy(SharedRunner& runner) {
    if (!runner.session) throw bad_gateway("exploration.runnerUnavailable");
    if (runner.session->healthy()) return;
    runner.session->restart();
}

void reset_bridge_session(const AppState& state, std::int64_t session_id, const std::string& base_url,
                          const std::vector<IrStep>& setup, const std::string& scenario_id) {
    const auto bridge = get_session_bridge(exploration_service(state).bridges(), session_id);
    std::string target = bridge->start_address;
    if (blank(target)) {
        // Without a start address the caller's address is opened instead: it
        // passes the rule of every "navigate" (no scripts, data or local
        // files), whichever way in the reset came.
        check_navigation_target(target, "navigate", base_url);
        target = base_url;
    }
    if (!bridge->runner) throw bad_gateway("exploration.runnerUnavailable");
    // Held until the function returns, so no other user of this lock can put a command between the
    // launch, the navigation and the setup steps.
    std::lock_guard lock(bridge->runner->mutex);
    const bool mobile = bridge->device == BridgeDevice::Mobile;
    if (mobile) {
        if (!bridge->runner->session) throw bad_gateway("exploration.runnerUnavailable");
        RunnerSession& runner = *bridge->runner->session;
        runner.send("mobile", "apps.open", Json{{"timeoutMs", 30000}});
        // A start address without a URL scheme is not opened on mobile; opening the app is then
        // the whole way back.
        if (has_url_scheme(target)) runner.send("mobile", "apps.openUrl", Json{{"url", target}, {"timeoutMs", 30000}});
    } else {
        rebuild_runner_if_unhealthy(*bridge->runner);
        RunnerSession& runner = *bridge->runner->session;
        // For a headless session the running browser is closed once, at the first reset that gets
        // this far; later resets go straight to the launch.
        if (bridge->launch_headless && !bridge->headless_relaunched.load()) {
            try {
                runner.send("browser", "close", Json::object());
            } catch (const ApiError&) {
                // the launch below replaces whatever is left
            }
        }
        const auto browser = find_chrome(system_chrome_search(state.config.get()));
        if (!browser || browser->empty()) throw bad_request("exploration.chromeUnavailable");
        runner.send("browser", "launch",
                    Json{{"browserExecutable", browser->string()}, {"incognito", true}, {"headless", bridge->launch_headless}});
        // Set after the launch has succeeded, so a reset whose launch failed closes the browser
        // again next time.
        if (bridge->launch_headless) bridge->headless_relaunched.exchange(true);
        runner.send("browser", "navigate", Json{{"url", target}});
    }
    RunnerSession& runner = *bridge->runner->session;
    for (std::size_t i = 0; i < setup.size(); ++i) replay_setup_step(state, session_id, *bridge, runner, setup[i], i, scenario_id);
    // Reached when the setup steps have all passed, since a failing one throws out of the loop
    // above.
    if (!mobile) sync_toolbar_state(runner, std::nullopt, false, true, false);
}

}  // namespace qorva::exploration

namespace qorva::exploration {

void reset_agent_session(const AppState& state, const BridgeAccess& access, const std::string& base_url,
                         const std::vector<IrStep>& setup, const std::string& scenario_id) {
    auto& bridges = exploration_service(state).bridges();
    authorize_bridge_request(bridges, access);
    const auto bridge = get_session_bridge(bridges, access.session_id);
    // The caller's address is checked even when the bridge has a start address and the reset will
    // go there instead.
    check_navigation_target(bridge->start_address, "navigate", base_url);
    reset_bridge_session(state, access.session_id, base_url, setup, scenario_id);
}

}  // namespace qorva::exploration
