// The tools manifest: its records, where it lives, the platform keys of this
// machine, the version order and the choice of one package per tool.
#pragma once

#include <chrono>
#include <compare>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace qorva {

struct AppConfig;

// A failure of the tool services; callers answer with their own codes, so
// the text only ever reaches a test or a debug log.
class ToolFailure : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

inline constexpr std::string_view kNodeTool = "node";
inline constexpr std::string_view kCodexTool = "codex";
inline constexpr std::string_view kChromeTool = "chrome-for-testing";
inline constexpr std::string_view kRunnerTool = "agent-qorva";

struct ToolPackage {
    std::string feature;
    std::string version;
    std::optional<std::string> target;
    std::optional<std::string> platform;
    std::string url;
    std::optional<std::string> path;
    std::string sha256;
    std::optional<std::string> entry;
    std::optional<std::string> node_range;
    std::optional<std::uint64_t> protocol_version;
    std::optional<std::string> playwright_core;
    std::optional<std::string> agent_device;
};

struct ToolManifest {
    std::vector<ToolPackage> packages;
};

// Throws ToolFailure for malformed JSON or a record that does not fit.
ToolManifest parse_tool_manifest(std::string_view text);

// QORVA_TOOLS_MANIFEST_URL when set and not blank, else the CDN base URL
// followed by "/tools/manifest.json".
std::string tools_manifest_url(const AppConfig& config);

// https anywhere, or http to a loopback host; tools are run after download,
// so nothing else may serve them.
bool is_trusted_tools_url(std::string_view url);

// GET with "cache-control: no-cache" and a time stamp in the query; throws ToolFailure.
ToolManifest fetch_tool_manifest(const std::string& url, std::chrono::milliseconds timeout);

// Dotted lists of unsigned numbers (leading digits of each piece), or nothing.
std::optional<std::vector<std::uint64_t>> parse_version_numbers(std::string_view text);
std::strong_ordering compare_tool_versions(std::string_view a, std::string_view b);

// The server's processor in its own naming ("x86_64", "aarch64").
std::string_view server_arch();
// "x64" → "x86_64", "ia32" → "x86", "arm64" → "aarch64"; others unchanged.
std::string normalize_node_arch(std::string_view arch);

// The platform key of node, codex and the browser on this machine
// ("linux-x64", "linux-arm64"); throws ToolFailure elsewhere.
std::string browser_platform_key();
bool is_tool_key(std::string_view key);
bool package_matches_platform(const ToolPackage& package, std::string_view tool_key, std::string_view platform_key);

// The highest matching version (the last listed among equals); throws ToolFailure.
const ToolPackage& select_tool_package(const ToolManifest& manifest, std::string_view tool_key);

std::filesystem::path tools_dir(const AppConfig& config);
// tools/<key>/<version>[/<platform key>]; throws ToolFailure for an unsafe version text.
std::filesystem::path tool_install_dir(const AppConfig& config, std::string_view tool_key, const ToolPackage& package);

// Sub-folders whose names read as versions, highest first (equal lists keep listing order).
std::vector<std::filesystem::path> version_folders(const std::filesystem::path& folder);
// tools/node/<newest version holding it>/<platform key>/bin/node.
std::optional<std::filesystem::path> find_managed_node(const AppConfig& config);

}  // namespace qorva
