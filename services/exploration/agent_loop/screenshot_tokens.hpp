// The screenshots of a session that a chapter may still cite, each under its
// token "qorva-shot-<evidence id>", and the cited tokens turned into the
// images copied beside the chapter. Only files still on disk count.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "services/chapters/context/chapter_context.hpp"
#include "services/exploration/bridge/agent_screenshot.hpp"

namespace qorva {
struct AppState;
}

namespace qorva::exploration {

// Ordered by evidence id. 404 "exploration.notFound" without a live session row.
std::vector<AgentScreenshotOutput> list_agent_screenshots(const AppState& state, std::int64_t session_id);

// One image per cited token, in citing order (repeats included); 400
// "exploration.agentLoopScreenshotInvalid" for the first token not listed.
std::vector<chapters::ChapterImage> resolve_screenshot_tokens(const std::vector<AgentScreenshotOutput>& listed,
                                                              const std::vector<std::string>& tokens);

}  // namespace qorva::exploration
