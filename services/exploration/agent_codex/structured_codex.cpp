#include "services/exploration/agent_codex/structured_codex.hpp"

#include <system_error>

#include "core/channel_log.hpp"
#include "core/error.hpp"
#include "core/tasks.hpp"
#include "services/agent/codex_job.hpp"
#include "services/exploration/agent_codex/answer_json.hpp"
#include "services/exploration/agent_codex/codex_readers.hpp"
#include "services/llm/billing.hpp"
#include "services/tools/codex_launch.hpp"
#include "core/text.hpp"

namespace qorva::exploration {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kOperation = "exploration.codex";
constexpr std::string_view kMethod = "CODEX_CLI";
constexpr std::string_view kTimeoutText = "智能体探索规划/评判超时";

std::size_t scalar_chars(std::string_view text) {
    std::size_t count = 0;
    text::Utf8Reader reader(text);
    while (!reader.done()) {
        reader.next();
        ++count;
    }
    return count;
}

}  // namespace

void build_codex_mcp_server_args(std::vector<std::string>& command, const McpServerSpec& spec) {
    const auto& name = spec.name;
    for (const auto& pair :
         {"mcp_servers." + name + ".url=\"" + spec.url + "\"",
          "mcp_servers." + name + ".default_tools_approval_mode=\"approve\"",
          "mcp_servers." + name + ".bearer_token_env_var=\"" + spec.bearer_token_env_var + "\"",
          "mcp_servers." + name + ".startup_timeout_sec=" + std::to_string(spec.startup_timeout_sec),
          "mcp_servers." + name + ".tool_timeout_sec=" + std::to_string(spec.tool_timeout_sec)}) {
        command.emplace_back("-c");
        command.push_back(pair);
    }
}

void log_codex_failure(std::string_view kind, std::string_view error_text, std::optional<int> exit_code,
                       std::uint64_t elapsed_ms) {
    Json record = Json::object();
    record["operation"] = kOperation;
    record["method"] = kMethod;
    record["kind"] = kind;
    record["exitCode"] = exit_code ? Json(*exit_code) : Json(nullptr);
    record["elapsedMs"] = elapsed_ms;
    record["code"] = is_billing_error(error_text) ? Json("model.billingRequired") : Json(nullptr);
    record["error"] = error_text;
    write_channel_log(LogChannel::agent, "agent request failed", std::move(record));
}

std::string agent_failure_message(std::optional<int> exit_code, std::string_view stderr_text,
                                  const std::vector<std::string>& agent_errors) {
    if (!agent_errors.empty()) return redact_agent_log_text(truncate_chars_with_ellipsis(agent_errors.back(), 600));
    if (!trim_white_space(stderr_text).empty()) {
        return redact_agent_log_text(truncate_chars_with_ellipsis(stderr_text, 600));
    }
    if (exit_code) return "智能体执行失败（退出码 " + std::to_string(*exit_code) + "）";
    return "智能体执行失败";
}

std::variant<StructuredCodexOutput, CodexRunFailure> run_codex_structured(
    const CodexLaunch& launch, const StructuredCodexRequest& request, std::string_view schema, std::string_view prompt,
    const std::optional<std::string>& resume_thread_id) {
    agent::CodexJob job;
    job.launch = launch;
    job.prompt = std::string(prompt);
    job.output_schema = std::string(schema);
    job.answer_file_name = "output.json";
    job.resume_thread_id = resume_thread_id;
    // A thread the repair run resumes must outlive the run.
    job.ephemeral = false;
    job.network_access = request.network_access;
    if (request.mcp_server) build_codex_mcp_server_args(job.leading_args, *request.mcp_server);
    job.images = request.images;
    job.reasoning_effort = request.reasoning_effort;
    job.env.assign(request.env.begin(), request.env.end());
    job.time_limit = request.timeout;
    if (request.cancel) job.cancel = *request.cancel;

    std::error_code canonical_error;
    auto root = fs::canonical(launch.working_dir, canonical_error);
    if (canonical_error) root = launch.working_dir;
    auto stdout_reader = std::make_shared<CodexStdoutReader>(root.string(), request.progress);
    auto stderr_reader = std::make_shared<CodexStderrReader>();
    job.on_stdout_line = [stdout_reader](std::string_view line) { stdout_reader->on_line(line); };
    job.on_stdout_end = [stdout_reader] { stdout_reader->on_end(); };
    job.on_stderr_line = [stderr_reader](std::string_view line) { stderr_reader->on_line(line); };

    Json record = Json::object();
    record["operation"] = kOperation;
    record["method"] = kMethod;
    record["executable"] = launch.program.string();
    record["workdir"] = launch.working_dir.string();
    record["modelProvider"] = launch.model.provider;
    record["model"] = launch.model.model;
    record["threadId"] = resume_thread_id ? Json(*resume_thread_id) : Json(nullptr);
    record["promptChars"] = scalar_chars(prompt);
    write_channel_log(LogChannel::agent, "agent request", std::move(record));

    agent::CodexJobResult run;
    try {
        run = agent::run_codex_job(std::move(job));
    } catch (const ApiError& error) {
        return CodexRunFailure{error.message()};
    }
    using End = agent::CodexJobResult::End;
    switch (run.end) {
        case End::cancelled: return CodexRunFailure{"cancelled", true};
        case End::not_started: {
            const std::string text =
                "无法启动智能体（" + launch.program.string() + "）：" + run.start_error.message();
            log_codex_failure("无法启动智能体", text, std::nullopt, run.elapsed_ms);
            return CodexRunFailure{text};
        }
        case End::timed_out:
            log_codex_failure("智能体执行超时", kTimeoutText, std::nullopt, run.elapsed_ms);
            return CodexRunFailure{std::string(kTimeoutText)};
        case End::exited: break;
    }

    const auto stderr_text = stderr_reader->collected();
    const std::optional<int> exit_code = run.exit.code >= 0 ? std::optional<int>(run.exit.code) : std::nullopt;
    // The answer file, else the agent's last message; the exit code decides nothing.
    std::optional<std::string> answer;
    if (run.answer && !trim_white_space(*run.answer).empty()) answer = std::string(trim_white_space(*run.answer));
    if (!answer) answer = run.events.last_agent_message;
    if (!answer) {
        auto message = agent_failure_message(exit_code, stderr_text, run.events.errors);
        log_codex_failure("智能体执行失败", message, exit_code, run.elapsed_ms);
        return CodexRunFailure{std::move(message), false, run.billing_refused()};
    }

    Json response = Json::object();
    response["operation"] = kOperation;
    response["method"] = kMethod;
    response["exitCode"] = run.exit.code;
    response["elapsedMs"] = run.elapsed_ms;
    response["stdoutBytes"] = run.stdout_tail.size();
    response["stderrBytes"] = stderr_text.size();
    response["threadId"] = run.events.thread_id ? Json(*run.events.thread_id) : Json(nullptr);
    write_channel_log(LogChannel::agent, "agent response", std::move(response));
    return StructuredCodexOutput{std::move(*answer), run.events.thread_id};
}

std::variant<CodexJsonOutput, CodexRunFailure> run_codex_for_json(
    const CodexLaunch& launch, const StructuredCodexRequest& request, std::string_view schema, std::string_view prompt,
    const std::optional<std::string>& resume_thread_id) {
    auto first = run_codex_structured(launch, request, schema, prompt, resume_thread_id);
    if (auto* failure = std::get_if<CodexRunFailure>(&first)) return std::move(*failure);
    auto& first_output = std::get<StructuredCodexOutput>(first);
    auto parsed = extract_json_object(first_output.text);
    if (auto* value = std::get_if<Json>(&parsed)) return CodexJsonOutput{std::move(*value), first_output.thread_id};

    const auto first_error = std::get<JsonAnswerFault>(parsed).text;
    const auto repair = retry_prompt_after_invalid_json(first_output.text, first_error);
    auto second = run_codex_structured(launch, request, schema, repair, first_output.thread_id);
    if (auto* failure = std::get_if<CodexRunFailure>(&second)) return std::move(*failure);
    auto& second_output = std::get<StructuredCodexOutput>(second);
    auto reparsed = extract_json_object(second_output.text);
    if (auto* value = std::get_if<Json>(&reparsed)) {
        return CodexJsonOutput{std::move(*value),
                               second_output.thread_id ? second_output.thread_id : first_output.thread_id};
    }
    return CodexRunFailure{"智能体返回的不是 JSON：" + first_error + "；修复重试后仍不是 JSON：" +
                           std::get<JsonAnswerFault>(reparsed).text};
}

}  // namespace qorva::exploration
