// The screenshot an agent asks for mid-exploration to cite in its chapter:
// an intent step, the stored picture as its evidence, and a token naming it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/json.hpp"
#include "services/exploration/bridge/bridge_inputs.hpp"

namespace qorva {
struct AppState;
}

namespace qorva::exploration {

struct CaptureTarget;

struct AgentScreenshotOutput {
    std::string token;  // "qorva-shot-<evidence asset id>"
    std::string path;   // the stored file
    std::optional<std::string> scenario_id;
    std::string page_url;
    std::string page_title;
};

AgentScreenshotOutput record_agent_screenshot(const AppState& state, const CaptureTarget& target, std::int64_t session_id,
                                              const BridgeScreenshotInput& input);
Json serialize_agent_screenshot_output(const AgentScreenshotOutput& output);

}  // namespace qorva::exploration
