// Installing one managed tool end to end: manifest, download with progress,
// size and digest checks, unpacking, placing, checking and the install record.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace qorva {

struct AppConfig;
struct ToolPackage;
class InstallProgressStore;

inline constexpr std::uint64_t kToolPackageMaxBytes = 1ull << 30;

// "node", "codex", "chrome" (the browser), "agent-qorva" and "agent-runner" (the runner).
std::optional<std::string_view> install_name_tool_key(std::string_view install_name);
bool is_runner_key(std::string_view key);

// The package's "path" beside a ".../manifest.json" address, else its "url".
std::string package_download_url(const ToolPackage& package, std::string_view manifest_url);
// tmp/.install-<name>-<pid>-<nanoseconds> below the working folder.
std::filesystem::path install_work_dir(const AppConfig& config, std::string_view install_name);
std::optional<std::filesystem::path> find_installed_executable(std::string_view tool_key,
                                                               const std::filesystem::path& work_dir);
// The runner's entry script exists; another tool answers "--version" with a line.
bool verify_installed_tool(std::string_view tool_key, const std::filesystem::path& executable);
// The ".qorva-tool.json" text: ten members in name order, two-space indent, no final line break.
std::string install_record_text(const ToolPackage& package, std::int64_t installed_at);

// Installs and answers the installed executable (the runner: its entry
// script). Throws ApiError: 400 "dependency.installUnsupported"; 502 with a
// code naming the cause: "dependency.toolsSourceUnavailable" (the manifest
// address is untrusted or the manifest cannot be read),
// "dependency.packageUnavailable" (no package for this tool and machine),
// "dependency.packageUntrusted" (no valid digest, an untrusted address or an
// unsafe version text), "dependency.downloadFailed",
// "dependency.packageDigestMismatch", else "dependency.installFailed". Each
// failure is logged with its particulars (target "qorva::services::tools").
// One installation per tool at a time: a second request waits for the
// running one and shares its outcome.
std::filesystem::path install_tool(const AppConfig& config, std::string_view install_name,
                                   std::string_view progress_key, InstallProgressStore& store);

}  // namespace qorva
