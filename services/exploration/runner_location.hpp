// Where the runner and the Node that runs it are. This is the small lookup
// the runner sessions use until the agent tooling's runtime resolution (with
// its probe) takes its place: the runner root from QORVA_AGENT_QORVA_ROOT
// (and its sibling variables), else the newest version folder of
// "tools/agent-qorva"; the Node from QORVA_NODE_BIN, else the newest managed
// "tools/node/<version>/linux-x64/bin/node".
#pragma once

#include <filesystem>
#include <optional>

#include "services/exploration/runner_session.hpp"

namespace qorva {
struct AppConfig;
}

namespace qorva::exploration {

// "runner.js", "dist/runner.js" or "runner.ts" in the folder, the first that is a file.
std::optional<std::filesystem::path> find_runner_entry_script(const std::filesystem::path& root);
// Throws 502 "exploration.runnerUnavailable" when either is missing.
RunnerLaunch resolve_runner_launch(const AppConfig& config);

}  // namespace qorva::exploration
