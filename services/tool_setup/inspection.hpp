// Small inspections shared by the installer and the readiness report.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qorva {

struct AppConfig;

// A version probe is bounded so that one hung tool cannot hold readiness.
inline constexpr std::chrono::seconds kVersionProbeTimeout{10};
inline constexpr std::size_t kProbeOutputCap = 1u << 20;

// Runs the program and gives the first non-blank line (trimmed) of stdout,
// else of stderr; nothing when it cannot start, times out or exits non-zero.
std::optional<std::string> first_output_line(const std::filesystem::path& program,
                                             const std::vector<std::string>& arguments);

// The first dotted version number in the text ("codex-cli 0.46.0" → "0.46.0").
std::optional<std::string> extract_version_text(std::string_view text);

// The top-level string member "version" of a JSON file.
std::optional<std::string> read_json_version(const std::filesystem::path& path);

// Whether the path lies in the tools folder, as written or once both are canonical.
bool is_managed_tool_path(const AppConfig& config, const std::filesystem::path& path);

// The first non-blank line of `output` (split at "\n"), trimmed.
std::optional<std::string> first_non_blank_line(std::string_view output);

}  // namespace qorva
