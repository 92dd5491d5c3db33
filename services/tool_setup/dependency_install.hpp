// The install route's work: install a tool (the runner with its Node) and
// answer a fresh readiness report.
#pragma once

#include <optional>
#include <string_view>

#include "services/tool_setup/install_progress.hpp"
#include "services/tool_setup/readiness.hpp"

namespace qorva {

struct AppState;

// Throws the ApiError of install_tool (installer.hpp); 502 "dependency.installFailed"
// also when no Node program here passes the freshly installed runner's probe.
ReadinessReport install_dependency(const AppState& state, std::string_view key);
std::optional<InstallProgress> get_install_progress(const AppState& state, std::string_view key);

}  // namespace qorva
