/*
 * Fetches the session's agent-loop stage and parses its stored input into the target, with a
 * missing row or input reported as a conflict and a parse failure as an internal error.
 */
#include "services/exploration/agent_loop/context_load.hpp"

#include "core/error.hpp"
#include "services/exploration/runs/stage_repository.hpp"

namespace qorva::exploration {

AgentLoopTargetInput load_agent_loop_context(const AppState& state, std::int64_t session_id) {
    const auto stage = load_stage(state, session_id, ExplorationStage::AgentLoop);
    if (!stage) throw conflict("exploration.agentLoopMissing");
    if (!stage->input_json) throw conflict("exploration.agentLoopContextMissing");
    // Both checks above must stay first, since this dereferences the optional input.
    try {
        return parse_agent_loop_stage_input(*stage->input_json).target;
    } catch (const std::exception& fault) {
        // The reader's text goes to the log only.
        throw internal_error_from(std::string("单会话探索上下文无法解析：") + fault.what());
    }
}

}  // namespace qorva::exploration
