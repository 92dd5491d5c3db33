// Finding the Chrome program the server drives for web work.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/json.hpp"

namespace qorva {

struct AppConfig;

// The browser as a device record.
struct DeviceInfo {
    std::string id = "chrome";
    std::string platform = "chrome";
    std::string label = "Google Chrome / Chromium";
    bool available = false;
    std::optional<std::string> path;  // display text of the program's path
};

Json to_json(const DeviceInfo& device);

// Where to look, in order: the configured program, the managed copy below
// `workdir`, the fixed locations before PATH, the names on PATH, then the
// fixed locations after PATH.
struct ChromeSearch {
    std::optional<std::filesystem::path> chrome_path;
    std::optional<std::filesystem::path> workdir;
    std::vector<std::filesystem::path> locations_before_path;
    std::optional<std::string> path_env;
    std::vector<std::filesystem::path> locations_after_path;
};

// The search of this machine: the configuration (when given), PATH, and the
// usual install locations of macOS and Linux.
ChromeSearch system_chrome_search(const AppConfig* config);

std::optional<std::filesystem::path> find_chrome(const ChromeSearch& search);

// Never fails; an unreadable folder or an unset PATH only means "not found".
DeviceInfo detect_chrome(const AppConfig* config);

}  // namespace qorva
