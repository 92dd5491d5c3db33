// The mission of one exploration: its objective and ordered goals, kept as
// JSON in the session row and in the live state.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"

namespace qorva::exploration {

struct ExplorationGoal {
    std::string id;
    std::int64_t ordinal = 0;
    std::optional<std::string> retry_of;
    std::string title;
    std::string intent;
    std::vector<std::string> acceptance_criteria;
    std::string status;
    std::int64_t attempt = 0;
    std::optional<std::string> started_at;
    std::optional<std::string> finished_at;
    friend bool operator==(const ExplorationGoal&, const ExplorationGoal&) = default;
};

struct ExplorationMission {
    std::string id;
    std::int64_t product_id = 0;
    std::int64_t document_id = 0;
    std::int64_t node_id = 0;
    std::string node_kind;
    std::string objective;
    std::string start_url;
    std::optional<std::string> codex_thread_id;
    std::string status;
    std::vector<ExplorationGoal> goals;
    std::optional<std::string> current_goal_id;
    std::string created_at;
    std::optional<std::string> finished_at;
    friend bool operator==(const ExplorationMission&, const ExplorationMission&) = default;
};

// Exactly one JSON value; unknown members skipped, repeated and missing
// required members refused. Throws JsonSyntaxError or JsonShapeError.
ExplorationMission deserialize_exploration_mission(std::string_view text);
ExplorationGoal deserialize_exploration_goal(const Json& value, const std::string& path = {});
// Compact, every member in declared order, absent optional texts as null.
std::string serialize_exploration_mission(const ExplorationMission& mission);
Json exploration_goal_to_json(const ExplorationGoal& goal);
Json exploration_mission_to_json(const ExplorationMission& mission);

}  // namespace qorva::exploration
