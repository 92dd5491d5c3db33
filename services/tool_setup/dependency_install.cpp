/*
 * Installs one tool on request and answers a fresh readiness report, with extra work when the tool
 * is the runner. The runner also needs a Node that passes its probe, so the existing candidates
 * are tried first and a managed Node is installed only when they fail. Old runner versions go
 * last, once such a Node is found.
 */
#include "services/tool_setup/dependency_install.hpp"

#include "core/app_state.hpp"
#include "core/error.hpp"
#include "core/log.hpp"
#include "core/text.hpp"
#include "services/tool_setup/installer.hpp"
#include "services/tool_setup/manifest.hpp"
#include "services/tool_setup/node_runtime.hpp"
#include "services/tool_setup/unpack.hpp"

namespace qorva {
namespace fs = std::filesystem;

namespace {

// Turns the probe's ToolFailure into a plain no; other exceptions go on to the caller.
bool passes_probe(const fs::path& node, const fs::path& runner_root) {
    try {
        probe_runner_runtime(node, runner_root);
        return true;
    } catch (const ToolFailure&) {
        return false;
    }
}

// A compatible Node for the freshly installed runner: one already here, else the managed one installed now.
bool ensure_runner_node(const AppState& state, const fs::path& runner_root, std::string_view key) {
    for (const auto& candidate : node_candidates(*state.config)) {
        if (passes_probe(candidate.path, runner_root)) return true;
        // A Node named through the environment is final: when it fails the probe, neither later
        // candidates nor a managed install are tried.
        if (candidate.source == "env") return false;
    }
    // The Node download reports under the runner's key, so whoever polls that key sees this second
    // installation too.
    const fs::path node = install_tool(*state.config, "node", key, install_progress_store(state));
    return passes_probe(node, runner_root);
}

}  // namespace

ReadinessReport install_dependency(const AppState& state, std::string_view raw_key) {
    const std::string key(trim_white_space(raw_key));
    const fs::path installed = install_tool(*state.config, key, key, install_progress_store(state));
    // The tools changed: the runner's runtime is probed afresh.
    forget_node_runtime_probe();
    if (is_runner_key(key)) {
        const fs::path root = installed.has_parent_path() ? installed.parent_path() : installed;
        if (!ensure_runner_node(state, root, key)) {
            logger("qorva::services::tools")
                ->warn("tool installation failed tool={} code=dependency.installFailed cause=no Node program here "
                       "passes the probe of the runner in {}",
                       key, root.string());
            throw bad_gateway("dependency.installFailed");
        }
        // The installer leaves old runner versions in place; they are removed here, after the Node
        // check has passed.
        remove_old_tool_versions(root.parent_path(), root);
        forget_node_runtime_probe();
    }
    return get_readiness(state);
}

std::optional<InstallProgress> get_install_progress(const AppState& state, std::string_view key) {
    return read_install_progress(install_progress_store(state), trim_white_space(key));
}

}  // namespace qorva
