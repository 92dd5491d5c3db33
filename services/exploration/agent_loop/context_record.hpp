// What defines one agent-loop run, written by the loop into the input of the
// session's agent-loop stage and read back by the tools that judge or write
// documents (they share no memory with the loop).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/json.hpp"

namespace qorva::exploration {

struct AgentLoopScenarioTarget {
    std::int64_t id = 0;
    std::string title;
    std::string document_kind;  // "user", "developer", "operations"
    friend bool operator==(const AgentLoopScenarioTarget&, const AgentLoopScenarioTarget&) = default;
};

// The agent loop's context: what the run starts from, stored whole as the
// stage's input and read back by the loop's tools. An absent text is "".
struct AgentLoopTargetInput {
    std::int64_t product_id = 0;
    std::string product_name;
    std::string project_root;
    std::string document_language;
    std::int64_t document_id = 0;
    std::int64_t node_id = 0;
    std::string node_kind;
    std::string node_title;
    std::string node_summary;
    std::string node_markdown;
    std::string node_path;
    std::string directory_tree;
    std::string start_url;
    std::string device_kind;
    std::string exploration_notes;
    bool overwrite_existing = false;
    std::vector<AgentLoopScenarioTarget> scenarios;
    std::vector<AgentLoopScenarioTarget> forbidden_targets;
    std::vector<std::int64_t> allowed_node_ids;  // ascending, no repeats
    friend bool operator==(const AgentLoopTargetInput&, const AgentLoopTargetInput&) = default;
};

struct AgentLoopStageInput {
    AgentLoopTargetInput target;
    friend bool operator==(const AgentLoopStageInput&, const AgentLoopStageInput&) = default;
};

// The context with allowedNodeIds filled: the scenario ids and the node id,
// sorted, without repeats.
AgentLoopTargetInput build_agent_loop_target(AgentLoopTargetInput context);

Json agent_loop_scenario_target_to_json(const AgentLoopScenarioTarget& target);
Json agent_loop_target_to_json(const AgentLoopTargetInput& target);
// Compact {"target":{…}} with members in record order.
std::string serialize_agent_loop_stage_input(const AgentLoopStageInput& input);
// Every member required, no aliases, other members skipped. Throws
// JsonSyntaxError (also for anything but white space after the value) or JsonShapeError.
AgentLoopStageInput parse_agent_loop_stage_input(std::string_view text);

}  // namespace qorva::exploration
