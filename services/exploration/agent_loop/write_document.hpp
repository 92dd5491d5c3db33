// The chapter an agent-loop agent hands in for one outline node: checked
// against the run's allowed nodes, its cited screenshots copied beside the
// chapter, saved as a pending draft the chapter names, and applied at once
// when the run overwrites existing chapters.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/json.hpp"

namespace qorva {
struct AppState;
}

namespace qorva::exploration {

// {"nodeId","draftId","applied","screenshotCount"}. Throws ApiError.
Json write_agent_loop_document(const AppState& state, std::int64_t session_id, std::int64_t node_id,
                               const std::string& markdown, const std::vector<std::string>& used_screenshots);

}  // namespace qorva::exploration
