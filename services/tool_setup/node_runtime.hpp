// The runner's location, the Node programs that may run it, and the probe
// that proves a pairing works.
#pragma once

#include <chrono>
#include <compare>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qorva {

struct AppConfig;

inline constexpr std::string_view kRequiredNodeRange = ">=22.12.0 <25";
inline constexpr std::uint64_t kRunnerProtocolVersion = 1;
inline constexpr std::chrono::seconds kRunnerProbeTimeout{30};

struct NodeVersion {
    std::uint64_t major = 0;
    std::uint64_t minor = 0;
    std::uint64_t patch = 0;
    auto operator<=>(const NodeVersion&) const = default;
};

// "v22.12.0" → 22.12.0, "22" → 22.0.0; nothing for "22.12.0-rc1" or "V22".
std::optional<NodeVersion> parse_node_version(std::string_view text);
// Every white-space separated comparator (">=", "<=", ">", "<", "=") holds.
bool node_version_satisfies(const NodeVersion& version, std::string_view range);

struct NodeCandidate {
    std::filesystem::path path;
    std::string source;  // "env", "managed" or "system"
    // Where it was found, for the user: the variable's name, the managed
    // tools folder or PATH.
    std::string origin;
};

// QORVA_NODE_BIN (or PELMORA_LITE_NODE_BIN), the managed Node, the first
// "node" on PATH: at most one of each, in that order.
std::vector<NodeCandidate> node_candidates(const AppConfig& config);

// "runner.js", "dist/runner.js" or "runner.ts" in the folder.
std::optional<std::filesystem::path> find_runner_entry_script(const std::filesystem::path& folder);
std::optional<std::filesystem::path> resolve_runner_root(const AppConfig& config);

struct RuntimeProbe {
    std::string runner_version;
    std::uint64_t protocol_version = 0;
    std::string playwright_core;
    std::string agent_device;
    std::string docsify_server_renderer;
    std::string node_version;
    std::string node_platform;
    std::string node_arch;
    std::string node_modules;
};

// Reads one probe reply line; throws ToolFailure.
RuntimeProbe parse_runtime_probe(std::string_view line);
// Throws ToolFailure unless the record fits this server (protocol, Node range, OS, processor, dependencies).
void check_runtime_probe(const RuntimeProbe& probe);

// Runs "<node> [--experimental-strip-types] <entry> --probe --json" in the
// runner root (30 s at most) and checks its last "{" line; throws ToolFailure.
RuntimeProbe probe_runner_runtime(const std::filesystem::path& node, const std::filesystem::path& runner_root);

struct ResolvedNodeRuntime {
    std::filesystem::path runner_root;
    std::filesystem::path node_path;
    std::string node_source;
    RuntimeProbe probe;
};

// The first candidate that passes the probe; a failing "env" candidate ends
// the search. Throws ToolFailure whose text says why for each candidate
// (the Node version found and the range required, where it came from).
//
// The answer is kept and reused until the tools change (the runner folder,
// its entry script or manifest, or any candidate Node is added, removed or
// replaced) or forget_node_runtime_probe() is called; concurrent callers
// share one probe. So a burst of exports or sessions costs one probe, not
// one Node process each.
ResolvedNodeRuntime resolve_node_runtime(const AppConfig& config);

// Drops the kept answer: the next resolve probes again (after an install).
void forget_node_runtime_probe();

}  // namespace qorva
