// The agent-loop context of a session, read back from the input of its
// agent-loop stage for the tools that judge or write documents.
#pragma once

#include <cstdint>

#include "services/exploration/agent_loop/context_record.hpp"

namespace qorva {
struct AppState;
}

namespace qorva::exploration {

// 409 "exploration.agentLoopMissing" (no live stage row),
// 409 "exploration.agentLoopContextMissing" (input NULL), 500 for an
// unreadable record (logged). The stage's status is not looked at.
AgentLoopTargetInput load_agent_loop_context(const AppState& state, std::int64_t session_id);

}  // namespace qorva::exploration
