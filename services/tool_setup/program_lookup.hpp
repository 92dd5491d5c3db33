// Finding outside programs without starting them.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qorva {

struct AppConfig;

// The first regular file named `name` in a folder of PATH (split at ":").
std::optional<std::filesystem::path> find_in_path(std::string_view name);

// The first regular file named one of `names` at `depth` to `max_depth`
// below `folder`: entries sorted by name, a folder's files before its sub-folders.
std::optional<std::filesystem::path> find_file_below(const std::filesystem::path& folder,
                                                     const std::vector<std::string>& names, int depth, int max_depth);

// The managed codex: "codex" up to six levels below tools/codex.
std::optional<std::filesystem::path> managed_codex_path(const AppConfig& config);

// The Chrome the server drives: the configured one, the managed Chrome for
// Testing, then a system installation (without a configuration, the system only).
std::optional<std::filesystem::path> resolve_browser(const AppConfig* config);

}  // namespace qorva
