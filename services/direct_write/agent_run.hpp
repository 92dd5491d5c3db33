// The task of one direct write: starts the codex agent once for all targets
// with the direct-write MCP server configured, waits for it to end, be
// cancelled or run out of time, then settles the run, revokes its token and
// publishes it. The agent's results arrive only through the MCP tools.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>

#include "os/child_process.hpp"
#include "core/tasks.hpp"

namespace qorva {
struct AppState;
}

namespace qorva::direct_write {

inline constexpr std::chrono::seconds kAgentTimeLimit{14'400};
// Kept of each output stream; the rest is read and dropped.
inline constexpr std::size_t kAgentStreamKeep = 2'097'152;
inline constexpr std::string_view kTokenVariable = "QORVA_DIRECT_WRITE_TOKEN";

// The five "-c" pairs that declare the "qorva_direct" MCP server at `url`.
void direct_write_mcp_server_args(process::Options& command, std::string_view url);

// The whole task; never throws. The finishing step runs after every outcome.
void run_direct_write_agent(const AppState& state, const std::string& run_id, const std::string& token,
                            const CancellationToken& cancel);

}  // namespace qorva::direct_write
