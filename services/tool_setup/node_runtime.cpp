/*
 * Finds the runner folder and a Node program able to run it, and proves the pair by starting the
 * runner's own probe. resolve_node_runtime leads: it gathers the root and the candidates, stamps
 * their files, and then either answers from a process-wide cache or has probe_candidates run,
 * parse and check one probe after another. The cache is guarded by its mutex, which is released
 * while a probe runs. forget_node_runtime_probe drops the kept answer and keeps a probe already
 * running from storing its own.
 */
#include "services/tool_setup/node_runtime.hpp"

#include <charconv>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <system_error>

#include <sys/stat.h>

#include "config/config.hpp"
#include "os/child_process.hpp"
#include "core/json.hpp"
#include "services/tool_setup/manifest.hpp"
#include "services/tool_setup/program_lookup.hpp"
#include "core/text.hpp"

namespace qorva {
namespace fs = std::filesystem;

namespace {

// Listed by priority: node_candidates takes the first variable that names an existing file and
// ignores the rest.
constexpr const char* kNodeVariables[] = {"QORVA_NODE_BIN", "PELMORA_LITE_NODE_BIN"};
constexpr const char* kRunnerRootVariables[] = {"QORVA_AGENT_QORVA_ROOT", "QORVA_AGENT_RUNNER_ROOT",
                                                "PELMORA_LITE_AGENT_QORVA_ROOT", "PELMORA_LITE_AGENT_RUNNER_ROOT"};
constexpr std::string_view kExpectedNodePlatform = "linux";

// The error code overload turns an unreadable path into false instead of an exception.
bool is_file(const fs::path& path) {
    std::error_code ec;
    return fs::is_regular_file(path, ec);
}

// The whole part must be digits after at most one "+": "+5" gives 5, while "", "-1", "++1" and
// "0-rc" are refused, as is a number too large for 64 bits.
std::optional<std::uint64_t> parse_part(std::string_view part) {
    if (part.starts_with('+')) part.remove_prefix(1);
    if (part.empty()) return std::nullopt;
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(part.data(), part.data() + part.size(), value);
    if (error != std::errc() || end != part.data() + part.size()) return std::nullopt;
    return value;
}

// Runs of white space yield no empty pieces. The pieces are views into the given text, which must
// outlive them.
std::vector<std::string_view> split_white_space(std::string_view text) {
    std::vector<std::string_view> pieces;
    std::size_t at = 0;
    std::size_t start = 0;
    while (at < text.size()) {
        if (const auto width = white_space_length_at(text, at); width > 0) {
            if (at > start) pieces.push_back(text.substr(start, at - start));
            at += width;
            start = at;
        } else {
            ++at;
        }
    }
    if (start < text.size()) pieces.push_back(text.substr(start));
    return pieces;
}

// A piece without an operator asks for equality, so "22" does not stand for any 22.x. A bound that
// cannot be read makes the comparator fail rather than be ignored.
bool comparator_holds(const NodeVersion& version, std::string_view piece) {
    // The two-character operators must come first: ">=22.0.0" also starts with ">", and the
    // remaining "=22.0.0" would not parse as a version.
    for (const std::string_view op : {">=", "<=", ">", "<", "="}) {
        if (!piece.starts_with(op)) continue;
        const auto bound = parse_node_version(piece.substr(op.size()));
        if (!bound) return false;
        if (op == ">=") return version >= *bound;
        if (op == "<=") return version <= *bound;
        if (op == ">") return version > *bound;
        if (op == "<") return version < *bound;
        return version == *bound;
    }
    const auto bound = parse_node_version(piece);
    return bound && version == *bound;
}

std::string required_text(const RecordReader& reader, std::string_view key) {
    return reader.required<std::string>(key);
}

}  // namespace

// " v22.11.0 " gives 22, 11 and 0. Fewer than three parts are accepted and leave the other fields
// at their initial values; empty text, a fourth part or a suffix as in "22.0.0-nightly" gives
// nothing.
std::optional<NodeVersion> parse_node_version(std::string_view text) {
    text = trim_white_space(text);
    while (text.starts_with('v')) text.remove_prefix(1);
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    while (true) {
        const auto dot = text.find('.', start);
        parts.push_back(text.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
        if (dot == std::string_view::npos) break;
        start = dot + 1;
    }
    // Must stay ahead of the loop below, which indexes an array of three fields by part number.
    if (parts.size() > 3) return std::nullopt;
    NodeVersion version;
    std::uint64_t* fields[] = {&version.major, &version.minor, &version.patch};
    for (std::size_t i = 0; i < parts.size(); ++i) {
        const auto value = parse_part(parts[i]);
        if (!value) return std::nullopt;
        *fields[i] = *value;
    }
    return version;
}

// Every piece must hold: ">=20.0.0 <23.0.0" accepts 22.11.0 and refuses 23.1.0. A blank range
// accepts any version. An operator must touch its number, because in ">= 20.0.0" the lone ">=" has
// no bound and fails.
bool node_version_satisfies(const NodeVersion& version, std::string_view range) {
    for (const auto piece : split_white_space(range)) {
        if (!comparator_holds(version, piece)) return false;
    }
    return true;
}

// The order is the order in which probe_candidates tries them. The source "env" carries meaning
// there, since its refusal is final; the origin is wording for the failure text.
std::vector<NodeCandidate> node_candidates(const AppConfig& config) {
    std::vector<NodeCandidate> candidates;
    for (const char* name : kNodeVariables) {
        const char* value = std::getenv(name);
        // A variable that is empty or names no file is passed over, and the next variable gets its
        // turn.
        if (value != nullptr && *value != '\0' && is_file(value)) {
            candidates.push_back({fs::path(value), "env", name});
            break;
        }
    }
    if (auto managed = find_managed_node(config)) {
        const std::string folder = (tools_dir(config) / "node").string();
        candidates.push_back({*managed, "managed", "the managed tools folder " + folder});
    }
    if (auto system = find_in_path("node")) candidates.push_back({*system, "system", "PATH"});
    return candidates;
}

// The order decides when several exist: a JavaScript entry wins over the TypeScript one, which
// needs an extra Node option in probe_runner_runtime.
std::optional<fs::path> find_runner_entry_script(const fs::path& folder) {
    for (const char* name : {"runner.js", "dist/runner.js", "runner.ts"}) {
        const fs::path candidate = folder / name;
        if (is_file(candidate)) return candidate;
    }
    return std::nullopt;
}

// Folders named in the environment win over installed versions, which are tried newest first. A
// folder without an entry script is skipped without a failure, so a wrong variable falls through
// to the next place.
std::optional<fs::path> resolve_runner_root(const AppConfig& config) {
    for (const char* name : kRunnerRootVariables) {
        const char* value = std::getenv(name);
        if (value == nullptr || *value == '\0') continue;
        const fs::path folder(value);
        if (find_runner_entry_script(folder)) return folder;
        // The variable may also name the parent folder that holds "agent-qorva".
        if (find_runner_entry_script(folder / "agent-qorva")) return folder / "agent-qorva";
    }
    for (const auto& version : version_folders(tools_dir(config) / "agent-qorva")) {
        if (find_runner_entry_script(version)) return version;
    }
    return std::nullopt;
}

// Callers see one failure type, whether the line is not JSON, lacks a member or has one of the
// wrong type.
RuntimeProbe parse_runtime_probe(std::string_view line) {
    try {
        const Json root = parse_json_strict(trim_white_space(line));
        const RecordReader reader(root, "RuntimeProbe");
        RuntimeProbe probe;
        probe.runner_version = required_text(reader, "runnerVersion");
        probe.protocol_version = reader.required<std::uint64_t>("protocolVersion");
        const auto dependencies = reader.nested("dependencies", "RuntimeProbeDependencies");
        probe.playwright_core = required_text(dependencies, "playwrightCore");
        probe.agent_device = required_text(dependencies, "agentDevice");
        // This dependency may be absent, but when present it must be text like the others.
        if (dependencies.has("docsifyServerRenderer")) {
            probe.docsify_server_renderer = required_text(dependencies, "docsifyServerRenderer");
        }
        const auto node = reader.nested("node", "RuntimeProbeNode");
        probe.node_version = required_text(node, "version");
        probe.node_platform = required_text(node, "platform");
        probe.node_arch = required_text(node, "arch");
        probe.node_modules = required_text(node, "modules");
        return probe;
    } catch (const std::exception& error) {
        throw ToolFailure(std::string("probe reply unreadable: ") + error.what());
    }
}

// Throws at the first mismatch. The protocol number must be equal, so a newer runner is refused
// just as an older one is.
void check_runtime_probe(const RuntimeProbe& probe) {
    if (probe.protocol_version != kRunnerProtocolVersion) throw ToolFailure("runner protocol version differs");
    const auto version = parse_node_version(probe.node_version);
    // A version text that cannot be read counts as outside the range.
    if (!version || !node_version_satisfies(*version, kRequiredNodeRange)) {
        throw ToolFailure("Node " + probe.node_version + " is outside the required range " +
                          std::string(kRequiredNodeRange));
    }
    // Node reports names such as "arm64", which is normalized to "aarch64" before it is compared
    // with the server's own name.
    if (probe.node_platform != kExpectedNodePlatform || normalize_node_arch(probe.node_arch) != server_arch()) {
        throw ToolFailure("Node built for another system");
    }
    if (probe.playwright_core.empty() || probe.agent_device.empty()) throw ToolFailure("runner dependencies missing");
}

// Runs the entry script with "--probe --json" inside the runner folder and answers only with a
// probe that passed check_runtime_probe. All failures it raises itself are ToolFailure, which
// probe_candidates needs in order to move on to the next Node.
RuntimeProbe probe_runner_runtime(const fs::path& node, const fs::path& runner_root) {
    const auto entry = find_runner_entry_script(runner_root);
    if (!entry) throw ToolFailure("runner root has no entry script");
    process::Options options;
    options.argv.push_back(node.string());
    // Node needs this option to run a TypeScript file directly by stripping its type annotations.
    if (entry->extension() == ".ts") options.argv.emplace_back("--experimental-strip-types");
    options.argv.push_back(text::lossy(entry->string()));
    options.argv.emplace_back("--probe");
    options.argv.emplace_back("--json");
    options.working_dir = runner_root.string();
    options.timeout = kRunnerProbeTimeout;
    // The reply is the last "{" line: keep the tail of a chatty probe.
    options.out.collect_cap = 1u << 20;
    options.out.keep = process::OutputOptions::Keep::tail;
    options.err.collect_cap = 0;
    process::Result result;
    try {
        result = process::run(std::move(options));
    } catch (const std::exception& error) {
        throw ToolFailure(std::string("probe could not start: ") + error.what());
    }
    // The exit code plays no part in the decision; apart from a timeout, the printed reply settles
    // it.
    if (result.exit.timed_out) throw ToolFailure("probe timed out");

    // Must stay alive through the loop, because the lines are views into it.
    const std::string out = text::lossy(result.out);
    std::vector<std::string_view> lines = text::split_keeping_empty(out, "\n");
    if (!lines.empty() && lines.back().empty() && out.ends_with('\n')) lines.pop_back();
    // Searches backwards, so log lines printed before or after the reply do no harm. The last line
    // starting with "{" is final: if it is malformed or fails the check, the failure is thrown and
    // earlier lines are not tried.
    for (auto it = lines.rbegin(); it != lines.rend(); ++it) {
        std::string_view line = *it;
        if (line.ends_with('\r')) line.remove_suffix(1);
        std::size_t lead = 0;
        while (lead < line.size()) {
            const auto width = white_space_length_at(line, lead);
            if (width == 0) break;
            lead += width;
        }
        if (!line.substr(lead).starts_with('{')) continue;
        RuntimeProbe probe = parse_runtime_probe(line);
        check_runtime_probe(probe);
        return probe;
    }
    throw ToolFailure("probe printed no reply line");
}

namespace {

// Each refusal names the program and where it came from, so the user can
// tell which Node to replace or which variable to change.
ResolvedNodeRuntime probe_candidates(const fs::path& root, const std::vector<NodeCandidate>& candidates) {
    std::string refusals;
    // The first Node that passes wins and the later ones are never started. Only ToolFailure moves
    // on to the next candidate; other exceptions leave at once.
    for (const auto& candidate : candidates) {
        try {
            auto probe = probe_runner_runtime(candidate.path, root);
            return {root, candidate.path, candidate.source, std::move(probe)};
        } catch (const ToolFailure& failure) {
            // Reads like "/usr/bin/node (from PATH): probe timed out"; several refusals are joined
            // with "; ".
            const std::string refusal =
                candidate.path.string() + " (from " + candidate.origin + "): " + failure.what();
            // A Node the user named is never swapped for another one.
            if (candidate.source == "env") throw ToolFailure(refusal);
            if (!refusals.empty()) refusals += "; ";
            refusals += refusal;
        }
    }
    throw ToolFailure("no compatible Node program: " + refusals);
}

// What a probe's answer depends on: the runner folder with its entry script
// and package manifest, and every candidate Node, each by path, kind,
// identity, size and modification time. Installing or replacing any of them
// changes it.
struct FileStamp {
    std::string path;
    // Part of the comparison because the same program can lead to another outcome by another
    // route: a refused "env" Node ends the search, a refused "system" one does not.
    std::string source;
    // A missing file is stamped too, with zeros, so its later appearance changes the fingerprint.
    bool present = false;
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::int64_t size = 0;
    std::int64_t modified_ns = 0;
    bool operator==(const FileStamp&) const = default;
};

// stat follows symbolic links, so pointing a link at a different Node changes the stamp although
// the path stays the same. Any stat error counts as absent.
FileStamp stamp_of(const fs::path& path, std::string source) {
    FileStamp stamp{path.string(), std::move(source)};
    struct ::stat info {};
    if (::stat(path.c_str(), &info) != 0) return stamp;
    stamp.present = true;
    stamp.device = static_cast<std::uint64_t>(info.st_dev);
    stamp.inode = static_cast<std::uint64_t>(info.st_ino);
    stamp.size = static_cast<std::int64_t>(info.st_size);
    stamp.modified_ns = static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1'000'000'000 + info.st_mtim.tv_nsec;
    return stamp;
}

// The lists are compared in order, so a candidate that is added, removed or moved to another rank
// also counts as a change.
std::vector<FileStamp> runtime_fingerprint(const fs::path& root, const std::vector<NodeCandidate>& candidates) {
    std::vector<FileStamp> stamps;
    stamps.push_back(stamp_of(root, "root"));
    if (const auto entry = find_runner_entry_script(root)) stamps.push_back(stamp_of(*entry, "entry"));
    stamps.push_back(stamp_of(root / "package.json", "manifest"));
    for (const auto& candidate : candidates) stamps.push_back(stamp_of(candidate.path, candidate.source));
    return stamps;
}

// The last probe's answer, kept while nothing it depends on changes. One
// probe runs at a time; callers that arrive while it runs wait for it and
// share its answer, a failure included, instead of starting probes of their
// own (each a Node process of up to 30 s). A failure is not kept beyond that:
// the next caller probes again. A probe that was running when the answer was
// forgotten (an install ended meanwhile) keeps nothing: it may have looked at
// the tools before they changed.
struct RuntimeProbeCache {
    std::mutex mutex;
    std::condition_variable settled;
    // Set and cleared under the mutex by the caller that runs the probe; the others wait for it to
    // turn false.
    bool probing = false;
    // Lets a waiter tell that a probe ended during its own wait.
    std::uint64_t settled_count = 0;
    std::uint64_t generation = 0;  // one more at every forget
    std::vector<FileStamp> fingerprint;
    // After a stored probe exactly one of runtime and failure holds a value; after a forget both
    // are empty.
    std::optional<ResolvedNodeRuntime> runtime;
    std::optional<std::string> failure;
};

// One cache for the whole process, built on first use; C++ makes that initialization safe between
// threads.
RuntimeProbeCache& probe_cache() {
    static RuntimeProbeCache cache;
    return cache;
}

}  // namespace

ResolvedNodeRuntime resolve_node_runtime(const AppConfig& config) {
    const auto root = resolve_runner_root(config);
    if (!root) {
        throw ToolFailure("no runner with an entry script in QORVA_AGENT_QORVA_ROOT, QORVA_AGENT_RUNNER_ROOT or " +
                          (tools_dir(config) / "agent-qorva").string());
    }
    const auto candidates = node_candidates(config);
    if (candidates.empty()) {
        throw ToolFailure("no Node program in QORVA_NODE_BIN, the managed tools folder " +
                          (tools_dir(config) / "node").string() + " or PATH");
    }
    // Taken before the probe on purpose: if a file is replaced while the probe runs, the stored
    // stamps are the old ones, so the next caller sees a difference and probes again.
    const auto fingerprint = runtime_fingerprint(*root, candidates);

    auto& cache = probe_cache();
    std::unique_lock lock(cache.mutex);
    while (true) {
        // Even a hit has looked up the root and candidates afresh, so a changed variable or file
        // is noticed without a forget.
        if (cache.runtime && cache.fingerprint == fingerprint) return *cache.runtime;
        if (!cache.probing) break;
        const auto seen = cache.settled_count;
        // After waking, a stored success with equal stamps is returned by the next turn of the
        // loop. If the finished probe was for other files, or a forget intervened, the caller
        // probes itself or waits for whoever started first.
        cache.settled.wait(lock, [&] { return !cache.probing; });
        // Only a caller that waited reaches this, so a kept failure is shared with waiters but
        // never answers a newcomer.
        if (cache.settled_count != seen && cache.failure && cache.fingerprint == fingerprint) {
            throw ToolFailure(*cache.failure);
        }
    }
    // Claimed before the mutex is released, so no second caller can start a probe in between.
    cache.probing = true;
    const auto generation = cache.generation;
    lock.unlock();
    std::optional<ResolvedNodeRuntime> runtime;
    std::optional<std::string> failure;
    // The exception is held as text until the state is settled; letting it escape here would leave
    // probing set and the waiters asleep for good.
    try {
        runtime = probe_candidates(*root, candidates);
    } catch (const std::exception& error) {
        failure = error.what();
    }
    lock.lock();
    cache.probing = false;
    ++cache.settled_count;
    // If a forget came in meanwhile, nothing is stored, yet this caller still receives its own
    // result below.
    if (cache.generation == generation) {
        cache.fingerprint = fingerprint;
        cache.runtime = runtime;
        cache.failure = failure;
    }
    cache.settled.notify_all();
    if (failure) throw ToolFailure(*failure);
    return *runtime;
}

// Does not stop a running probe or clear probing, since the prober does that itself. The wait here
// is short because no probe runs while the mutex is held.
void forget_node_runtime_probe() {
    auto& cache = probe_cache();
    std::lock_guard lock(cache.mutex);
    // The raised number is what tells a running probe, which noted the earlier one, not to store
    // its answer.
    ++cache.generation;
    cache.runtime.reset();
    cache.failure.reset();
    cache.fingerprint.clear();
}

}  // namespace qorva
