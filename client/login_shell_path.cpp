/*
 * Works out the PATH to give the server. login_shell_path has the user's shell print its PATH
 * behind a marker, path_after_marker cuts the value out, and merge_path_values joins it with the
 * client's own. If the shell gives nothing usable, the merge still runs on the client's value
 * alone.
 */
#include "client/login_shell_path.hpp"

#include <cstdlib>
#include <vector>

#include "client/child_runner.hpp"
#include "core/text.hpp"

namespace qorva::client {
namespace {

constexpr std::string_view kMarker = "__QORVA_PATH__";

// Entries compare as paths: repeated or trailing slashes and "." parts make
// no difference, letter case does.
std::string path_key(std::string_view entry) {
    // "/usr//bin/." becomes "/usr/bin". A leading "." of a relative entry stays, so "./bin" and
    // "bin" differ, and ".." is not resolved.
    std::string key = entry.starts_with('/') ? "/" : "";
    for (const auto part : text::split_keeping_empty(entry, "/")) {
        if (part.empty() || (part == "." && !key.empty())) continue;
        if (!key.empty() && key != "/") key += '/';
        key += part;
    }
    return key;
}

}  // namespace

std::optional<std::string> path_after_marker(std::string_view output) {
    const std::string decoded = text::lossy(output);
    const auto at = decoded.rfind(kMarker);
    if (at == std::string::npos) return std::nullopt;
    const std::string_view rest = trim_white_space(std::string_view(decoded).substr(at + kMarker.size()));
    if (rest.empty()) return std::nullopt;
    return std::string(rest);
}

std::optional<std::string> merge_path_values(const std::optional<std::string>& shell_path, std::string_view client_path) {
    std::vector<std::string> keys;
    std::string merged;
    // Keys serve only for comparing; the entry is added as first spelled. Shell
    // "/opt/bin:/usr/bin/" and client "/usr/bin:/bin" give "/opt/bin:/usr/bin/:/bin".
    const auto take = [&](std::string_view value) {
        for (const auto entry : text::split_keeping_empty(value, ":")) {
            if (entry.empty()) continue;
            std::string key = path_key(entry);
            bool seen = false;
            for (const auto& known : keys) seen = seen || known == key;
            if (seen) continue;
            keys.push_back(std::move(key));
            if (!merged.empty()) merged += ':';
            merged += entry;
        }
    };
    // The shell's entries go first, so its tools win over the client's in a lookup.
    if (shell_path) take(*shell_path);
    take(client_path);
    // Compared as text: dropping an empty or repeated entry is already a change and returns a
    // value.
    if (merged == client_path) return std::nullopt;
    return merged;
}

std::optional<std::string> login_shell_path() {
    const char* current = std::getenv("PATH");
    const std::string client_path = current == nullptr ? "" : current;
    const char* shell_env = std::getenv("SHELL");
    const std::string shell = shell_env == nullptr || *shell_env == '\0' ? "/bin/sh" : shell_env;
    // The marker lets a greeting printed by the user's start-up files be told
    // apart from the value.
    const std::string command = "printf '%s' \"" + std::string(kMarker) + "$PATH\"";
    std::optional<std::string> from_shell;
    if (auto output = run_login_shell(shell, command)) from_shell = path_after_marker(*output);
    return merge_path_values(from_shell, client_path);
}

}  // namespace qorva::client
