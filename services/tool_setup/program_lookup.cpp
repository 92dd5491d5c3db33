/*
 * Locates executables by file name and place. One search walks the PATH entries in order, the
 * other descends a folder tree down to a depth limit. The managed codex lookup is that descent
 * with fixed names and a fixed limit, while the browser lookup hands over to the Chrome search. A
 * program that is not found comes back as an empty optional.
 */
#include "services/tool_setup/program_lookup.hpp"

#include <algorithm>
#include <cstdlib>
#include <system_error>

#include "core/directory_listing.hpp"
#include "browser/chrome.hpp"
#include "services/tool_setup/manifest.hpp"

namespace qorva {
namespace fs = std::filesystem;

std::optional<fs::path> find_in_path(std::string_view name) {
    const char* path = std::getenv("PATH");
    if (path == nullptr || name.empty()) return std::nullopt;
    std::string_view rest = path;
    // With PATH "/a::/b" the candidates lie in "/a", "." and "/b". When no colon is left, substr
    // takes the whole rest, so the last entry is still tried before the search gives up.
    while (true) {
        const auto colon = rest.find(':');
        const auto folder = rest.substr(0, colon);
        // An empty entry stands for the current folder, as the shell reads PATH.
        const fs::path candidate = fs::path(folder.empty() ? "." : std::string(folder)) / std::string(name);
        std::error_code ec;
        if (fs::is_regular_file(candidate, ec)) return candidate;
        if (colon == std::string_view::npos) return std::nullopt;
        rest.remove_prefix(colon + 1);
    }
}

std::optional<fs::path> find_file_below(const fs::path& folder, const std::vector<std::string>& names, int depth,
                                        int max_depth) {
    // `depth` grows by one per folder level, so even a loop of linked folders ends here.
    if (depth > max_depth) return std::nullopt;
    std::error_code unreadable;  // what could be read is searched
    const auto entries = sorted_directory_entries(folder, unreadable);
    for (const auto& entry : entries) {
        std::error_code kind_error;
        const auto name = entry.path().filename().native();
        if (entry.is_regular_file(kind_error) && std::find(names.begin(), names.end(), name) != names.end()) {
            return entry.path();
        }
    }
    for (const auto& entry : entries) {
        std::error_code kind_error;
        if (!entry.is_directory(kind_error)) continue;
        if (auto found = find_file_below(entry.path(), names, depth + 1, max_depth)) return found;
    }
    return std::nullopt;
}

std::optional<fs::path> managed_codex_path(const AppConfig& config) {
    return find_file_below(tools_dir(config) / "codex", {"codex", "codex.exe"}, 0, 6);
}

std::optional<fs::path> resolve_browser(const AppConfig* config) {
    // One Chrome search for the whole server: the browser service's.
    return find_chrome(system_chrome_search(config));
}

}  // namespace qorva
