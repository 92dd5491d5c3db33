// The task of one direct write: starts the codex agent once for all targets
// with the direct-write MCP server configured, waits for it to end, be
// cancelled or run out of time, then settles the run, revokes its token and
// publishes it. The agent's results arrive only through the MCP tools.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/tasks.hpp"

namespace qorva {
struct AppState;
}

namespace qorva::direct_write {

inline constexpr std::chrono::seconds kAgentTimeLimit{14'400};
inline constexpr std::string_view kTokenVariable = "QORVA_DIRECT_WRITE_TOKEN";

// The five "-c" pairs that declare the "qorva_direct" MCP server at `url`.
std::vector<std::string> direct_write_mcp_server_args(std::string_view url);

// The whole task; never throws. The finishing step runs after every outcome.
void run_direct_write_agent(const AppState& state, const std::string& run_id, const std::string& token,
                            const CancellationToken& cancel);

}  // namespace qorva::direct_write
