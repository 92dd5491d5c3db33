/*
 * Connects operations named by session id to that session's live bridge. Most of them look the
 * bridge up, turn it into a capture target and hand that to the capture code, while observing a
 * page works on the runner directly under its mutex. A verdict on an earlier step is also written
 * into the results the bridge remembers. The two agent entry points at the end add the access
 * check.
 */
#include "services/exploration/bridge/bridge_capture.hpp"

#include <mutex>

#include "core/error.hpp"
#include "services/exploration/live/bridge_registry.hpp"
#include "services/exploration/runner/runner_session.hpp"
#include "services/exploration/live/state.hpp"
#include "services/exploration/runner/toolbar.hpp"

namespace qorva::exploration {
namespace {

constexpr const char* kPausedToolbarText = "探索已暂停，请在页面中继续或回到工作台继续";

// Callers use the result without a null test, so they rely on get_session_bridge to deliver a
// bridge or throw.
std::shared_ptr<SessionBridge> bridge_of(const AppState& state, std::int64_t session_id) {
    return get_session_bridge(exploration_service(state).bridges(), session_id);
}

// Every remembered result of this sequence takes the verdict.
void update_remembered_results(SessionBridge& bridge, std::int64_t sequence, const std::string& assertion,
                               const std::optional<std::string>& decision) {
    // Held over the whole loop, because the remembered texts are rewritten in place.
    std::lock_guard lock(bridge.completed_mutex);
    for (auto& [request_id, text] : bridge.completed_actions) {
        Json output;
        try {
            output = parse_json_strict(text);
        } catch (const std::exception&) {
            // A text that does not parse stays as it is, and the remaining results are still
            // updated.
            continue;
        }
        if (!output.is_object() || !output.contains("sequence") || output["sequence"] != Json(sequence)) continue;
        output["assertionStatus"] = assertion;
        // Without a new decision, one already in the result stays.
        if (decision) output["scenarioDecision"] = *decision;
        text = to_json_text(output);
    }
}

}  // namespace

// Both callbacks hold the shared pointer, which keeps the bridge alive as long as the target.
// Whether a restart is needed is asked anew at each call, not fixed when the target is made.
CaptureTarget capture_target_of(std::shared_ptr<SessionBridge> bridge) {
    CaptureTarget target;
    target.runner = bridge->runner;
    target.mobile = bridge->device == BridgeDevice::Mobile;
    target.start_address = bridge->start_address;
    target.restart_required = [bridge] { return bridge_requires_restart(*bridge); };
    target.record_frame_timeout = [bridge] { record_frame_timeout(*bridge); };
    return target;
}

Observation observe_session(const AppState& state, std::int64_t session_id) {
    const auto bridge = bridge_of(state, session_id);
    // Comes before the runner tests, so a bridge that needs a restart reports that rather than the
    // general "unavailable" error.
    if (bridge_requires_restart(*bridge)) throw headless_restart_required_error();
    if (!bridge->runner) throw bad_gateway("exploration.runnerUnavailable");
    // Taken before the session pointer is read and kept until the toolbar is synced, so the
    // session is tested and used under one lock.
    std::lock_guard lock(bridge->runner->mutex);
    if (!bridge->runner->session) throw bad_gateway("exploration.runnerUnavailable");
    RunnerSession& runner = *bridge->runner->session;
    const bool mobile = bridge->device == BridgeDevice::Mobile;
    Observation observation = capture_web_observation(runner, bridge->start_address, mobile);
    // The toolbar is synced only for non-mobile devices; its text is passed while paused and left
    // empty otherwise.
    if (!mobile) {
        const bool paused = bridge->paused.load();
        sync_toolbar_state(runner, paused ? std::optional<std::string>(kPausedToolbarText) : std::nullopt, false, true,
                           paused);
    }
    return observation;
}

StoredScreenshot capture_session_screenshot(const AppState& state, std::int64_t session_id, std::string_view label) {
    return capture_session_screenshot(state, capture_target_of(bridge_of(state, session_id)), session_id, label);
}

std::string take_manual_screenshot(const AppState& state, std::int64_t session_id, bool full_page) {
    return take_manual_screenshot(state, capture_target_of(bridge_of(state, session_id)), session_id, full_page);
}

void verify_session_intent_step(const AppState& state, std::int64_t session_id, const VerifyInput& input) {
    verify_intent_step(state, session_id, input,
                       [&](std::int64_t sequence, const std::string& assertion, const std::optional<std::string>& decision) {
                           // Uses find, not bridge_of, because a verdict can arrive when the
                           // session has no live bridge; there are then no remembered results to
                           // update.
                           const auto bridge = exploration_service(state).bridges().find(session_id);
                           if (bridge) update_remembered_results(*bridge, sequence, assertion, decision);
                       });
}

}  // namespace qorva::exploration

namespace qorva::exploration {

ResumeOutput resume_for_agent(const AppState& state, const BridgeAccess& access) {
    // A caller matched by stored token gets the summary without a capture target, and the bridge
    // registry is not consulted.
    if (access.stored_token_match) return build_resume_summary(state, access.session_id, false, nullptr);
    authorize_bridge_request(exploration_service(state).bridges(), access);
    const auto bridge = exploration_service(state).bridges().find(access.session_id);
    // The bridge can disappear between the check and this lookup; the summary is then built
    // without a capture target.
    if (!bridge) return build_resume_summary(state, access.session_id, true, nullptr);
    const CaptureTarget target = capture_target_of(bridge);
    // The target is a local object, so the pointer is valid only during this call.
    return build_resume_summary(state, access.session_id, true, &target);
}

AgentScreenshotOutput take_agent_screenshot(const AppState& state, const BridgeAccess& access,
                                            const BridgeScreenshotInput& input) {
    // Runs before the lookup, so a refused caller gets the access errors and no step or picture is
    // made.
    authorize_bridge_request(exploration_service(state).bridges(), access);
    const auto bridge = bridge_of(state, access.session_id);
    return record_agent_screenshot(state, capture_target_of(bridge), access.session_id, input);
}

}  // namespace qorva::exploration
