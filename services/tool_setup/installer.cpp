/*
 * Installs a tool from the tools manifest: it picks the package, downloads and hashes it, unpacks
 * it in a work folder, moves it into place and checks the result. Concurrent requests for one tool
 * share a single run through a map of futures. A failed step travels as an InstallFailure up to
 * install_tool, which logs its cause and answers only its code. The progress store is updated
 * along the way under the caller's key, and a failed placement puts the earlier folder of the same
 * version back.
 */
#include "services/tool_setup/installer.hpp"

#include <chrono>
#include <cstdio>
#include <future>
#include <map>
#include <mutex>
#include <system_error>

#include <fmt/format.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "config/config.hpp"
#include "core/atomic_file.hpp"
#include "core/error.hpp"
#include "core/log.hpp"
#include "core/text.hpp"
#include "services/llm/outbound_http.hpp"
#include "services/tool_setup/inspection.hpp"
#include "services/tool_setup/install_progress.hpp"
#include "services/tool_setup/manifest.hpp"
#include "services/tool_setup/program_lookup.hpp"
#include "services/tool_setup/unpack.hpp"

namespace qorva {
namespace fs = std::filesystem;

namespace {

constexpr auto kManifestTimeout = std::chrono::seconds(30);
constexpr auto kDownloadTimeout = std::chrono::seconds(900);

// A clock set before 1970 counts as 0, so the work folder name and the install record never get a
// negative number.
std::int64_t since_epoch_nanos() {
    const auto count =
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    return count < 0 ? 0 : count;
}

std::int64_t since_epoch_seconds() { return since_epoch_nanos() / 1'000'000'000; }

// A SHA-256 digest is 32 bytes, hence 64 hex digits. Both cases pass, as the later comparison
// ignores case.
bool is_hex_digest(std::string_view text) {
    return text.size() == 64 && std::all_of(text.begin(), text.end(), [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
           });
}


// One failed step of an installation: the code the route answers, which
// names the cause for the user, and the particulars, which only the log keeps.
class InstallFailure : public ToolFailure {
public:
    // The cause becomes the what() text, which goes to the log; the code is kept apart for the
    // answer.
    InstallFailure(std::string_view code, const std::string& cause) : ToolFailure(cause), code_(code) {}
    const std::string& code() const noexcept { return code_; }

private:
    std::string code_;
};

// The codes follow the steps: manifest not usable, no matching package, package details refused,
// transfer failed, wrong digest, and any trouble on the local disk or with the unpacked program.
constexpr std::string_view kSourceUnavailable = "dependency.toolsSourceUnavailable";
constexpr std::string_view kPackageUnavailable = "dependency.packageUnavailable";
constexpr std::string_view kPackageUntrusted = "dependency.packageUntrusted";
constexpr std::string_view kDownloadFailed = "dependency.downloadFailed";
constexpr std::string_view kDigestMismatch = "dependency.packageDigestMismatch";
constexpr std::string_view kInstallFailed = "dependency.installFailed";

// An address as the log shows it: without its query, which may carry a signature.
std::string loggable_address(std::string_view url) { return std::string(url.substr(0, url.find('?'))); }

// Owns one OpenSSL hash context for a single digest. Call hex() once, after the last update,
// because it finalises the context.
struct DigestContext {
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    DigestContext() {
        if (context == nullptr || EVP_DigestInit_ex(context, EVP_sha256(), nullptr) != 1) {
            throw ToolFailure("no SHA-256");
        }
    }
    ~DigestContext() { EVP_MD_CTX_free(context); }
    void update(std::string_view data) { EVP_DigestUpdate(context, data.data(), data.size()); }
    std::string hex() {
        unsigned char digest[EVP_MAX_MD_SIZE];
        unsigned int length = 0;
        EVP_DigestFinal_ex(context, digest, &length);
        std::string text;
        // Two hex digits and the terminating zero that snprintf writes.
        char byte[3];
        for (unsigned int i = 0; i < length; ++i) {
            std::snprintf(byte, sizeof byte, "%02x", digest[i]);
            text += byte;
        }
        return text;
    }
};

// Lets a unique_ptr close the file when the download is abandoned. It ignores the result of
// fclose, so the success path closes the file by itself.
struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};

// Gives the Content-Length when the whole value is a number. A value such as "12x" is passed over,
// as is one that does not fit 64 bits, and the length then counts as unknown.
std::optional<std::uint64_t> announced_length(const OutboundResponse& head) {
    for (const auto& [name, value] : head.headers) {
        if (name.size() != 14 || !text::equals_ignoring_ascii_case(name, "content-length")) continue;
        try {
            std::size_t used = 0;
            const auto length = std::stoull(value, &used);
            if (used == value.size()) return length;
        } catch (const std::exception&) {
        }
    }
    return std::nullopt;
}

// Streams the archive to disk while hashing it; answers its digest (lower-case hex).
std::string download_package(const std::string& url, const fs::path& archive, std::string_view key,
                             InstallProgressStore& store) {
    std::unique_ptr<std::FILE, FileCloser> file;
    std::uint64_t total = 0;
    std::uint64_t received = 0;
    bool write_failed = false;
    DigestContext digest;
    // Why the exchange was abandoned, for the log.
    std::string refusal;

    OutboundRequest request;
    request.url = url;
    request.redirect_https_or_loopback_only = true;
    request.on_head = [&](const OutboundResponse& head) {
        if (head.status >= 400 && head.status <= 599) {
            refusal = fmt::format("answered status {}", head.status);
            return false;
        }
        const auto length = announced_length(head);
        // Refuses an oversized package before a byte of it is stored. A missing length is accepted
        // here, since the chunk callback counts for itself.
        if (length && *length > kToolPackageMaxBytes) {
            refusal = fmt::format("announced {} bytes, more than the {} allowed", *length, kToolPackageMaxBytes);
            return false;
        }
        // An unknown length is stored as 0, for which the progress shows 0 percent throughout the
        // download.
        total = length.value_or(0);
        // Opened only once the response head is accepted, so a refused answer leaves no archive
        // file.
        file.reset(std::fopen(archive.c_str(), "wb"));
        if (!file) {
            write_failed = true;
            return false;
        }
        report_download_progress(store, key, 0, total);
        return true;
    };
    request.on_body_chunk = [&](std::string_view chunk) {
        if (!file) return false;
        // Subtracting keeps the test free of overflow, since received never passes the limit. With
        // 10 bytes left, a chunk of 10 is taken and one of 11 is refused.
        if (chunk.size() > kToolPackageMaxBytes - received) {
            refusal = fmt::format("grew past the {} bytes allowed", kToolPackageMaxBytes);
            return false;
        }
        received += chunk.size();
        // Hashes the same bytes in the same order as they are written, so the archive need not be
        // read again for its digest.
        digest.update(chunk);
        if (std::fwrite(chunk.data(), 1, chunk.size(), file.get()) != chunk.size()) {
            write_failed = true;
            return false;
        }
        report_download_progress(store, key, received, total);
        return true;
    };
    const auto not_written = [&] {
        return InstallFailure(kInstallFailed, fmt::format("the archive {} could not be written", archive.string()));
    };
    try {
        OutboundHttpClient client(kDownloadTimeout);
        client.send(request);  // throws OutboundFailure, also when a callback abandons the exchange
    } catch (const std::exception& error) {
        // The client throws for a local write error as well; the flag separates that from a
        // network failure, which has its own code.
        if (write_failed) throw not_written();
        throw InstallFailure(kDownloadFailed, fmt::format("the download of {} {}", loggable_address(url),
                                                          refusal.empty() ? fmt::format("failed: {}", error.what())
                                                                          : refusal));
    }
    if (!file || write_failed) throw not_written();
    // Buffered data may meet a full disk only at the flush or the close, so both results count.
    // The pointer is released so that its deleter does not close the file a second time.
    if (std::fflush(file.get()) != 0 || std::fclose(file.release()) != 0) throw not_written();
    return digest.hex();
}

// Accepts "bin/node" but neither "/bin/node" nor "a/../../node", so an entry from the manifest
// cannot name a file outside the work folder by its text. Components are compared whole, so a name
// like "..x" passes.
bool is_plain_relative(const fs::path& entry) {
    if (entry.empty() || entry.is_absolute()) return false;
    return std::none_of(entry.begin(), entry.end(), [](const fs::path& part) { return part == ".."; });
}

// The installation once the package is chosen; every failure leaves no work files.
fs::path install_package(const AppConfig& config, std::string_view install_name, std::string_view tool_key,
                         const ToolPackage& package, const std::string& url, const fs::path& install_dir,
                         std::string_view key, InstallProgressStore& store) {
    // The unpacked tree, the archive and the old folder set aside share one unique stem, which
    // keeps the files of separate runs apart.
    const fs::path work = install_work_dir(config, install_name);
    const fs::path archive = fs::path(work.string() + ".zip");
    const fs::path aside = fs::path(work.string() + ".replaced");
    std::error_code ec;
    fs::create_directories(config.workdir / "tmp", ec);
    if (ec) {
        throw InstallFailure(kInstallFailed,
                             fmt::format("the folder {} could not be made: {}", (config.workdir / "tmp").string(), ec.message()));
    }

    // Tells the failure path whether install_dir holds the new tree. While it is false, a folder
    // found there may be the earlier installation.
    bool placed = false;
    // Leaves the aside folder alone, since it may be the only copy of the earlier installation.
    const auto clean_up = [&] {
        std::error_code ignored;
        fs::remove(archive, ignored);
        fs::remove_all(work, ignored);
    };
    try {
        const std::string digest = download_package(url, archive, key, store);
        // Compared before unpacking, so nothing is extracted from an archive that differs from the
        // manifest's digest.
        if (!text::equals_ignoring_ascii_case(package.sha256, digest)) {
            throw InstallFailure(kDigestMismatch, fmt::format("the package {} has the SHA-256 digest {}, the manifest says {}",
                                                              loggable_address(url), digest, package.sha256));
        }
        // The download stops at 85 percent, so 88, 94 and 100 keep the bar moving forward.
        set_install_phase(store, key, "extracting", 88);
        try {
            extract_zip_package(archive, work);
        } catch (const std::exception& error) {
            throw InstallFailure(kInstallFailed, fmt::format("the package {} could not be unpacked: {}",
                                                             loggable_address(url), error.what()));
        }
        set_install_phase(store, key, "installing", 94);

        std::optional<fs::path> executable;
        // The manifest's entry is a hint: if it is absent, not plain or not a regular file, the
        // tree is searched for the tool's known names instead.
        if (package.entry && is_plain_relative(*package.entry) && fs::is_regular_file(work / *package.entry, ec)) {
            executable = work / *package.entry;
        } else {
            executable = find_installed_executable(tool_key, work);
        }
        if (!executable) {
            throw InstallFailure(kInstallFailed,
                                 fmt::format("the package {} holds no {} program", loggable_address(url), tool_key));
        }
        // Kept relative because the tree is about to move: "bin/node" below the work folder
        // becomes "bin/node" below install_dir.
        const fs::path relative = executable->lexically_relative(work);

        // The old folder of this version is kept aside until the new one works.
        if (fs::exists(install_dir, ec)) {
            fs::rename(install_dir, aside);
        }
        fs::create_directories(install_dir.parent_path());
        // Moves the finished tree in one step, so a half-unpacked tool never appears under
        // install_dir. A rename does not cross file systems; if tmp and the tools folder lie on
        // different ones, it throws and the old folder is restored below.
        fs::rename(work, install_dir);
        placed = true;
        const fs::path installed = install_dir / relative;
        // Checked at its final place, while the old folder can still be brought back.
        if (!verify_installed_tool(tool_key, installed)) {
            throw InstallFailure(kInstallFailed, fmt::format("the installed program {} does not run", installed.string()));
        }

        fs::remove_all(aside, ec);
        // For the runner this waits until install_dependency has found a Node that passes its
        // probe.
        if (!is_runner_key(install_name)) {
            const fs::path version_dir = install_dir.parent_path();
            // The parent of install_dir is the folder of this version, and the parent of that
            // holds the versions to thin out.
            remove_old_tool_versions(version_dir.parent_path(), version_dir);
        }
        try {
            write_file_atomic(install_dir / ".qorva-tool.json", install_record_text(package, since_epoch_seconds()));
        } catch (const std::exception&) {
            // The record is informative only.
        }
        clean_up();
        set_install_phase(store, key, "done", 100);
        return installed;
    } catch (const std::exception& error) {
        std::error_code ignored;
        // Three states are told apart here. A failure before any rename leaves an existing
        // install_dir untouched; a placed tree is removed; and an aside folder, if there is one,
        // goes back to its old place.
        if (placed) fs::remove_all(install_dir, ignored);
        if (fs::exists(aside, ignored)) {
            fs::remove_all(install_dir, ignored);
            fs::rename(aside, install_dir, ignored);
        }
        // Folders made for this installation go too; fs::remove leaves a non-empty one.
        for (fs::path folder = install_dir.parent_path(); folder != tools_dir(config) && folder.has_relative_path();
             folder = folder.parent_path()) {
            // Also false for a folder that does not exist, as after a failed download of a new
            // version, so the climb ends at once.
            if (!fs::remove(folder, ignored)) break;
        }
        clean_up();
        // Set after the clean-up, so a poller that sees "failed" finds the restoring already
        // attempted.
        set_install_phase(store, key, "failed", 0);
        // Keeps the specific code of a known step. Other errors, such as those thrown by a rename,
        // are wrapped so that they reach the caller as an InstallFailure too.
        if (const auto* failure = dynamic_cast<const InstallFailure*>(&error)) throw *failure;
        throw InstallFailure(kInstallFailed, fmt::format("placing it in {} failed: {}", install_dir.string(), error.what()));
    }
}

// Settles all that can be decided from the manifest before any package is downloaded: its address,
// the package for this machine, the target folder, the digest's form and the package address. Each
// refusal carries the code of its step.
fs::path run_install(const AppConfig& config, std::string_view install_name, std::string_view tool_key,
                     std::string_view key, InstallProgressStore& store) {
    const std::string manifest_url = tools_manifest_url(config);
    const std::string manifest_address = loggable_address(manifest_url);
    if (!is_trusted_tools_url(manifest_url)) {
        throw InstallFailure(kSourceUnavailable,
                             fmt::format("the tools manifest address {} is neither https nor loopback; name the tools "
                                         "source with QORVA_TOOLS_MANIFEST_URL or the cdn baseUrl setting",
                                         manifest_address));
    }
    ToolManifest manifest;
    try {
        manifest = fetch_tool_manifest(manifest_url, kManifestTimeout);
    } catch (const ToolFailure& error) {
        throw InstallFailure(kSourceUnavailable,
                             fmt::format("the tools manifest {} could not be read: {}", manifest_address, error.what()));
    }
    // Points to a package chosen from the local manifest, which therefore has to live until
    // install_package returns.
    const ToolPackage* package = nullptr;
    try {
        package = &select_tool_package(manifest, tool_key);
    } catch (const ToolFailure& error) {
        throw InstallFailure(kPackageUnavailable,
                             fmt::format("the tools manifest {} offers no {} package for this machine: {}",
                                         manifest_address, tool_key, error.what()));
    }
    fs::path install_dir;
    try {
        install_dir = tool_install_dir(config, tool_key, *package);
    } catch (const ToolFailure& error) {
        throw InstallFailure(kPackageUntrusted,
                             fmt::format("the {} package's version text is not a safe folder name: {}", tool_key, error.what()));
    }
    // Downloaded programs are run afterwards: refuse any that cannot be checked.
    if (!is_hex_digest(package->sha256)) {
        throw InstallFailure(kPackageUntrusted, fmt::format("the {} package {} has no valid SHA-256 digest in the manifest",
                                                            tool_key, package->version));
    }
    const std::string url = package_download_url(*package, manifest_url);
    // The package may come from another address than the manifest, so it has to meet the same rule
    // on its own.
    if (!is_trusted_tools_url(url)) {
        throw InstallFailure(kPackageUntrusted, fmt::format("the {} package address {} is neither https nor loopback",
                                                            tool_key, loggable_address(url)));
    }
    return install_package(config, install_name, tool_key, *package, url, install_dir, key, store);
}

// Guards the map below. It is held only to look up, add or erase an entry, not during an
// installation.
std::mutex in_flight_mutex;
// Keyed by tool, not by install name, so the two runner names join the same run.
std::map<std::string, std::shared_future<fs::path>, std::less<>> in_flight;

}  // namespace

// Maps the names a caller may ask for to the tool keys of the manifest; any other name gives
// nothing, which install_tool turns into a bad request.
std::optional<std::string_view> install_name_tool_key(std::string_view install_name) {
    if (install_name == "node") return kNodeTool;
    if (install_name == "codex") return kCodexTool;
    if (install_name == "chrome") return kChromeTool;
    if (is_runner_key(install_name)) return kRunnerTool;
    return std::nullopt;
}

bool is_runner_key(std::string_view key) { return key == "agent-qorva" || key == "agent-runner"; }

// Prefers a package beside the manifest: with "base/manifest.json" and the path
// "/tools/node/a.zip" the result is "base/node/a.zip". Without a path, or when the manifest
// address ends differently, for instance in a query, the package's own url is used.
std::string package_download_url(const ToolPackage& package, std::string_view manifest_url) {
    constexpr std::string_view kManifestName = "/manifest.json";
    if (!manifest_url.ends_with(kManifestName) || !package.path) return package.url;
    std::string_view path = *package.path;
    while (path.starts_with('/')) path.remove_prefix(1);
    if (path.starts_with("tools/")) path.remove_prefix(6);
    std::string_view base = manifest_url.substr(0, manifest_url.size() - kManifestName.size());
    while (base.ends_with('/')) base.remove_suffix(1);
    return std::string(base) + "/" + std::string(path);
}

// The process id separates processes and the time separates runs, as in
// ".install-node-4242-1700000000000000000".
fs::path install_work_dir(const AppConfig& config, std::string_view install_name) {
    return config.workdir / "tmp" /
           (".install-" + std::string(install_name) + "-" + std::to_string(::getpid()) + "-" +
            std::to_string(since_epoch_nanos()));
}

// Used when the manifest names no usable entry. An unknown tool key gives nothing, which the
// installation reports as a package without the program.
std::optional<fs::path> find_installed_executable(std::string_view tool_key, const fs::path& work_dir) {
    if (tool_key == kNodeTool) return find_file_below(work_dir, {"node", "node.exe"}, 0, 3);
    if (tool_key == kCodexTool) return find_file_below(work_dir, {"codex", "codex.exe"}, 0, 5);
    if (tool_key == kRunnerTool) return find_file_below(work_dir, {"runner.js", "runner.ts"}, 0, 2);
    if (tool_key == kChromeTool) {
        return find_file_below(work_dir, {"Google Chrome for Testing", "chrome", "chrome.exe"}, 0, 8);
    }
    return std::nullopt;
}

// The runner is a script that needs Node, so only its presence is checked here; install_dependency
// probes it later. Other tools have to exit with success and print some non-blank line, whose
// content is not compared with the manifest's version.
bool verify_installed_tool(std::string_view tool_key, const fs::path& executable) {
    std::error_code ec;
    if (tool_key == kRunnerTool) return fs::is_regular_file(executable, ec);
    return first_output_line(executable, {"--version"}).has_value();
}

std::string install_record_text(const ToolPackage& package, std::int64_t installed_at) {
    // Absent values are written as null, so each record has the same members.
    const auto optional = [](const std::optional<std::string>& value) {
        return value ? nlohmann::json(*value) : nlohmann::json(nullptr);
    };
    // nlohmann::json keeps object members sorted by name.
    nlohmann::json record = nlohmann::json::object();
    record["agentDevice"] = optional(package.agent_device);
    record["feature"] = package.feature;
    record["installedAt"] = installed_at;
    record["nodeRange"] = optional(package.node_range);
    record["platform"] = optional(package.platform);
    record["playwrightCore"] = optional(package.playwright_core);
    record["protocolVersion"] =
        package.protocol_version ? nlohmann::json(*package.protocol_version) : nlohmann::json(nullptr);
    record["sha256"] = package.sha256;
    record["target"] = optional(package.target);
    record["version"] = package.version;
    return record.dump(2);
}

// The first caller for a tool becomes the leader and does the work; callers that arrive meanwhile
// wait for its result. Only the leader's progress key gets records, so a waiter that asked under
// another key sees none from this run.
fs::path install_tool(const AppConfig& config, std::string_view install_name, std::string_view progress_key,
                      InstallProgressStore& store) {
    const auto tool_key = install_name_tool_key(install_name);
    if (!tool_key) throw bad_request_with_detail("dependency.installUnsupported", install_name);

    std::promise<fs::path> promise;
    std::shared_future<fs::path> outcome;
    bool leader = false;
    {
        // Lookup and insertion share one lock, so two callers cannot both become leader for a
        // tool.
        std::lock_guard lock(in_flight_mutex);
        const auto it = in_flight.find(*tool_key);
        if (it != in_flight.end()) {
            outcome = it->second;
        } else {
            outcome = promise.get_future().share();
            in_flight.emplace(std::string(*tool_key), outcome);
            leader = true;
        }
    }
    if (!leader) return outcome.get();  // rethrows the running installation's error

    try {
        auto installed = run_install(config, install_name, *tool_key, progress_key, store);
        promise.set_value(installed);
    } catch (const InstallFailure& failure) {
        logger("qorva::services::tools")
            ->warn("tool installation failed tool={} code={} cause={}", install_name, failure.code(), failure.what());
        // Waiters and leader get the same 502 with the step's code, while the cause is logged
        // once, by the leader.
        promise.set_exception(std::make_exception_ptr(bad_gateway(failure.code())));
    } catch (...) {
        // Catches everything else too, since waiters would otherwise not learn the real error and
        // the entry below would not be erased.
        promise.set_exception(std::current_exception());
    }
    {
        std::lock_guard lock(in_flight_mutex);
        // Erased after the outcome is set: a caller that comes in between gets the finished
        // result, a later one starts afresh. A failure is thus not remembered.
        in_flight.erase(std::string(*tool_key));
    }
    // The leader reads the shared outcome as well, so a stored error is thrown to it here.
    return outcome.get();
}

}  // namespace qorva
