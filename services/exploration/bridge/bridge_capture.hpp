// The observation side seen from a live session bridge: the capture target
// a bridge gives, and the operations that start from a session id.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

#include "services/exploration/bridge/agent_screenshot.hpp"
#include "services/exploration/bridge/bridge_access.hpp"
#include "services/exploration/bridge/bridge_inputs.hpp"
#include "services/exploration/bridge/bridge_screenshots.hpp"
#include "services/exploration/bridge/intent_verify.hpp"
#include "services/exploration/bridge/observation.hpp"
#include "services/exploration/bridge/resume_summary.hpp"

namespace qorva {
struct AppState;
}

namespace qorva::exploration {

struct SessionBridge;

// Holds the bridge, so its frame health outlives a removal from the registry.
CaptureTarget capture_target_of(std::shared_ptr<SessionBridge> bridge);

// The page or screen of the session's bridge, under its runner lock.
// 404 "exploration.bridgeMissing", 409 "exploration.headlessRestartRequired".
Observation observe_session(const AppState& state, std::int64_t session_id);
// The waiting-user picture of the session's bridge (404 "exploration.bridgeMissing").
StoredScreenshot capture_session_screenshot(const AppState& state, std::int64_t session_id, std::string_view label);
// The HTTP screenshot of the session's bridge: "shots/manual-<ms>.png".
std::string take_manual_screenshot(const AppState& state, std::int64_t session_id, bool full_page);
// The verdict, also applied to the results the session's live bridge remembers.
void verify_session_intent_step(const AppState& state, std::int64_t session_id, const VerifyInput& input);

// The agent's resume summary. A token known only from the stored rows has no
// bridge in this process to check against: the summary comes from stored
// records. Otherwise the access is checked and a live bridge's page is
// observed again.
ResumeOutput resume_for_agent(const AppState& state, const BridgeAccess& access);
// The agent's extra screenshot of its bridge, after the access check.
AgentScreenshotOutput take_agent_screenshot(const AppState& state, const BridgeAccess& access,
                                            const BridgeScreenshotInput& input);

}  // namespace qorva::exploration
