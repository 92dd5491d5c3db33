// What an exploration of a node has learned: experience files (the final
// script, masked, with its gaps; the newest three per node) and one
// experience row per completed mission session.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "services/exploration/ir/records.hpp"
#include "services/exploration/start/mission.hpp"

namespace qorva {
struct AppState;
}

namespace qorva::exploration {

inline constexpr std::size_t kExperienceFilesKept = 3;

std::filesystem::path exploration_experience_dir(const std::filesystem::path& data_root, std::int64_t product_id,
                                                 std::int64_t node_id);
// "experience-*.yaml" files of the folder by path; none for a missing folder.
std::vector<std::filesystem::path> list_experience_files(const std::filesystem::path& folder);
// Fill values masked; knownGaps empty.
ExperienceRecord build_experience_record(const ExplorationIr& script, const ExperienceSource& source);
// Writes a new experience file and keeps the newest three. Throws ApiError
// (400 "exploration.experienceEmpty" for a script without scenarios).
std::filesystem::path save_exploration_experience_file(const std::filesystem::path& data_root, std::int64_t product_id,
                                                       std::int64_t node_id, std::int64_t session_id,
                                                       std::int64_t revision, const std::string& outcome,
                                                       const ExplorationIr& script,
                                                       const std::vector<std::string>& known_gaps);
std::vector<ExplorationGoal> retain_passed_goals(std::vector<ExplorationGoal> goals);
void push_unique_text(std::vector<std::string>& list, const std::string& text);
// Stores the passed goals of a completed mission session once; a session
// already recorded is left as it is. Throws ApiError.
void record_exploration_experience(const AppState& state, std::int64_t session_id);

}  // namespace qorva::exploration
