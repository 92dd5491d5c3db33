// The agent's page action, whichever way in it came (the HTTP act route or
// the MCP act tool): one function runs the checks in one order, so both ways
// refuse the same call with the same answer, and a refused call leaves
// nothing behind (no ledger row, no step, no permit taken).
#pragma once

#include <string_view>

#include "services/exploration/actions/action_records.hpp"
#include "services/exploration/bridge/bridge_access.hpp"
#include "services/exploration/bridge/bridge_inputs.hpp"

namespace qorva {
struct AppState;
}

namespace qorva::exploration {

struct SessionBridge;

// 400 "exploration.actionUnsupported" for a script step ("function" is not
// a page action), then the intent text's own check.
void check_page_action(const ActRequest& request);
// 400 "exploration.requestIdRequired" for an empty or blank request id.
void check_request_id(std::string_view request_id);
// 409 "exploration.paused" (halting the stage) while the bridge is paused.
void check_bridge_not_paused(const AppState& state, std::int64_t session_id, const SessionBridge& bridge);

// The caller's access (peer, live bridge, token), the action and its request
// id, the bridge's frame health, its pause, the navigation target, then the
// action permit (409 "exploration.actionBusy" while another action runs);
// only then is the action carried out. Throws ApiError.
ActOutput act_on_bridge(const AppState& state, const BridgeAccess& access, const BridgeActInput& input);

}  // namespace qorva::exploration
