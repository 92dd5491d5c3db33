/*
 * Locates a Chrome or Chromium program on this machine and reports it as a device record.
 * detect_chrome has system_chrome_search gather the places to look from the configuration and the
 * environment, then hands them to find_chrome, which returns the first match. find_chrome itself
 * reads only the ChromeSearch it is given and the file system, so other locations can be searched
 * by filling in that struct. File system errors during the checks count as "not here", and the
 * search moves on.
 */
#include "browser/chrome.hpp"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <string_view>
#include <system_error>

#include "config/config.hpp"
#include "core/text.hpp"

namespace qorva {
namespace fs = std::filesystem;

namespace {

// Compared with the whole file name, case included: "Chromium" matches, "chromium" does not.
constexpr std::array<std::string_view, 4> kManagedNames{"chrome", "Chromium", "chrome.exe",
                                                        "Google Chrome for Testing"};
// The order is a preference: find_chrome tries one name in every PATH folder before the next name,
// so google-chrome in the last folder wins over chromium in the first.
constexpr std::array<std::string_view, 4> kPathNames{"google-chrome", "google-chrome-stable", "chromium",
                                                     "chromium-browser"};
// The managed folder is level 0; folders below level 8 are not listed.
constexpr int kManagedMaxLevel = 8;

bool is_existing_file(const fs::path& path) {
    std::error_code ec;
    return fs::exists(path, ec) && !fs::is_directory(path, ec);
}

// Checks the files of this folder before entering any subfolder, then goes depth first. A folder
// at level 8 still has its files checked, but its subfolders are not entered.
std::optional<fs::path> search_managed(const fs::path& folder, int level) {
    std::vector<fs::directory_entry> entries;
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec) return std::nullopt;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        entries.push_back(*it);
    }
    // Directory iteration has no specified order, so sorting makes the same tree give the same
    // answer. Names compare as text: "120" comes before "99".
    std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
        return a.path().filename().native() < b.path().filename().native();
    });
    for (const auto& entry : entries) {
        std::error_code kind_error;
        const std::string name = entry.path().filename().string();
        if (entry.is_regular_file(kind_error) &&
            std::find(kManagedNames.begin(), kManagedNames.end(), name) != kManagedNames.end()) {
            return entry.path();
        }
    }
    if (level >= kManagedMaxLevel) return std::nullopt;
    for (const auto& entry : entries) {
        std::error_code kind_error;
        // is_directory follows symbolic links, so the level limit is also what ends a loop of
        // links.
        if (!entry.is_directory(kind_error)) continue;
        if (auto found = search_managed(entry.path(), level + 1)) return found;
    }
    return std::nullopt;
}

std::optional<fs::path> first_existing(const std::vector<fs::path>& locations) {
    for (const auto& location : locations) {
        std::error_code ec;
        if (fs::exists(location, ec)) return location;
    }
    return std::nullopt;
}

}  // namespace

Json to_json(const DeviceInfo& device) {
    return Json{{"id", device.id},
                {"platform", device.platform},
                {"label", device.label},
                {"available", device.available},
                {"path", device.path ? Json(*device.path) : Json(nullptr)}};
}

// Without a configuration, chrome_path and workdir stay unset and find_chrome skips both steps.
ChromeSearch system_chrome_search(const AppConfig* config) {
    ChromeSearch search;
    if (config != nullptr) {
        search.chrome_path = config->chrome_path;
        search.workdir = config->workdir;
    }
    search.locations_before_path = {"/Applications/Google Chrome.app/Contents/MacOS/Google Chrome",
                                    "/Applications/Chromium.app/Contents/MacOS/Chromium"};
    // getenv returns null for an unset variable, which must not reach the string; path_env then
    // stays empty and PATH is not searched.
    if (const char* path = std::getenv("PATH")) search.path_env = path;
#ifdef __linux__
    // Debian installs Chromium as /usr/bin/chromium; Google's packages use /opt.
    search.locations_after_path = {"/usr/bin/chromium", "/usr/bin/chromium-browser", "/usr/bin/google-chrome",
                                   "/usr/bin/google-chrome-stable", "/opt/google/chrome/chrome",
                                   "/snap/bin/chromium"};
#endif
    return search;
}

std::optional<fs::path> find_chrome(const ChromeSearch& search) {
    // A configured path that is missing or is a folder is passed over silently, and the search
    // continues with the managed copy.
    if (search.chrome_path && is_existing_file(*search.chrome_path)) return search.chrome_path;
    if (search.workdir) {
        if (auto managed = search_managed(*search.workdir / "tools" / "chrome-for-testing", 0)) return managed;
    }
    if (auto found = first_existing(search.locations_before_path)) return found;
    if (search.path_env) {
        for (const auto name : kPathNames) {
            std::string_view rest = *search.path_env;
            while (true) {
                // With no colon left, substr takes the whole rest. "/a::/b" yields "/a", an empty
                // entry and "/b"; the test for npos comes after the lookup so that the last entry
                // is tried too.
                const std::size_t colon = rest.find(':');
                const std::string_view folder = rest.substr(0, colon);
                // An empty entry stands for the current folder, as the shell reads PATH.
                const fs::path candidate = fs::path(folder.empty() ? "." : std::string(folder)) / std::string(name);
                std::error_code ec;
                if (fs::is_regular_file(candidate, ec)) return candidate;
                if (colon == std::string_view::npos) break;
                rest.remove_prefix(colon + 1);
            }
        }
    }
    return first_existing(search.locations_after_path);
}

// When nothing is found, the record keeps its defaults: available is false and path is unset,
// which to_json writes as null.
DeviceInfo detect_chrome(const AppConfig* config) {
    DeviceInfo device;
    if (auto found = find_chrome(system_chrome_search(config))) {
        device.available = true;
        device.path = text::lossy(found->string());
    }
    return device;
}

}  // namespace qorva
