#include "services/chapters/context/codex_run.hpp"

#include <stdlib.h>

#include <chrono>
#include <fstream>
#include <system_error>

#include "config/config.hpp"
#include "core/text.hpp"
#include "os/child_process.hpp"
#include "core/app_state.hpp"
#include "core/atomic_file.hpp"
#include "core/channel_log.hpp"
#include "core/private_folder.hpp"
#include "core/error.hpp"
#include "core/tasks.hpp"
#include "services/chapters/context/extraction_prompt.hpp"
#include "services/llm/billing.hpp"
#include "services/models/model_configs.hpp"
#include "services/tools/codex_launch.hpp"

namespace qorva::chapters {
namespace fs = std::filesystem;
namespace {

constexpr std::string_view kOperation = "chapter.context.extract";
constexpr std::string_view kMethod = "CODEX_CLI";
constexpr auto kRunLimit = std::chrono::seconds(240);
constexpr std::size_t kFailureTextLimit = 4000;
// Enough of each stream for the failure text: the end of the event lines,
// the start of the error output.
constexpr std::size_t kStdoutTail = 256u << 10;
constexpr std::size_t kStderrHead = 64u << 10;

std::uint64_t elapsed_ms(std::chrono::steady_clock::time_point since) {
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - since).count());
}

Json base_record() { return Json{{"operation", kOperation}, {"method", kMethod}}; }

// "medium" for the high reasoning mode, "low" otherwise.
std::string_view reasoning_effort(AgentReasoningMode mode) {
    return mode == AgentReasoningMode::High ? "medium" : "low";
}

process::Options build_command(const AppState& state, const fs::path& program, const fs::path& project_root,
                               const fs::path& folder, const ModelConfig& model, std::string prompt) {
    process::Options command;
    command.argv = {program.string(),
                    "exec",
                    "--sandbox",
                    "read-only",
                    "--color",
                    "never",
                    "-C",
                    project_root.string(),
                    "--skip-git-repo-check",
                    "--ephemeral",
                    "--json",
                    "-c",
                    "otel.exporter=\"none\"",
                    "--output-schema",
                    (folder / "context-schema.json").string(),
                    "-o",
                    (folder / "context.json").string(),
                    "-"};
    command.working_dir = project_root.string();
    set_codex_home_env(command, codex_home_dir(*state.config));
    configure_codex_model_provider(command, model);
    push_codex_config_override(command, reasoning_effort(state.config->agent_reasoning_mode));
    codegraph_mcp_server_args(command, project_root);
    command.stdin_data = std::move(prompt);
    command.timeout = kRunLimit;
    command.out.collect_cap = kStdoutTail;
    command.out.keep = process::OutputOptions::Keep::tail;
    command.err.collect_cap = kStderrHead;
    command.err.keep = process::OutputOptions::Keep::head;
    return command;
}

void log_step_failure(const ApiError& error, std::chrono::steady_clock::time_point started) {
    Json record = base_record();
    record["elapsedMs"] = elapsed_ms(started);
    record["timedOut"] = error.code() == "context.codexTimeout";
    record["error"] = error.message();
    write_channel_log(LogChannel::agent, "llm request failed", std::move(record));
}

}  // namespace

std::string context_failure_text(std::string_view out, std::string_view err) {
    auto text = trim_white_space(err);
    if (text.empty()) {
        std::size_t end = out.size();
        while (end > 0) {
            auto start = out.rfind('\n', end - 1);
            start = start == std::string_view::npos ? 0 : start + 1;
            auto line = out.substr(start, end - start);
            if (line.ends_with('\r')) line.remove_suffix(1);
            if (!trim_white_space(line).empty()) {
                text = trim_white_space(line);
                break;
            }
            end = start == 0 ? 0 : start - 1;
        }
    }
    return truncate_chars_with_notice(text, kFailureTextLimit);
}

std::string require_context_answer(const fs::path& answer_file) {
    std::error_code ec;
    if (!fs::is_regular_file(answer_file, ec)) throw bad_gateway("context.codexEmpty");
    const auto size = fs::file_size(answer_file, ec);
    if (ec || size > kContextAnswerMaxBytes) throw bad_gateway("context.codexEmpty");
    std::string text;
    try {
        text = read_file_bytes(answer_file);
    } catch (const std::exception&) {
        throw bad_gateway("context.codexEmpty");
    }
    if (text.size() > kContextAnswerMaxBytes || !is_valid_utf8(text)) throw bad_gateway("context.codexEmpty");
    return text;
}

std::optional<std::string> run_context_codex(std::string prompt, const AppState& state, const fs::path& project_root,
                                             const docs_store::OutlineNode& node, const CancellationToken& token,
                                             std::string_view cache_key) {
    const PrivateTempFolder folder("qorva-context-");
    try {
        write_file_atomic(folder.path() / "context-schema.json", context_schema_text());
    } catch (const std::exception& error) {
        throw internal_error_from(error);
    }
    const ModelConfig model = load_default_model(state, "multimodal");
    const fs::path program = resolve_codex_program(*state.config);
    const auto started = std::chrono::steady_clock::now();

    Json request = base_record();
    request["modelProvider"] = model.provider;
    request["model"] = model.model;
    request["projectRoot"] = project_root.string();
    request["nodeId"] = node.id;
    request["nodeTitle"] = node.title;
    request["cacheKey"] = std::string(cache_key);
    request["prompt"] = prompt;
    write_channel_log(LogChannel::agent, "llm request", std::move(request));

    auto command = build_command(state, program, project_root, folder.path(), model, std::move(prompt));
    std::optional<process::Child> child;
    try {
        child.emplace(std::move(command));
    } catch (const std::system_error& error) {
        Json failed = base_record();
        failed["error"] = error.what();
        write_channel_log(LogChannel::agent, "llm request failed", std::move(failed));
        throw bad_gateway("context.codexUnavailable");
    }

    // The chapter run abandons the extraction when its token fires: the
    // agent's whole group is ended then, not only when it exits by itself.
    process::Exit exit;
    while (true) {
        if (token.is_cancelled()) {
            child->kill();
            child->wait();
            return std::nullopt;
        }
        if (const auto done = child->wait_for(std::chrono::milliseconds(100))) {
            exit = *done;
            break;
        }
    }
    if (exit.timed_out) {
        const auto error = bad_gateway("context.codexTimeout");
        log_step_failure(error, started);
        throw error;
    }
    const auto output = child->result();
    if (exit.code == 0 && !token.is_cancelled()) {
        auto answer = require_context_answer(folder.path() / "context.json");
        Json response = base_record();
        response["modelProvider"] = model.provider;
        response["model"] = model.model;
        response["elapsedMs"] = elapsed_ms(started);
        response["nodeId"] = node.id;
        response["outputBytes"] = answer.size();
        write_channel_log(LogChannel::agent, "llm response", std::move(response));
        return answer;
    }
    const auto failure = context_failure_text(output.out, output.err);
    Json failed = base_record();
    failed["status"] = static_cast<std::int32_t>(exit.code);
    failed["error"] = failure;
    write_channel_log(LogChannel::agent, "llm request failed", std::move(failed));
    if (token.is_cancelled()) return std::nullopt;
    if (is_billing_error(failure)) throw model_billing_required_error(model);
    throw bad_gateway("context.codexFailed");
}

}  // namespace qorva::chapters
