/*
 * Looks up the Node program first, because the entry script is searched for under the runner root
 * that lookup returns, and reports a failed lookup and a missing script as the same error.
 */
#include "services/exploration/runner/runner_location.hpp"

#include "core/error.hpp"
#include "services/tool_setup/manifest.hpp"
#include "services/tool_setup/node_runtime.hpp"

namespace qorva::exploration {

RunnerLaunch resolve_runner_launch(const AppConfig& config) {
    try {
        const auto runtime = resolve_node_runtime(config);
        const auto entry = find_runner_entry_script(runtime.runner_root);
        if (!entry) throw bad_gateway("exploration.runnerUnavailable");
        return {runtime.node_path, *entry, runtime.runner_root};
    } catch (const ToolFailure&) {
        throw bad_gateway("exploration.runnerUnavailable");
    }
}

}  // namespace qorva::exploration
