// The pause of a running agent as its session bridge carries it. A pause
// marks the bridge; every page action of the agent is then refused with 409
// "exploration.paused", and the first refusal halts the stage for the user
// (stage row and live view "paused"). Continuing clears the mark on the same
// bridge, so the agent that is still running acts again.
#pragma once

#include <cstdint>
#include <string_view>

namespace qorva {
struct AppState;
}

namespace qorva::exploration {

class BridgeRegistry;

// Sets the pause mark of the session's bridge; nothing without a bridge.
void mark_session_bridge_paused(const BridgeRegistry& registry, std::int64_t session_id);
// Whether the session has a bridge and it is marked paused.
bool session_bridge_paused(const BridgeRegistry& registry, std::int64_t session_id);
// The live stage of the session, when it is running, becomes "paused" on
// its row and in the live view; anything else is left as it is.
void halt_stage_at_pause(const AppState& state, std::int64_t session_id);
// Halts the stage and throws 409 "exploration.paused": the answer of every
// page action of a paused session.
[[noreturn]] void refuse_paused_action(const AppState& state, std::int64_t session_id);
// Continuing while the session's agent still runs (its bridge is live): the
// pause mark is cleared and a halted or waiting stage is running again, on
// its row and in the live view. False, with nothing changed, when no agent
// runs for the session. A continue request to the session's command loop
// would instead queue behind the running agent and start a second one.
bool continue_running_agent(const AppState& state, std::int64_t session_id);

}  // namespace qorva::exploration
