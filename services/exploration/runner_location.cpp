/*
 * Finds the three paths needed to launch the runner: the Node program, the entry script and the
 * working folder. Environment variables are tried first, in the order of their arrays, then the
 * version folders below the work directory from the highest down. The two lookups treat a bad
 * variable differently: the runner search moves on, the Node search stops.
 */
#include "services/exploration/runner_location.hpp"

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "config/config.hpp"
#include "server/error.hpp"

namespace qorva::exploration {
namespace fs = std::filesystem;

namespace {

constexpr const char* kRunnerRootVariables[] = {"QORVA_AGENT_QORVA_ROOT", "QORVA_AGENT_RUNNER_ROOT",
                                                "PELMORA_LITE_AGENT_QORVA_ROOT", "PELMORA_LITE_AGENT_RUNNER_ROOT"};
constexpr const char* kNodeVariables[] = {"QORVA_NODE_BIN", "PELMORA_LITE_NODE_BIN"};

// The error code overload keeps a missing or unreadable path from throwing; it simply counts as no
// file.
bool is_file(const fs::path& path) {
    std::error_code ec;
    return fs::is_regular_file(path, ec);
}

// The numbers of a version folder's name ("22.22.0" gives 22, 22, 0); none
// for a name that is no version.
std::optional<std::vector<unsigned long long>> version_numbers(const std::string& name) {
    std::vector<unsigned long long> numbers;
    std::size_t start = 0;
    while (start <= name.size()) {
        // Without a further dot the piece runs to the end of the name, and start then passes the
        // size, which ends the loop. A trailing dot leaves an empty piece, so "22." is no version.
        const auto dot = std::min(name.find('.', start), name.size());
        const std::string piece = name.substr(start, dot - start);
        std::size_t digits = 0;
        while (digits < piece.size() && piece[digits] >= '0' && piece[digits] <= '9') ++digits;
        // Eighteen digits always fit the number type, so stoull cannot overflow. Text after the
        // digits is ignored: "22.5-rc1" gives 22, 5, while "v22" gives none.
        if (digits == 0 || digits > 18) return std::nullopt;
        numbers.push_back(std::stoull(piece.substr(0, digits)));
        start = dot + 1;
    }
    return numbers;
}

// Version folders below `folder`, highest version first.
std::vector<fs::path> version_folders(const fs::path& folder) {
    std::vector<std::pair<std::vector<unsigned long long>, fs::path>> found;
    std::error_code ec;
    // A folder that is missing or cannot be opened sets the error code, so the loop never starts
    // and the list stays empty.
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code kind;
        if (!it->is_directory(kind)) continue;
        if (auto numbers = version_numbers(it->path().filename().string())) found.emplace_back(std::move(*numbers), it->path());
    }
    // Compares number by number, so 22.10.0 comes before 22.9.0, which a comparison of the names
    // as text would reverse.
    std::stable_sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    std::vector<fs::path> folders;
    for (auto& item : found) folders.push_back(std::move(item.second));
    return folders;
}

std::optional<fs::path> runner_root(const AppConfig& config) {
    for (const char* name : kRunnerRootVariables) {
        const char* value = std::getenv(name);
        if (value == nullptr || *value == '\0') continue;
        const fs::path folder(value);
        if (find_runner_entry_script(folder)) return folder;
        // The variable may also name the parent folder of "agent-qorva".
        if (find_runner_entry_script(folder / "agent-qorva")) return folder / "agent-qorva";
    }
    // A version folder without an entry script is passed over for the next lower one.
    for (const auto& version : version_folders(config.workdir / "tools" / "agent-qorva")) {
        if (find_runner_entry_script(version)) return version;
    }
    return std::nullopt;
}

std::optional<fs::path> node_program(const AppConfig& config) {
    for (const char* name : kNodeVariables) {
        // An empty variable counts as unset. The first one with a value decides alone, even when
        // it names no file and the result is therefore empty.
        const char* value = std::getenv(name);
        // A Node the user named is never swapped for another one.
        if (value != nullptr && *value != '\0') return is_file(value) ? std::optional<fs::path>(value) : std::nullopt;
    }
    for (const auto& version : version_folders(config.workdir / "tools" / "node")) {
        const fs::path node = version / "linux-x64" / "bin" / "node";
        if (is_file(node)) return node;
    }
    return std::nullopt;
}

}  // namespace

std::optional<fs::path> find_runner_entry_script(const fs::path& root) {
    for (const char* name : {"runner.js", "dist/runner.js", "runner.ts"}) {
        if (is_file(root / name)) return root / name;
    }
    return std::nullopt;
}

RunnerLaunch resolve_runner_launch(const AppConfig& config) {
    const auto root = runner_root(config);
    const auto node = node_program(config);
    if (!root || !node) throw bad_gateway("exploration.runnerUnavailable");
    // The root search returns only the folder, so the script is looked up again; this also covers
    // a file that vanished in between.
    const auto entry = find_runner_entry_script(*root);
    if (!entry) throw bad_gateway("exploration.runnerUnavailable");
    // The values follow the field order of RunnerLaunch: program, entry script, working folder.
    return {*node, *entry, *root};
}

}  // namespace qorva::exploration
