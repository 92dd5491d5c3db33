// How a runner session is started: the agent tooling's Node runtime
// resolution (runner root, a Node program that passes the runner's probe)
// and the runner's entry script in that root.
#pragma once

#include "services/exploration/runner/runner_session.hpp"

namespace qorva {
struct AppConfig;
}

namespace qorva::exploration {

// Throws 502 "exploration.runnerUnavailable"; the lookup's own text is not kept.
RunnerLaunch resolve_runner_launch(const AppConfig& config);

}  // namespace qorva::exploration
