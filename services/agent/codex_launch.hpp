// What every run of the codex agent shares: where the program is, its home
// folder, the model provider it talks to, its MCP servers and its noise filter.
// A runner builds a process::Options and these functions append to it.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/file_config.hpp"
#include "os/child_process.hpp"
#include "services/llm/model_config.hpp"

namespace qorva {
struct AppConfig;
}

namespace qorva::agent {

inline constexpr std::string_view kCodexKeyVariable = "QORVA_MODEL_API_KEY";

// QORVA_CODEX_PATH when it names a file, else the managed install, else "codex".
std::filesystem::path resolve_codex_program(const AppConfig& config);
// "harness" below the data root, shared by every agent run.
std::filesystem::path codex_home_dir(const AppConfig& config);

struct CodexLaunch {
    std::filesystem::path program;
    std::filesystem::path working_dir;
    std::filesystem::path home_dir;
    ModelConfig model;
    AgentReasoningMode reasoning_mode = AgentReasoningMode::Medium;
};

CodexLaunch prepare_codex_launch(const AppConfig& config, const std::filesystem::path& working_dir, ModelConfig model);

// Sets (or replaces) one environment addition of the command.
void set_command_env(process::Options& command, std::string_view name, std::string_view value);

// Creates the folder and sets CODEX_HOME; throws 500 "internal.error" (logged).
void set_codex_home_env(process::Options& command, const std::filesystem::path& folder);
// The 17 provider arguments (the key is never among them); throws 400
// "model.modelRequired", "model.baseUrlRequired" or "model.apiKeyRequired".
std::vector<std::string> codex_model_provider_args(const ModelConfig& model);
// The arguments above plus the key in QORVA_MODEL_API_KEY; unchanged on error.
void configure_codex_model_provider(process::Options& command, const ModelConfig& model);

// A TOML basic string: backslash, double quote and control characters escaped.
std::string toml_quote(std::string_view text);
void push_codex_config_override(process::Options& command, std::string_view effort);
// Declares the code-graph server when ".codegraph/codegraph.db" exists in the project.
bool codegraph_mcp_server_args(process::Options& command, const std::filesystem::path& project);
// Declares the MCP server `name` at `url`: its tools approved, its bearer token
// read from the agent's environment variable `token_variable`.
void http_mcp_server_args(process::Options& command, std::string_view name, std::string_view url,
                          std::string_view token_variable);
void authoring_mcp_server_args(process::Options& command, std::string_view endpoint_url);

bool is_ignorable_codex_log_line(std::string_view line);

// Deletes "codex.pid" in the work folder and ends the agent groups this
// server started there; a process id read from a file is never signalled.
void kill_codex_process_tree(const std::filesystem::path& work_folder);

}  // namespace qorva::agent
