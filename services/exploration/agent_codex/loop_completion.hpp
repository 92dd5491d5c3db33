// What an accepted agent-loop answer commits: outline scenarios the real
// interface lacks marked removed (with a feature whose scenarios all went),
// the gaps filed per node, the node's experience, the stage completed and
// the live view finished.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "services/docs_store/outline.hpp"
#include "services/exploration/agent_loop/context_record.hpp"
#include "services/exploration/agent_loop/finish.hpp"

namespace qorva {
class ApiError;
struct AppState;
struct ExplorationStateView;
}  // namespace qorva

namespace qorva::exploration {

// Changes the nodes in place; true when a removal named a node of the outline.
// A feature left with removed scenarios only is marked too, its note in the
// product's document language.
bool apply_outline_removals(std::vector<docs_store::OutlineNode>& nodes, const std::vector<AgentLoopRemoval>& removals,
                            std::string_view document_languages);
void mark_outline_node_removed(docs_store::OutlineNode& node, std::string_view reason);

// The gaps of an answer as the user reads them: "description：reason" (": "
// in an English product), or whichever of the two is not blank; the
// scenarios' gaps first, each text once (an agent often names one obstacle
// for every scenario it blocked).
std::vector<std::string> agent_loop_gap_texts(const AgentLoopFinishInput& answer, std::string_view document_languages);

// An answer the checks refused (`refusal`) is kept for the user: stored as
// the stage's output, its summary as the view's context note and its gaps as
// the view's remaining gaps, which the failure is published with. Never fails.
void keep_refused_agent_loop_answer(const AppState& state, ExplorationStateView& working, const AgentLoopTargetInput& start,
                                    std::int64_t session_id, const AgentLoopFinishInput& answer, const ApiError& refusal);

// A refused answer that ends the run: its gaps are added to the gaps of the
// nodes they name (the target's own nodes only), and when the agent itself
// said it saved no document, the failure carries the agent's account as its
// reason ("Sign-in was refused: …") while the code stays. Returns the error
// to end the run with; never fails otherwise.
ApiError fail_refused_agent_loop_answer(const AppState& state, const AgentLoopTargetInput& start,
                                        std::int64_t session_id, const AgentLoopFinishInput& answer,
                                        const ApiError& refusal);

// Throws ApiError; steps already done stay done.
void complete_agent_loop(const AppState& state, ExplorationStateView& working, const AgentLoopTargetInput& start,
                         std::int64_t session_id, const ValidatedAgentLoopResult& checked,
                         std::chrono::steady_clock::time_point started);

}  // namespace qorva::exploration
