/*
 * Assembles the parts of a codex command: it picks the program, fills a CodexLaunch from the
 * configuration, and appends `-c` overrides and environment additions to a process::Options.
 * Settings travel as TOML text in arguments, so string values pass through toml_quote, while the
 * model key goes into the environment and the arguments only name its variable. The functions keep
 * no state of their own and append in call order, so the caller decides where each group of
 * arguments stands.
 */
#include "services/agent/codex_launch.hpp"

#include <cstdio>
#include <cstdlib>
#include <system_error>

#include "config/config.hpp"
#include "core/error.hpp"
#include "core/log.hpp"
#include "core/text.hpp"
#include "services/tool_setup/program_lookup.hpp"

namespace qorva::agent {
namespace fs = std::filesystem;

namespace {

// Used both as the selected provider and as the key of its `model_providers` table; the two must
// agree, or the overrides would describe a provider that is not the selected one.
constexpr std::string_view kProviderId = "qorva";

void push_pair(process::Options& command, std::string value) {
    command.argv.emplace_back("-c");
    command.argv.push_back(std::move(value));
}

}  // namespace

fs::path resolve_codex_program(const AppConfig& config) {
    if (const char* value = std::getenv("QORVA_CODEX_PATH"); value != nullptr && *value != '\0') {
        std::error_code ec;
        const auto status = fs::status(value, ec);
        // A path that is missing, unreadable or a folder is passed over silently, and the search
        // goes on with the managed install.
        if (!ec && fs::exists(status) && !fs::is_directory(status)) return fs::path(value);
    }
    if (auto managed = managed_codex_path(config)) return *managed;
    return "codex";
}

fs::path codex_home_dir(const AppConfig& config) { return config.data_root / "harness"; }

CodexLaunch prepare_codex_launch(const AppConfig& config, const fs::path& working_dir, ModelConfig model) {
    // Filled by position, so the order here must follow the order of the fields in CodexLaunch.
    return {resolve_codex_program(config), working_dir, codex_home_dir(config), std::move(model),
            config.agent_reasoning_mode};
}

void set_command_env(process::Options& command, std::string_view name, std::string_view value) {
    for (auto& [existing, current] : command.env_set) {
        // Replacing in place keeps one entry per name; names are compared exactly, case included.
        if (existing == name) {
            current = std::string(value);
            return;
        }
    }
    command.env_set.emplace_back(std::string(name), std::string(value));
}

void set_codex_home_env(process::Options& command, const fs::path& folder) {
    std::error_code ec;
    fs::create_directories(folder, ec);
    // A folder that already exists is no error. The throw comes before CODEX_HOME is set, so a
    // failure leaves the command as it was.
    if (ec) throw internal_error_from("无法创建智能体日志目录 " + folder.string() + "：" + ec.message());
    set_command_env(command, "CODEX_HOME", folder.string());
}

std::vector<std::string> codex_model_provider_args(const ModelConfig& model) {
    // Checked in the order model, base URL, key, so with several missing the first of these is the
    // one reported. Values of white space alone count as missing.
    const auto name = trim_white_space(model.model);
    if (name.empty()) throw bad_request("model.modelRequired");
    const auto base = model.base_url ? trim_white_space(*model.base_url) : std::string_view();
    if (base.empty()) throw bad_request("model.baseUrlRequired");
    if (trim_white_space(model.api_key).empty()) throw bad_request("model.apiKeyRequired");
    // Trailing slashes go, so a base ending in `/v1//` is passed on ending in `/v1`.
    std::string_view base_url = base;
    while (base_url.ends_with('/')) base_url.remove_suffix(1);
    const std::string prefix = "model_providers." + std::string(kProviderId);
    return {"--ignore-user-config",
            "-m",
            std::string(name),
            "-c",
            "model_provider=" + toml_quote(kProviderId),
            "-c",
            prefix + ".name=" + toml_quote("Qorva model"),
            "-c",
            prefix + ".base_url=" + toml_quote(base_url),
            "-c",
            prefix + ".env_key=" + toml_quote(kCodexKeyVariable),
            "-c",
            prefix + ".wire_api=" + toml_quote("responses"),
            "-c",
            "features.prefer_mxc=true",
            "-c",
            "suppress_unstable_features_warning=true"};
}

void configure_codex_model_provider(process::Options& command, const ModelConfig& model) {
    // Built before the command is touched: this call throws on an incomplete model, and neither
    // the key nor a part of the arguments may be left behind then.
    auto args = codex_model_provider_args(model);
    set_command_env(command, kCodexKeyVariable, trim_white_space(model.api_key));
    command.argv.insert(command.argv.end(), std::make_move_iterator(args.begin()), std::make_move_iterator(args.end()));
}

std::string toml_quote(std::string_view text) {
    std::string out = "\"";
    for (const char c : text) {
        // Through the unsigned value, bytes of multi-byte UTF-8 characters (0x80 and up) are not
        // mistaken for control characters where char is signed; they are copied unchanged.
        const auto byte = static_cast<unsigned char>(c);
        switch (c) {
            case '\\': out += "\\\\"; break;
            case '"': out += "\\\""; break;
            case '\b': out += "\\b"; break;
            case '\t': out += "\\t"; break;
            case '\n': out += "\\n"; break;
            case '\f': out += "\\f"; break;
            case '\r': out += "\\r"; break;
            default:
                if (byte < 0x20 || byte == 0x7F) {
                    char escaped[8];
                    std::snprintf(escaped, sizeof escaped, "\\u%04X", byte);
                    out += escaped;
                } else {
                    out += c;
                }
        }
    }
    out += '"';
    return out;
}

void push_codex_config_override(process::Options& command, std::string_view effort) {
    push_pair(command, "model_reasoning_effort=" + toml_quote(effort));
}

bool codegraph_mcp_server_args(process::Options& command, const fs::path& project) {
    std::error_code ec;
    // The error_code overload makes an unreadable path count as "no database" instead of throwing,
    // and nothing has been appended at that point.
    if (!fs::is_regular_file(project / ".codegraph" / "codegraph.db", ec)) return false;
    push_pair(command, "mcp_servers.codegraph.command=" + toml_quote("codegraph"));
    // The value is a TOML array with each element quoted by itself; for the project `/srv/a` it
    // reads `["serve","--mcp","--path","/srv/a"]`.
    push_pair(command, "mcp_servers.codegraph.args=[" + toml_quote("serve") + "," + toml_quote("--mcp") + "," +
                           toml_quote("--path") + "," + toml_quote(project.string()) + "]");
    push_pair(command, "mcp_servers.codegraph.default_tools_approval_mode=" + toml_quote("approve"));
    push_pair(command, "mcp_servers.codegraph.startup_timeout_sec=20");
    push_pair(command, "mcp_servers.codegraph.tool_timeout_sec=120");
    return true;
}

void http_mcp_server_args(process::Options& command, std::string_view name, std::string_view url,
                          std::string_view token_variable) {
    // The name goes into the dotted key unquoted, so it must be a plain TOML key: a dot in it
    // would open a further table level.
    const std::string prefix = "mcp_servers." + std::string(name) + ".";
    push_pair(command, prefix + "url=" + toml_quote(url));
    push_pair(command, prefix + "default_tools_approval_mode=" + toml_quote("approve"));
    // Only the variable's name is passed; the caller has to put the token itself into the
    // command's environment.
    push_pair(command, prefix + "bearer_token_env_var=" + toml_quote(token_variable));
    push_pair(command, prefix + "startup_timeout_sec=20");
    push_pair(command, prefix + "tool_timeout_sec=120");
}

void authoring_mcp_server_args(process::Options& command, std::string_view endpoint_url) {
    http_mcp_server_args(command, "qorva_authoring", endpoint_url, "QORVA_AUTHORING_SCREENSHOT_TOKEN");
}

bool is_ignorable_codex_log_line(std::string_view line) {
    // The line is lowered first, so the phrases searched for below must be written in lower case.
    const std::string lower = text::ascii_lower(line);
    if (lower.find("fseventspurgeeventsfordeviceuptoeventid") != std::string::npos) return true;
    return lower.find("codex_core::tools::router") != std::string::npos &&
           lower.find("failed to parse function arguments") != std::string::npos;
}

void kill_codex_process_tree(const fs::path& work_folder) {
    std::error_code ec;
    // The result is ignored on purpose of the call's order: a missing file must not keep the
    // processes from being ended.
    fs::remove(work_folder / "codex.pid", ec);
    process::terminate_children_in(work_folder.string());
}

}  // namespace qorva::agent
