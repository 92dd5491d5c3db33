// The agent's result of an agent-loop run checked against the run's scope
// and the server's own records, and stored as the stage's output. The same
// validation reads the agent's final answer.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/json.hpp"
#include "services/exploration/agent_loop/context_record.hpp"
#include "services/exploration/agent_loop/finish_record.hpp"

namespace qorva {
struct AppState;
}

namespace qorva::exploration {

struct AgentLoopRemoval {
    std::string reason;
    std::int64_t node_id = 0;
    friend bool operator==(const AgentLoopRemoval&, const AgentLoopRemoval&) = default;
};

struct ValidatedAgentLoopResult {
    AgentLoopFinishInput result;  // scenarios sorted by numeric id for storing
    std::vector<std::int64_t> completed_node_ids;
    std::vector<std::int64_t> removed_node_ids;
    std::vector<AgentLoopRemoval> removals;
};

struct AgentLoopFinishOutput {
    bool accepted = true;
    std::vector<std::int64_t> completed_node_ids;
    std::vector<std::int64_t> removed_node_ids;
};

Json agent_loop_finish_output_to_json(const AgentLoopFinishOutput& output);

// A live step of the session that carries the scenario id. Throws ApiError.
bool scenario_has_evidence(const AppState& state, std::int64_t session_id, std::int64_t target_id);

// The first failed check as an ApiError (400 codes, "product.notFound", 500).
ValidatedAgentLoopResult validate_agent_loop_result(const AppState& state, std::int64_t session_id,
                                                    const AgentLoopTargetInput& context, AgentLoopFinishInput result);

// Only while the stage runs (a succeeded stage answers empty lists, unchecked).
AgentLoopFinishOutput finish_agent_loop(const AppState& state, std::int64_t session_id, const AgentLoopFinishInput& result);

}  // namespace qorva::exploration
