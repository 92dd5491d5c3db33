// The small operations the agent loop prepares a run with: the user's extra
// notes, the loop's own progress, the
// experience of the node (or its nearest relative) and the plan's shared
// cache as prompt texts, the scenario index and the experience record of a
// finished run.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "services/docs_store/outline.hpp"
#include "services/exploration/agent_loop/context_record.hpp"
#include "services/exploration/agent_loop/finish_record.hpp"
#include "services/exploration/start/cache.hpp"
#include "services/exploration/ir/records.hpp"
#include "services/exploration/live/progress.hpp"

namespace qorva {
struct AppState;
}

namespace qorva::exploration {

void append_exploration_notes(std::optional<std::string>& notes, std::string_view text);

StageProgress agent_loop_progress(StageStatus status, std::string message, std::optional<std::string> detail,
                                  std::chrono::steady_clock::time_point started);

// The node, its descendants breadth first (by sort order), then its ancestors nearest first.
std::vector<std::int64_t> experience_candidates(const std::vector<docs_store::OutlineNode>& nodes,
                                                std::int64_t node_id);
// The newest "experience-*.yaml" of the node's folder; none without one. Throws ApiError.
std::optional<std::string> latest_node_experience(const std::filesystem::path& data_root, std::int64_t product_id,
                                                  std::int64_t node_id);

// The first candidate's non-blank experience fitted to 20,000 bytes; empty
// when none is found or anything fails.
std::string previous_experience_section(const AppState& state, std::int64_t product_id, std::int64_t document_id,
                                        std::int64_t node_id);
// The plan's shared entries as prompt lines, "（无）" without any, and the
// failure text when the session or the entries cannot be read.
std::string render_shared_cache_section(const std::vector<PlanCacheEntry>& entries);
std::string shared_cache_section(const AppState& state, std::int64_t session_id);

std::map<std::string, AgentLoopScenarioTarget> index_scenario_targets(
    const std::vector<AgentLoopScenarioTarget>& targets);

ExplorationIr build_agent_loop_experience(const AgentLoopTargetInput& start,
                                          const std::vector<AgentLoopScenarioResult>& results);

}  // namespace qorva::exploration
