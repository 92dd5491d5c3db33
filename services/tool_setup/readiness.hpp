// The readiness report: is a model configured, and are the agent, the runner
// with its Node, the browser and the mobile toolchains present and current.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "realtime/localized_message.hpp"

namespace qorva {

struct AppConfig;
struct AppState;
struct ResolvedNodeRuntime;

struct DependencyStatus {
    std::string key;
    std::string name;
    bool required = false;
    bool available = false;
    bool outdated = false;
    bool install_recommended = false;
    bool unsupported = false;
    std::string detail;
    std::optional<std::string> version;
    std::optional<std::string> path;
    std::string remediation;
    // The detail and the remediation by code and values, so the interface can
    // word them in its own language; the texts above stay the server's.
    LocalizedMessage detail_i18n;
    LocalizedMessage remediation_i18n;
};

Json to_json(const DependencyStatus& status);

struct ReadinessReport {
    bool ready = false;
    bool model_configured = false;
    std::vector<DependencyStatus> dependencies;
};

Json to_json(const ReadinessReport& report);

DependencyStatus agent_runner_status(const AppConfig& config, const ResolvedNodeRuntime* runtime);
// "macos" checks xcrun; any other system is unsupported.
DependencyStatus ios_simulator_status(std::string_view os_name);

struct LatestToolVersions {
    std::optional<std::string> codex;
    std::optional<std::string> chrome;
    std::optional<std::string> runner;
};
void mark_outdated_dependencies(std::vector<DependencyStatus>& dependencies, const LatestToolVersions& latest);

// Throws ApiError 500 only when the model configurations cannot be read.
ReadinessReport get_readiness(const AppState& state);

}  // namespace qorva
