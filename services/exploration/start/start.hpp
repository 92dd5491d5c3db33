// Turning a start request for one outline node into a checked start plan.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/json.hpp"
#include "services/exploration/ir/records.hpp"
#include "services/exploration/start/mobile_device.hpp"
#include "services/exploration/start/scope.hpp"

namespace qorva {
struct AppState;
}

namespace qorva::exploration {

struct StartExplorationInput {
    std::int64_t product_id = 0;
    std::int64_t node_id = 0;
    std::optional<std::string> plan_id;
    std::optional<std::int64_t> document_id;
    std::optional<std::string> start_url;
    std::optional<std::string> generation_mode;
    std::optional<std::string> device_kind;
    std::optional<MobileDeviceInput> mobile;
    std::optional<std::string> exploration_notes;
    std::vector<std::int64_t> excluded_node_ids;
    bool overwrite_existing = false;
};

struct ExplorationStartPlan {
    std::int64_t product_id = 0;
    std::string product_name;
    std::string project_root;
    std::string document_language;
    std::int64_t document_id = 0;
    std::int64_t node_id = 0;
    std::string node_kind;
    std::string node_title;
    std::optional<std::string> node_summary;
    std::optional<std::string> node_markdown;
    std::string node_path;
    std::string directory_tree;
    std::vector<ScopeNode> scenarios;
    std::vector<ForbiddenTarget> forbidden_targets;
    std::string start_url;
    std::string generation_mode;
    std::string device_kind;
    std::optional<MobileDeviceInput> mobile_device;
    std::optional<std::string> exploration_notes;
    bool overwrite_existing = false;
};

// Reads the request record; throws JsonShapeError.
StartExplorationInput read_start_exploration_input(const RecordReader& reader);
// Reads storage, writes nothing; throws ApiError.
ExplorationStartPlan resolve_exploration_start(const AppState& state, const StartExplorationInput& input);
std::optional<std::string> non_blank_text(const std::optional<std::string>& text);

}  // namespace qorva::exploration
