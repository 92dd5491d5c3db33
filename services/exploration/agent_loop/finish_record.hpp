// The agent's result of an agent-loop run: the finish tool's arguments and
// the agent's final answer, read and written by the same rules.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/json.hpp"

namespace qorva::exploration {

struct AgentLoopGap {
    std::string description;
    std::string reason;
    friend bool operator==(const AgentLoopGap&, const AgentLoopGap&) = default;
};

struct AgentLoopScenarioResult {
    std::string scenario_id;  // a target id in decimal, as sent (untrimmed)
    std::string title;
    std::string status;       // "succeeded", "partial", "removed", "skipped"
    std::string summary;
    std::vector<AgentLoopGap> gaps;
    friend bool operator==(const AgentLoopScenarioResult&, const AgentLoopScenarioResult&) = default;
};

struct AgentLoopFinishInput {
    std::string summary;
    std::vector<AgentLoopScenarioResult> scenarios;
    bool document_saved = false;
    std::vector<AgentLoopGap> remaining_gaps;
    friend bool operator==(const AgentLoopFinishInput&, const AgentLoopFinishInput&) = default;
};

// Missing members take their defaults; null is a wrong type; the scenario
// id also reads as "testCaseId" / "test_case_id" (two of them: duplicate).
// Throws JsonShapeError.
AgentLoopFinishInput read_agent_loop_finish_input(const Json& value);

Json agent_loop_gap_to_json(const AgentLoopGap& gap);
Json agent_loop_scenario_result_to_json(const AgentLoopScenarioResult& result);
Json agent_loop_scenario_results_to_json(const std::vector<AgentLoopScenarioResult>& results);
Json agent_loop_finish_input_to_json(const AgentLoopFinishInput& input);
std::string serialize_agent_loop_finish_input(const AgentLoopFinishInput& input);

// The finish tool's input schema: every member with its default, none required.
Json agent_loop_finish_input_schema();

}  // namespace qorva::exploration
