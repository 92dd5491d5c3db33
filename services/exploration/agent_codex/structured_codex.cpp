#include "services/exploration/agent_codex/structured_codex.hpp"

#include <system_error>

#include "core/error.hpp"
#include "core/tasks.hpp"
#include "services/agent/agent_request.hpp"
#include "services/exploration/agent_codex/answer_json.hpp"
#include "services/exploration/agent_codex/codex_readers.hpp"
#include "services/agent/codex_launch.hpp"
#include "core/text.hpp"

namespace qorva::exploration {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kOperation = "exploration.codex";
constexpr std::string_view kFailedCode = "exploration.codexFailed";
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
    const agent::CodexLaunch& launch, const StructuredCodexRequest& request, std::string_view schema,
    std::string_view prompt, const std::optional<std::string>& resume_thread_id) {
    agent::AgentRequest run;
    agent::CodexJob& job = run.job;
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
    job.secrets_to_mask = request.secrets_to_mask;

    std::error_code canonical_error;
    auto root = fs::canonical(launch.working_dir, canonical_error);
    if (canonical_error) root = launch.working_dir;
    auto stdout_reader = std::make_shared<CodexStdoutReader>(root.string(), request.progress, request.secrets_to_mask);
    auto stderr_reader = std::make_shared<CodexStderrReader>();
    job.on_stdout_line = [stdout_reader](std::string_view line) { stdout_reader->on_line(line); };
    job.on_stdout_end = [stdout_reader] { stdout_reader->on_end(); };
    job.on_stderr_line = [stderr_reader](std::string_view line) { stderr_reader->on_line(line); };

    // Every failure reads as the agent's own account: the runs that use
    // the answer report it with their own code.
    const std::string failed(kFailedCode);
    run.codes = {failed, failed, failed, failed};
    run.records.operation = std::string(kOperation);
    run.records.prefix = "agent";
    run.records.request = Json{{"executable", launch.program.string()},
                               {"threadId", resume_thread_id ? Json(*resume_thread_id) : Json(nullptr)},
                               {"promptChars", scalar_chars(prompt)}};
    run.detail = agent::FailureDetail::reason;
    run.timeout_reason = std::string(kTimeoutText);
    run.returns_cancel = true;
    run.last_message_answers = true;
    run.failure_detail = [stderr_reader](const agent::CodexJobResult& result) {
        const std::optional<int> exit_code =
            result.exit.code >= 0 ? std::optional<int>(result.exit.code) : std::nullopt;
        return agent_failure_message(exit_code, stderr_reader->collected(), result.events.errors);
    };

    agent::AgentAnswer done;
    try {
        done = agent::run_agent_request(std::move(run));
    } catch (const ApiError& error) {
        return CodexRunFailure{error.reason().value_or(error.message()), false, error.code() == "model.billingRequired",
                               error.code()};
    }
    if (done.cancelled) return CodexRunFailure{"cancelled", true};
    return StructuredCodexOutput{std::move(*done.answer), done.run.events.thread_id};
}

std::variant<CodexJsonOutput, CodexRunFailure> run_codex_for_json(
    const agent::CodexLaunch& launch, const StructuredCodexRequest& request, std::string_view schema,
    std::string_view prompt, const std::optional<std::string>& resume_thread_id) {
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
