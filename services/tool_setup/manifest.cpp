/*
 * Reads the tools manifest, chooses the package that fits this machine and works out where each
 * tool lives on disk. An address from tools_manifest_url goes through fetch_tool_manifest, which
 * checks it, downloads a bounded body and hands that to parse_tool_manifest; select_tool_package
 * then picks a record and tool_install_dir turns it into a folder path. version_folders and
 * find_managed_node read that same folder layout back, so a change to the path scheme must be made
 * on both sides. Apart from the environment and the file system, the functions depend just on
 * their arguments.
 */
#include "services/tool_setup/manifest.hpp"

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <system_error>

#include "config/config.hpp"
#include "core/json.hpp"
#include "core/text.hpp"
#include "services/llm/outbound_http.hpp"

namespace qorva {
namespace fs = std::filesystem;

namespace {

// A manifest lists a handful of packages; anything this large is not one.
constexpr std::size_t kManifestMaxBytes = 8u << 20;

// The path, such as "packages[3]", tells the reader where the record sits in the manifest. Values
// are taken as they come: an empty or odd version passes here and is refused later by
// tool_install_dir.
ToolPackage read_package(const Json& value, std::string path) {
    const RecordReader reader(value, "ToolPackage", std::move(path));
    ToolPackage package;
    package.feature = reader.required<std::string>("feature");
    package.version = reader.required<std::string>("version");
    package.target = reader.optional<std::string>("target");
    package.platform = reader.optional<std::string>("platform");
    package.url = reader.required<std::string>("url");
    package.path = reader.optional<std::string>("path");
    package.sha256 = reader.required<std::string>("sha256");
    package.entry = reader.optional<std::string>("entry");
    package.node_range = reader.optional<std::string>("nodeRange");
    package.protocol_version = reader.optional<std::uint64_t>("protocolVersion");
    package.playwright_core = reader.optional<std::string>("playwrightCore");
    package.agent_device = reader.optional<std::string>("agentDevice");
    return package;
}

bool is_version_text_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == '_';
}

// A clock set before 1970 gives a negative count, which the cast would turn into a huge number, so
// it becomes 0.
std::uint64_t now_millis() {
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
    return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

}  // namespace

ToolManifest parse_tool_manifest(std::string_view text) {
    try {
        const Json root = parse_json_strict(text);
        const RecordReader reader(root, "ToolManifest");
        ToolManifest manifest;
        // A missing or null list gives an empty manifest rather than a failure;
        // select_tool_package then reports that no package fits.
        if (const Json* packages = reader.find("packages"); packages != nullptr && !packages->is_null()) {
            if (!packages->is_array()) throw ToolFailure("packages is not an array");
            // One record that does not fit ends the whole parse, because the exception leaves the
            // loop and no partial list is returned.
            for (std::size_t i = 0; i < packages->size(); ++i) {
                manifest.packages.push_back(read_package((*packages)[i], "packages[" + std::to_string(i) + "]"));
            }
        }
        return manifest;
    } catch (const JsonSyntaxError& error) {
        throw ToolFailure(std::string("manifest is not JSON: ") + error.what());
    } catch (const JsonShapeError& error) {
        throw ToolFailure(std::string("manifest does not fit: ") + error.what());
    }
}

std::string tools_manifest_url(const AppConfig& config) {
    // A value that is not valid UTF-8 or is only white space falls through to the configured base
    // URL. The address is not judged here; fetch_tool_manifest does that before sending anything.
    if (const char* value = std::getenv("QORVA_TOOLS_MANIFEST_URL"); value != nullptr && is_valid_utf8(value)) {
        const auto trimmed = trim_white_space(value);
        if (!trimmed.empty()) return std::string(trimmed);
    }
    return config.cdn_base_url + "/tools/manifest.json";
}

bool is_trusted_tools_url(std::string_view url) {
    // Lowers ASCII letters only, so the scheme and host compare without regard to case and
    // independently of the locale.
    const auto lower = [](std::string_view text) {
        std::string out(text);
        for (char& c : out) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
        return out;
    };
    const std::string text = lower(url);
    if (text.starts_with("https://")) return text.size() > 8;
    if (!text.starts_with("http://")) return false;
    std::string_view rest = std::string_view(text).substr(7);
    const auto end = rest.find_first_of("/?#");
    std::string_view authority = rest.substr(0, end);
    // Text before an "@" is user information, not the host: "localhost:1@other" would otherwise
    // pass as localhost although the request goes to "other".
    if (authority.find('@') != std::string_view::npos) return false;
    // The IPv6 loopback holds colons itself, so it must be matched whole before the other branch
    // splits host from port at the first colon.
    if (authority.starts_with("[::1]")) {
        authority.remove_prefix(5);
    } else {
        const auto colon = authority.find(':');
        const auto host = authority.substr(0, colon);
        if (host != "127.0.0.1" && host != "localhost") return false;
        authority.remove_prefix(host.size());
    }
    // Only a port may follow the host. "localhost:8080" leaves ":8080" and passes, while "[::1]x"
    // leaves "x" and is refused.
    return authority.empty() || authority.front() == ':';
}

ToolManifest fetch_tool_manifest(const std::string& url, std::chrono::milliseconds timeout) {
    if (!is_trusted_tools_url(url)) throw ToolFailure("manifest address is neither https nor loopback");
    OutboundRequest request;
    // The time stamp makes the address differ from one fetch to the next, so a cache keyed by
    // address has no stored answer. It joins an existing query with "&" and otherwise starts one
    // with "?".
    request.url = url + (url.find('?') != std::string::npos ? "&" : "?") + "_qorva_ts=" + std::to_string(now_millis());
    request.headers = {{"cache-control", "no-cache"}};
    request.redirect_https_or_loopback_only = true;
    std::string body;
    // The size is tested before appending, so the body never grows beyond kManifestMaxBytes,
    // whatever length the server announces.
    request.on_body_chunk = [&body](std::string_view chunk) {
        if (body.size() + chunk.size() > kManifestMaxBytes) return false;
        body.append(chunk);
        return true;
    };
    OutboundResponse response;
    try {
        OutboundHttpClient client(timeout);
        response = client.send(request);
    } catch (const std::exception& error) {
        throw ToolFailure(std::string("manifest fetch failed: ") + error.what());
    }
    // Other statuses go on to the parser, which decides whether the body is a manifest.
    if (response.status >= 400 && response.status <= 599) {
        throw ToolFailure("manifest answer status " + std::to_string(response.status));
    }
    return parse_tool_manifest(body);
}

// Only the leading digits of each piece count: "1.2.3-beta" gives 1, 2, 3. A piece without them,
// as in "v1.2", "1..2" or "1.2.", makes the whole text unreadable.
std::optional<std::vector<std::uint64_t>> parse_version_numbers(std::string_view text) {
    std::vector<std::uint64_t> numbers;
    std::size_t start = 0;
    while (true) {
        const auto dot = text.find('.', start);
        const auto piece = text.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
        std::size_t digits = 0;
        while (digits < piece.size() && piece[digits] >= '0' && piece[digits] <= '9') ++digits;
        if (digits == 0) return std::nullopt;
        std::uint64_t value = 0;
        const auto [end, error] = std::from_chars(piece.data(), piece.data() + digits, value);
        // A number too large for 64 bits is refused instead of being cut short.
        if (error != std::errc() || end != piece.data() + digits) return std::nullopt;
        numbers.push_back(value);
        if (dot == std::string_view::npos) return numbers;
        start = dot + 1;
    }
}

// Numbers compare piece by piece, so "1.10.0" is above "1.9.0", and a list that merely continues
// another is higher: "1.2.0" is above "1.2". If either text is unreadable as numbers, both are
// compared as plain text.
std::strong_ordering compare_tool_versions(std::string_view a, std::string_view b) {
    const auto left = parse_version_numbers(a);
    const auto right = parse_version_numbers(b);
    if (left && right) return *left <=> *right;
    return a.compare(b) <=> 0;
}

// The spelling must agree with what normalize_node_arch returns, since check_runtime_probe
// compares the two.
std::string_view server_arch() {
#if defined(__aarch64__)
    return "aarch64";
#elif defined(__x86_64__)
    return "x86_64";
#else
    return "unknown";
#endif
}

std::string normalize_node_arch(std::string_view arch) {
    if (arch == "x64") return "x86_64";
    if (arch == "ia32") return "x86";
    if (arch == "arm64") return "aarch64";
    return std::string(arch);
}

// Settled when the program is built, not at run time. Callers that handle the runner skip this
// call, so the runner does not depend on the platform being listed.
std::string browser_platform_key() {
#if defined(__linux__) && defined(__x86_64__)
    return "linux-x64";
#elif defined(__linux__) && defined(__aarch64__)
    return "linux-arm64";
#else
    throw ToolFailure("no managed tools for this platform");
#endif
}

// Accepted keys also become folder names in tool_install_dir, so this closed list keeps other text
// out of the path.
bool is_tool_key(std::string_view key) {
    return key == kNodeTool || key == kCodexTool || key == kChromeTool || key == kRunnerTool;
}

// The runner fits every platform and ignores platform_key. For the other tools either member may
// carry the key; a package with neither never matches.
bool package_matches_platform(const ToolPackage& package, std::string_view tool_key, std::string_view platform_key) {
    if (package.feature != tool_key) return false;
    if (tool_key == kRunnerTool) return true;
    return (package.target && *package.target == platform_key) ||
           (package.platform && *package.platform == platform_key);
}

// The answer refers into manifest.packages, so the manifest must outlive it and its list must stay
// unchanged meanwhile.
const ToolPackage& select_tool_package(const ToolManifest& manifest, std::string_view tool_key) {
    if (!is_tool_key(tool_key)) throw ToolFailure("unknown tool key");
    const std::string platform_key = tool_key == kRunnerTool ? std::string() : browser_platform_key();
    const ToolPackage* chosen = nullptr;
    for (const auto& package : manifest.packages) {
        if (!package_matches_platform(package, tool_key, platform_key)) continue;
        // With versions 1.9.0, 1.10.0 and 1.10.0 the third is chosen, because an equal version
        // replaces the earlier one.
        if (chosen == nullptr || compare_tool_versions(chosen->version, package.version) <= 0) chosen = &package;
    }
    if (chosen == nullptr) throw ToolFailure("no package for this tool and platform");
    return *chosen;
}

fs::path tools_dir(const AppConfig& config) { return config.workdir / "tools"; }

fs::path tool_install_dir(const AppConfig& config, std::string_view tool_key, const ToolPackage& package) {
    if (!is_tool_key(tool_key)) throw ToolFailure("unknown tool key");
    const auto& version = package.version;
    // The version comes from the manifest and becomes one path component. The character test
    // refuses separators but would let "." and ".." through, so those are named separately.
    if (version.empty() || version == "." || version == ".." ||
        !std::all_of(version.begin(), version.end(), is_version_text_char)) {
        throw ToolFailure("unsafe version text");
    }
    fs::path folder = tools_dir(config) / std::string(tool_key) / version;
    if (tool_key != kRunnerTool) folder /= browser_platform_key();
    return folder;
}

// A folder that is missing or cannot be opened gives an empty list. An error midway ends the
// listing but keeps what was found so far.
std::vector<fs::path> version_folders(const fs::path& folder) {
    struct Found {
        fs::path path;
        std::vector<std::uint64_t> numbers;
    };
    std::vector<Found> found;
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec) return {};
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        std::error_code kind_error;
        if (!it->is_directory(kind_error)) continue;
        auto numbers = parse_version_numbers(it->path().filename().string());
        if (numbers) found.push_back({it->path(), std::move(*numbers)});
    }
    // Highest first, by number: 1.10.0 comes before 1.9.0. Names such as "1.2.0-a" and "1.2.0-b"
    // read as equal lists.
    std::stable_sort(found.begin(), found.end(), [](const Found& a, const Found& b) { return a.numbers > b.numbers; });
    std::vector<fs::path> paths;
    for (auto& item : found) paths.push_back(std::move(item.path));
    return paths;
}

std::optional<fs::path> find_managed_node(const AppConfig& config) {
    std::string platform_key;
    // A platform without managed tools simply has no managed Node, which lets node_candidates go
    // on to PATH.
    try {
        platform_key = browser_platform_key();
    } catch (const ToolFailure&) {
        return std::nullopt;
    }
    for (const auto& version : version_folders(tools_dir(config) / "node")) {
        const fs::path node = version / platform_key / "bin" / "node";
        std::error_code ec;
        // A version folder without the program is passed over, so an incomplete newest folder does
        // not hide an older one that has it.
        if (fs::is_regular_file(node, ec)) return node;
    }
    return std::nullopt;
}

}  // namespace qorva
