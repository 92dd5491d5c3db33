/*
 * Answers small questions about programs and files on disk: what version a program prints, what
 * version a JSON file states and whether a path belongs to the tools folder. Failures to run, read
 * or parse come back as an empty optional or false, so callers need no error handling for a
 * missing or broken tool.
 */
#include "services/tool_setup/inspection.hpp"

#include <system_error>

#include "config/config.hpp"
#include "os/child_process.hpp"
#include "core/atomic_file.hpp"
#include "core/json.hpp"
#include "services/tool_setup/manifest.hpp"
#include "core/text.hpp"

namespace qorva {
namespace fs = std::filesystem;

namespace {

// Compares whole components, not characters: "/a/tools2/x" does not start with "/a/tools", though
// its text does.
bool starts_with_components(const fs::path& path, const fs::path& prefix) {
    auto p = path.begin();
    for (auto q = prefix.begin(); q != prefix.end(); ++q, ++p) {
        // A prefix such as "/a/tools/" ends in an empty component, which must not be matched
        // against the path's next name.
        if (q->empty() && std::next(q) == prefix.end()) return true;  // a trailing separator
        if (p == path.end() || *p != *q) return false;
    }
    return true;
}

}  // namespace

std::optional<std::string> first_non_blank_line(std::string_view output) {
    const std::string text = text::lossy(output);
    std::size_t start = 0;
    while (start <= text.size()) {
        // Without a further newline the end is the text's size, so start becomes size + 1 and the
        // loop stops after the last line.
        const auto end = std::min(text.find('\n', start), text.size());
        const auto line = trim_white_space(std::string_view(text).substr(start, end - start));
        if (!line.empty()) return std::string(line);
        start = end + 1;
    }
    return std::nullopt;
}

std::optional<std::string> first_output_line(const fs::path& program, const std::vector<std::string>& arguments) {
    process::Options options;
    options.argv.push_back(program.string());
    options.argv.insert(options.argv.end(), arguments.begin(), arguments.end());
    options.timeout = kVersionProbeTimeout;
    options.out.collect_cap = kProbeOutputCap;
    options.err.collect_cap = kProbeOutputCap;
    try {
        const auto result = process::run(std::move(options));
        if (!result.exit.ok()) return std::nullopt;
        // Some programs print their version on stderr, so that stream is read when stdout holds
        // only blanks.
        if (auto line = first_non_blank_line(result.out)) return line;
        return first_non_blank_line(result.err);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// Tries each digit as a start, takes the digits and dots that follow and drops trailing dots:
// "v1.2.3." gives "1.2.3". A run that does not parse is skipped and the search goes on from the
// next character.
std::optional<std::string> extract_version_text(std::string_view text) {
    for (std::size_t at = 0; at < text.size(); ++at) {
        if (text[at] < '0' || text[at] > '9') continue;
        std::size_t end = at;
        while (end < text.size() && ((text[end] >= '0' && text[end] <= '9') || text[end] == '.')) ++end;
        auto run = text.substr(at, end - at);
        while (!run.empty() && run.back() == '.') run.remove_suffix(1);
        if (parse_version_numbers(run)) return std::string(run);
    }
    return std::nullopt;
}

std::optional<std::string> read_json_version(const fs::path& path) {
    try {
        // A package description is small; a huge file is not one.
        std::error_code ec;
        // The limit is 4 MiB. A missing file sets ec and also gives nothing.
        if (fs::file_size(path, ec) > (4u << 20) || ec) return std::nullopt;
        const std::string bytes = read_file_bytes(path);
        if (!is_valid_utf8(bytes)) return std::nullopt;
        const Json root = parse_json_strict(bytes);
        if (!root.is_object()) return std::nullopt;
        const auto it = root.find("version");
        if (it == root.end() || !it->is_string()) return std::nullopt;
        return it->get<std::string>();
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

bool is_managed_tool_path(const AppConfig& config, const fs::path& path) {
    const fs::path tools = tools_dir(config);
    if (starts_with_components(path, tools)) return true;
    std::error_code ec;
    // Resolving symbolic links finds a path that leads into the tools folder under another name.
    // Both paths must exist for this; otherwise the answer is no.
    const fs::path canonical_path = fs::canonical(path, ec);
    if (ec) return false;
    const fs::path canonical_tools = fs::canonical(tools, ec);
    if (ec) return false;
    return starts_with_components(canonical_path, canonical_tools);
}

}  // namespace qorva
