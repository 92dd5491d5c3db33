// Placing a finished or interrupted run's gaps on the outline nodes they
// belong to, and deciding which of them the environment caused.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string_view>

#include "services/exploration/ir/records.hpp"
#include "services/exploration/runs/run_state.hpp"
#include "services/exploration/runs/stage.hpp"

namespace qorva::exploration {

bool is_environment_limitation(std::string_view text);
bool scenario_is_limited(const ScenarioRecord& scenario);

// A run that succeeded (or partly) replaces the gaps of the nodes it
// covered; any other outcome only adds. Throws the first ApiError of the
// node gap files.
void record_run_node_gaps(const std::filesystem::path& data_root, std::int64_t product_id, std::int64_t start_node_id,
                          std::int64_t session_id, const ExplorationIr& script, const StageOutput& run_state,
                          StageStatus outcome);

}  // namespace qorva::exploration
