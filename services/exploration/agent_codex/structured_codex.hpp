// One run of the codex agent whose final answer follows a JSON schema: the
// prompt on standard input, the event stream narrated, the answer taken
// from the answer file (or the last agent message), and, for JSON, at most
// one repair run that resumes the agent's thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/json.hpp"
#include "services/exploration/agent_codex/codex_narration.hpp"

namespace qorva {
class CancellationToken;
}  // namespace qorva

namespace qorva::agent {
struct CodexLaunch;
}  // namespace qorva::agent

namespace qorva::exploration {

struct McpServerSpec {
    std::string name;
    std::string url;
    std::string bearer_token_env_var;
    std::uint64_t startup_timeout_sec = 0;
    std::uint64_t tool_timeout_sec = 0;
};

struct StructuredCodexRequest {
    std::vector<std::filesystem::path> images;
    std::optional<McpServerSpec> mcp_server;
    // Zero stands for the longest run any agent may take.
    std::chrono::milliseconds timeout{0};
    std::string reasoning_effort;
    std::map<std::string, std::string> env;
    CodexProgressSender progress;
    bool network_access = false;
    // Polled while the agent runs; once cancelled the whole group is ended.
    const CancellationToken* cancel = nullptr;
    // Masked in the agent's narration as it comes, and in its own history
    // once each run ends (agent::CodexJob).
    std::function<std::vector<std::string>()> secrets_to_mask;
};

struct StructuredCodexOutput {
    std::string text;
    std::optional<std::string> thread_id;
};

struct CodexRunFailure {
    std::string text;
    bool cancelled = false;
    // The provider refused for balance, quota or plan (the text may not say so).
    bool billing = false;
    // The agent floor's code for the failure, when it gave one.
    std::string code;
};

struct CodexJsonOutput {
    Json value;
    std::optional<std::string> thread_id;
};

std::variant<StructuredCodexOutput, CodexRunFailure> run_codex_structured(
    const agent::CodexLaunch& launch, const StructuredCodexRequest& request, std::string_view schema, std::string_view prompt,
    const std::optional<std::string>& resume_thread_id = std::nullopt);

std::variant<CodexJsonOutput, CodexRunFailure> run_codex_for_json(
    const agent::CodexLaunch& launch, const StructuredCodexRequest& request, std::string_view schema, std::string_view prompt,
    const std::optional<std::string>& resume_thread_id = std::nullopt);

void build_codex_mcp_server_args(std::vector<std::string>& command, const McpServerSpec& spec);

// The agent's last error message, else its standard error, else its exit
// code: redacted and cut to 600 characters.
std::string agent_failure_message(std::optional<int> exit_code, std::string_view stderr_text,
                                  const std::vector<std::string>& agent_errors);

}  // namespace qorva::exploration
