/*
 * Gathers one report on whether a model is configured and the outside tools are in place. Tools
 * are looked up, asked for their version and turned into entries that hold a Chinese text plus a
 * message code with values. The entries are compared with the newest versions in the online
 * manifest before the overall verdict is formed, because an outdated tool counts as unavailable. A
 * ToolFailure from the Node search or the manifest becomes report content or an empty version. A
 * static mutex and a static shared future let simultaneous callers wait for one run.
 */
#include "services/tool_setup/readiness.hpp"

#include <chrono>
#include <future>
#include <mutex>

#include <fmt/format.h>

#include "config/config.hpp"
#include "core/app_state.hpp"
#include "core/text.hpp"
#include "realtime/localized_message.hpp"
#include "services/models/model_configs.hpp"
#include "services/tool_setup/inspection.hpp"
#include "services/tool_setup/manifest.hpp"
#include "services/tool_setup/node_runtime.hpp"
#include "services/tool_setup/program_lookup.hpp"

namespace qorva {
namespace fs = std::filesystem;

namespace {

// Limits the wait for the online manifest, which the report can do without: on a ToolFailure the
// newest versions stay empty and nothing is marked outdated.
constexpr auto kReadinessManifestTimeout = std::chrono::seconds(5);

// A text of the report with its code: "readiness.detail.…" or
// "readiness.remedy.…" and the values the text names.
struct Worded {
    std::string text;
    LocalizedMessage message;
};

// The views in `params` are copied into strings before the call returns, so callers may pass
// temporaries such as a std::to_string result.
Worded worded(std::string code, std::string text,
              std::initializer_list<std::pair<std::string_view, std::string_view>> params = {}) {
    LocalizedMessage message = localized_message_new(std::move(code));
    for (const auto& [name, value] : params) {
        message = localized_message_param(std::move(message), std::string(name), std::string(value));
    }
    return {std::move(text), std::move(message)};
}

Worded runner_remediation() {
    return worded("readiness.remedy.agent-qorva.runtime", "执行代理已找到，但运行环境不可用；可重新安装执行代理修复");
}

std::string_view os_name() {
#if defined(__APPLE__)
    return "macos";
#elif defined(_WIN32)
    return "windows";
#else
    return "linux";
#endif
}

Json optional_json(const std::optional<std::string>& text) { return text ? Json(*text) : Json(nullptr); }

bool is_blank(std::string_view text) { return trim_white_space(text).empty(); }

// Leaves `outdated` and `unsupported` at false; mark_outdated_dependencies and
// ios_simulator_status set them afterwards.
DependencyStatus new_dependency_status(std::string key, std::string name, bool required, bool available,
                                       std::optional<std::string> version, std::optional<std::string> path,
                                       Worded detail, Worded remediation, bool install_recommended) {
    DependencyStatus status;
    status.key = std::move(key);
    status.name = std::move(name);
    status.required = required;
    status.available = available;
    status.version = std::move(version);
    status.path = std::move(path);
    status.detail = std::move(detail.text);
    status.detail_i18n = std::move(detail.message);
    status.remediation = std::move(remediation.text);
    status.remediation_i18n = std::move(remediation.message);
    status.install_recommended = install_recommended;
    return status;
}

struct Probed {
    std::optional<fs::path> path;
    std::optional<std::string> version;
};

Probed probe(std::optional<fs::path> path, std::string argument) {
    Probed probed{std::move(path), std::nullopt};
    if (probed.path) probed.version = first_output_line(*probed.path, {std::move(argument)});
    return probed;
}

// A tool found or not; its texts are coded "readiness.detail.<key>.found",
// "….missing" and "readiness.remedy.<key>".
DependencyStatus tool_status(const AppConfig& config, const std::string& key, std::string name, bool required,
                             const Probed& probed, std::string found_detail, std::string missing_detail,
                             std::string remediation, bool recommend_outside_managed) {
    // The path alone decides: a tool whose version stayed empty is still reported as available.
    const bool found = probed.path.has_value();
    Worded detail = found ? worded("readiness.detail." + key + ".found", std::move(found_detail))
                          : worded("readiness.detail." + key + ".missing", std::move(missing_detail));
    // A tool can be available and still recommended for installation: with
    // recommend_outside_managed set, a codex found on PATH outside the managed tools gives
    // available = true and install_recommended = true. A missing tool gives false for both, so the
    // recommendation flag does not announce absence.
    return new_dependency_status(key, std::move(name), required, found, found ? probed.version : std::nullopt,
                                 found ? std::optional<std::string>(probed.path->string()) : std::nullopt,
                                 std::move(detail), worded("readiness.remedy." + key, std::move(remediation)),
                                 recommend_outside_managed && found && !is_managed_tool_path(config, *probed.path));
}

bool model_configured(const AppState& state) {
    for (const auto& view : list_model_configs(state)) {
        // The first enabled default multimodal entry settles the answer, even if it is incomplete;
        // later entries are not consulted. It needs a non-blank model, a non-blank base URL and a
        // configured key.
        if (view.model_type != "multimodal" || view.disabled || !view.is_default) continue;
        return !is_blank(view.model) && view.base_url && !is_blank(*view.base_url) && view.api_key_configured;
    }
    return false;
}

// Failure has two levels: without a manifest all three versions stay empty, while a package that
// cannot be selected empties just its own, so the other tools can still be compared.
LatestToolVersions latest_versions(const AppConfig& config) {
    LatestToolVersions latest;
    ToolManifest manifest;
    try {
        manifest = fetch_tool_manifest(tools_manifest_url(config), kReadinessManifestTimeout);
    } catch (const ToolFailure&) {
        return latest;
    }
    const auto version_of = [&](std::string_view key) -> std::optional<std::string> {
        try {
            return select_tool_package(manifest, key).version;
        } catch (const ToolFailure&) {
            return std::nullopt;
        }
    };
    latest.codex = version_of(kCodexTool);
    latest.chrome = version_of(kChromeTool);
    latest.runner = version_of(kRunnerTool);
    return latest;
}

std::string_view source_label(std::string_view source) {
    if (source == "managed") return "托管";
    if (source == "env") return "环境变量";
    return "本机";
}

}  // namespace

Json to_json(const DependencyStatus& status) {
    Json value = Json::object();
    value["key"] = status.key;
    value["name"] = status.name;
    value["required"] = status.required;
    value["available"] = status.available;
    value["outdated"] = status.outdated;
    value["installRecommended"] = status.install_recommended;
    value["unsupported"] = status.unsupported;
    value["detail"] = status.detail;
    value["version"] = optional_json(status.version);
    value["path"] = optional_json(status.path);
    value["remediation"] = status.remediation;
    value["detailI18n"] = to_json(status.detail_i18n);
    value["remediationI18n"] = to_json(status.remediation_i18n);
    return value;
}

Json to_json(const ReadinessReport& report) {
    Json value = Json::object();
    value["ready"] = report.ready;
    value["modelConfigured"] = report.model_configured;
    Json dependencies = Json::array();
    for (const auto& status : report.dependencies) dependencies.push_back(to_json(status));
    value["dependencies"] = std::move(dependencies);
    return value;
}

// There are three outcomes: no runner folder, a folder without a usable Node, and both present.
// `runtime` may be null, meaning that no Node passed the probe; the folder is then looked up
// separately, so the report can still tell a missing runner from a missing Node.
DependencyStatus agent_runner_status(const AppConfig& config, const ResolvedNodeRuntime* runtime) {
    const std::optional<fs::path> root = runtime ? std::optional<fs::path>(runtime->runner_root) : resolve_runner_root(config);
    std::optional<std::string> version;
    // The folder's own package.json comes first; the version from the probe reply fills in when
    // that yields none.
    if (root) version = read_json_version(*root / "package.json");
    if (!version && runtime) version = runtime->probe.runner_version;
    const std::optional<std::string> path = root ? std::optional<std::string>(root->string()) : std::nullopt;
    if (!root) {
        return new_dependency_status(
            "agent-qorva", "执行代理", true, false, version, path,
            worded("readiness.detail.agent-qorva.missing", "未找到执行代理"),
            worded("readiness.remedy.agent-qorva.missing",
                   "自动安装 Qorva 智能体（agent-qorva）；Node 仅是其运行时，优先复用本机兼容版本，否则一并安装托管 Node"),
            false);
    }
    // `root` is set from here on. With a null `runtime` the entry still names the folder but stays
    // unavailable, and since the runner is required, the whole report is then not ready.
    if (!runtime) {
        return new_dependency_status(
            "agent-qorva", "执行代理", true, false, version, path,
            worded("readiness.detail.agent-qorva.noRuntime",
                   "已找到执行代理，但本机 Node 不兼容或模块探测未通过，可自动从在线工具源安装 Node"),
            runner_remediation(), false);
    }
    const auto& probe = runtime->probe;
    // The probe reports "v22.12.0"; the detail writes the "v" itself.
    std::string_view node_version = probe.node_version;
    if (node_version.starts_with('v')) node_version.remove_prefix(1);
    // The source goes by its key ("managed", "env", "system"), which the
    // interface words; the text uses its Chinese label.
    const std::string source = runtime->node_source == "managed" || runtime->node_source == "env" ? runtime->node_source
                                                                                                   : "system";
    Worded detail = worded("readiness.detail.agent-qorva.runtime",
                           fmt::format("Node v{}（{}，{} {}，ABI {}），协议版本 {}", node_version,
                                       source_label(runtime->node_source), probe.node_platform, probe.node_arch,
                                       probe.node_modules, probe.protocol_version),
                           {{"node", node_version},
                            {"source", source},
                            {"platform", probe.node_platform},
                            {"arch", probe.node_arch},
                            {"abi", probe.node_modules},
                            {"protocol", std::to_string(probe.protocol_version)}});
    return new_dependency_status("agent-qorva", "执行代理", true, true, version, path, std::move(detail),
                                 runner_remediation(), !is_managed_tool_path(config, *root));
}

DependencyStatus ios_simulator_status(std::string_view os) {
    if (os == "macos") {
        const auto probed = probe(find_in_path("xcrun"), "--version");
        const bool found = probed.path.has_value();
        return new_dependency_status(
            "ios", "iOS 模拟器", false, found, probed.version,
            found ? std::optional<std::string>(probed.path->string()) : std::nullopt,
            found ? worded("readiness.detail.ios.found", "Xcode 命令行工具可用")
                  : worded("readiness.detail.ios.missing", "未找到 xcrun"),
            worded("readiness.remedy.ios", "安装完整 Xcode 并运行 xcodebuild -runFirstLaunch，详见帮助文档"), false);
    }
    const std::string display = os == "linux" ? "Linux" : os == "windows" ? "Windows" : std::string(os);
    auto status = new_dependency_status(
        "ios", "iOS 模拟器", false, false, std::nullopt, std::nullopt,
        worded("readiness.detail.ios.unsupported",
               fmt::format("当前系统是 {}，只有 Mac 操作系统可以部署 iOS 模拟器。", display), {{"system", display}}),
        worded("readiness.remedy.ios.unsupported", "请改用 macOS 部署 iOS 模拟器。"), false);
    // Set afterwards because new_dependency_status has no parameter for it. The entry is not
    // required, so an unsupported system does not stop the report from being ready.
    status.unsupported = true;
    return status;
}

// Call it once per report: it wraps the existing detail, so a second pass would wrap the already
// outdated text again.
void mark_outdated_dependencies(std::vector<DependencyStatus>& dependencies, const LatestToolVersions& latest) {
    for (auto& status : dependencies) {
        // A null pointer means the key has no newest version to compare with, as for android, ios
        // and harmony; a pointer to an empty optional means the newest version is unknown. Either
        // way the entry is left as it was.
        const std::optional<std::string>* newest = nullptr;
        if (status.key == "codex") newest = &latest.codex;
        if (status.key == "chrome") newest = &latest.chrome;
        if (status.key == "agent-qorva") newest = &latest.runner;
        if (newest == nullptr || !*newest || !status.version) continue;
        const auto current = extract_version_text(*status.version);
        // Installed 1.2.0 against newest 1.3.0 goes on to be marked; 1.3.0 against 1.3.0, or a
        // local version newer than the manifest's, is left alone.
        if (!current || compare_tool_versions(**newest, *current) <= 0) continue;
        // From here the tool counts as unavailable, so an old codex, chrome or agent-qorva turns
        // `ready` to false even though it was found.
        status.available = false;
        status.outdated = true;
        status.install_recommended = true;
        status.detail = fmt::format("{}；当前版本 {}，在线工具源最新版本 {}", status.detail, *current, **newest);
        status.remediation = fmt::format("检测到新版本 {}，点击自动安装重新安装", **newest);
        // The earlier detail stays inside the new one: its code goes as "base"
        // beside its own values, which the interface words first.
        LocalizedMessage detail = localized_message_new("readiness.detail.outdated");
        // Built in a local first, since the old values and the old code are both read before
        // status.detail_i18n is overwritten. The names base, current and latest do not clash with
        // those used by the runner's runtime detail.
        detail.params = status.detail_i18n.params;
        detail = localized_message_param(std::move(detail), "base", status.detail_i18n.code);
        detail = localized_message_param(std::move(detail), "current", *current);
        detail = localized_message_param(std::move(detail), "latest", **newest);
        status.detail_i18n = std::move(detail);
        status.remediation_i18n =
            localized_message_param(localized_message_new("readiness.remedy.outdated"), "latest", **newest);
    }
}

namespace {

ReadinessReport probe_readiness(const AppState& state) {
    const AppConfig& config = *state.config;
    ReadinessReport report;
    // Comes first because it can throw: an unreadable model list then ends the report before a
    // tool is started.
    report.model_configured = model_configured(state);

    auto codex_path = managed_codex_path(config);
    if (!codex_path) codex_path = find_in_path("codex");
    const auto codex = probe(codex_path, "--version");

    std::optional<ResolvedNodeRuntime> runtime;
    try {
        // A failure leaves `runtime` empty and shows up through the agent-qorva entry; the reason
        // in the exception's text is not passed on.
        runtime = resolve_node_runtime(config);
    } catch (const ToolFailure&) {
    }
    const auto latest = latest_versions(config);
    const auto chrome = probe(resolve_browser(&config), "--version");
    const auto adb = probe(find_in_path("adb"), "version");
    const auto hdc = probe(find_in_path("hdc"), "-v");

    auto& entries = report.dependencies;
    entries.push_back(tool_status(config, "codex", "智能体", true, codex, "已找到智能体可执行文件",
                                  "未找到智能体可执行文件", "安装智能体，或使用自动安装后重启服务", true));
    entries.push_back(agent_runner_status(config, runtime ? &*runtime : nullptr));
    entries.push_back(tool_status(config, "chrome", "受控浏览器", true, chrome, "已找到受控浏览器", "未找到受控浏览器",
                                  "安装受控浏览器", true));
    entries.push_back(tool_status(config, "android", "Android 模拟器", false, adb, "Android SDK 工具可用", "未找到 adb",
                                  "安装 Android Studio 与 SDK 工具，详见帮助文档", false));
    entries.push_back(ios_simulator_status(os_name()));
    entries.push_back(tool_status(config, "harmony", "HarmonyOS 模拟器", false, hdc, "HarmonyOS 设备工具可用",
                                  "未找到 hdc", "安装 DevEco Studio、HarmonyOS SDK 与模拟器，详见帮助文档", false));

    mark_outdated_dependencies(entries, latest);
    // Reads the `available` flags that the call above may have cleared, so the order matters.
    // Optional toolchains do not count, and neither does the model: a report can be ready while
    // model_configured is false.
    report.ready = std::all_of(entries.begin(), entries.end(),
                               [](const DependencyStatus& status) { return !status.required || status.available; });
    return report;
}

}  // namespace

// Every probe starts the tools (the browser among them): clients that ask
// while one runs share its answer instead of starting them again, so a page
// opened many times at once costs one probe, not the cores the other
// requests need.
ReadinessReport get_readiness(const AppState& state) {
    static std::mutex mutex;
    // The probe running now, and the configuration it reads: a copy of the
    // server's state shares its configuration, and a changed configuration
    // needs a probe of its own.
    static const AppConfig* running_for = nullptr;
    static std::shared_future<ReadinessReport> running;
    std::promise<ReadinessReport> promise;
    std::shared_future<ReadinessReport> answer;
    bool probes = false;
    {
        // Held just for joining or registering a run, not during the probe; otherwise later
        // callers would queue on the mutex, find the run finished and each probe for themselves.
        std::lock_guard lock(mutex);
        // valid() has to come before wait_for, which must not be called on a future without a
        // state. If A starts a probe and B arrives during it, B shares A's answer; C, arriving
        // after it has ended, starts a new one, so finished reports are not reused.
        if (running_for != state.config.get() || !running.valid() ||
            running.wait_for(std::chrono::seconds(0)) == std::future_status::ready) {
            running = promise.get_future().share();
            running_for = state.config.get();
            probes = true;
        }
        answer = running;
    }
    if (probes) {
        // Whatever is thrown has to reach the promise: callers sharing the run then get the same
        // error, and the future becomes ready, so the next request probes again.
        try {
            promise.set_value(probe_readiness(state));
        } catch (...) {
            promise.set_exception(std::current_exception());
        }
    }
    // Blocks callers that share a run until it ends, and rethrows its exception if it failed. The
    // report is copied out, so each caller owns its own.
    return answer.get();
}

}  // namespace qorva
