// The agent loop's one call of the codex agent: the session's environment,
// the "qorva" MCP server with the run's bearer token (named, never written
// on the command line), the result schema, and a failed run as an ApiError.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.hpp"
#include "services/exploration/agent_codex/structured_codex.hpp"

namespace qorva::exploration {

inline constexpr std::string_view kAgentLoopTokenVariable = "QORVA_EXPLORATION_TOKEN";
inline constexpr std::chrono::seconds kAgentLoopTimeLimit{3600};

// The JSON Schema of the agent's final answer.
std::string_view agent_loop_output_schema();

struct AgentLoopCodexCall {
    std::string prompt;
    std::string mcp_url;
    std::string token;
    std::int64_t session_id = 0;
    CodexProgressSender progress;
    std::chrono::milliseconds time_limit = kAgentLoopTimeLimit;
    // The sign-in secrets of the plan, masked in the agent's history after the run.
    std::function<std::vector<std::string>()> secrets_to_mask;
};

struct AgentLoopCodexAnswer {
    bool cancelled = false;
    Json value;  // the answer; null when cancelled
    std::optional<std::string> thread_id;
};

StructuredCodexRequest agent_loop_codex_request(const agent::CodexLaunch& launch, const AgentLoopCodexCall& call,
                                                const CancellationToken& cancel);

// Throws model_billing_required_error, 502 "model.unreachable" or 502
// "exploration.codexFailed".
AgentLoopCodexAnswer run_agent_loop_codex(const agent::CodexLaunch& launch, const AgentLoopCodexCall& call,
                                          const CancellationToken& cancel);

}  // namespace qorva::exploration
