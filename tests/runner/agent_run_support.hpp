// Helpers of the end-to-end runs with the real codex agent: where the
// build put the agent, which processes a run left, and numbers read out of
// the tool results the agent handed back.
#pragma once

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

namespace qorva::testing {

inline std::filesystem::path real_codex() {
    if (const char* named = std::getenv("QORVA_CODEX_PATH"); named && *named) return named;
    const std::filesystem::path packages = std::filesystem::path(QORVA_TEST_BINARY_DIR) / "tools/codex/node_modules/@openai";
    std::error_code ec;
    for (const auto& package : std::filesystem::directory_iterator(packages, ec)) {
        if (!package.path().filename().string().starts_with("codex-")) continue;
        for (const auto& target : std::filesystem::directory_iterator(package.path() / "vendor", ec)) {
            if (std::filesystem::exists(target.path() / "bin/codex")) return target.path() / "bin/codex";
        }
    }
    return {};
}

// Live processes (other than `except`) whose environment or command line
// carries `mark`: the server hands its environment to the runner and the
// runner to the browser; the agent is started in the project folder.
inline std::vector<std::string> marked_processes(const std::string& mark, int except) {
    std::vector<std::string> found;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos || std::stoi(name) == except) continue;
        std::ifstream stat(entry.path() / "stat");
        std::string stat_text;
        if (!std::getline(stat, stat_text) || stat_text.substr(stat_text.rfind(')') + 2, 1) == "Z") continue;
        const auto read = [&](const char* file) {
            std::ifstream in(entry.path() / file, std::ios::binary);
            return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        };
        auto cmdline = read("cmdline");
        if (read("environ").find(mark) == std::string::npos && cmdline.find(mark) == std::string::npos) continue;
        for (char& c : cmdline) {
            if (c == '\0') c = ' ';
        }
        found.push_back(name + ": " + cmdline.substr(0, 300));
    }
    return found;
}

// The digits that follow `key` (within a few characters) in `text`.
inline std::optional<std::int64_t> number_after(const std::string& text, const std::string& key) {
    const auto at = text.find(key);
    if (at == std::string::npos) return std::nullopt;
    auto digit = text.find_first_of("0123456789", at + key.size());
    if (digit == std::string::npos || digit > at + key.size() + 6) return std::nullopt;
    const auto end = text.find_first_not_of("0123456789", digit);
    return std::stoll(text.substr(digit, end == std::string::npos ? std::string::npos : end - digit));
}

}  // namespace qorva::testing
