// What the writing agent of a direct-write run reports through its tools:
// the target or scenario it starts, each node's saved chapter, and the end
// of its run.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "core/json.hpp"

namespace qorva {
struct AppState;
}  // namespace qorva

namespace qorva::direct_write {

struct ProgressToolInput {
    std::int64_t feature_id = 0;
    std::optional<std::string> scenario_title;
    std::optional<std::string> message;
};

struct SaveToolInput {
    std::int64_t feature_id = 0;
    std::int64_t node_id = 0;
    std::optional<std::string> scenario_title;
    std::string markdown;
};

// Saved bodies above this many bytes (after trimming) are refused.
inline constexpr std::size_t kMaxSavedMarkdownBytes = 1'000'000;

// Each returns the tool's JSON value or throws ApiError.
Json direct_write_progress_tool(const AppState& state, const std::string& run_id, const ProgressToolInput& input);
Json direct_write_save_tool(const AppState& state, const std::string& run_id, const SaveToolInput& input);
Json direct_write_finish_tool(const AppState& state, const std::string& run_id);

}  // namespace qorva::direct_write
