#include "services/chapters/context/codex_run.hpp"

#include <chrono>

#include "config/config.hpp"
#include "core/app_state.hpp"
#include "core/channel_log.hpp"
#include "core/error.hpp"
#include "core/tasks.hpp"
#include "core/text.hpp"
#include "services/agent/codex_job.hpp"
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

Json base_record() { return Json{{"operation", kOperation}, {"method", kMethod}}; }

// "medium" for the high reasoning mode, "low" otherwise.
std::string_view reasoning_effort(AgentReasoningMode mode) {
    return mode == AgentReasoningMode::High ? "medium" : "low";
}

void log_step_failure(const ApiError& error, std::uint64_t elapsed_ms) {
    Json record = base_record();
    record["elapsedMs"] = elapsed_ms;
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

std::optional<std::string> run_context_codex(std::string prompt, const AppState& state, const fs::path& project_root,
                                             const docs_store::OutlineNode& node, const CancellationToken& token,
                                             std::string_view cache_key) {
    const ModelConfig model = load_default_model(state, "multimodal");
    agent::CodexJob job;
    job.launch = prepare_codex_launch(*state.config, project_root, model);
    job.output_schema = std::string(context_schema_text());
    job.schema_file_name = "context-schema.json";
    job.answer_file_name = "context.json";
    job.answer_max_bytes = kContextAnswerMaxBytes;
    job.reasoning_effort = std::string(reasoning_effort(state.config->agent_reasoning_mode));
    job.time_limit = kRunLimit;
    job.cancel = token;

    Json request = base_record();
    request["modelProvider"] = model.provider;
    request["model"] = model.model;
    request["projectRoot"] = project_root.string();
    request["nodeId"] = node.id;
    request["nodeTitle"] = node.title;
    request["cacheKey"] = std::string(cache_key);
    request["prompt"] = prompt;
    write_channel_log(LogChannel::agent, "llm request", std::move(request));
    job.prompt = std::move(prompt);

    // The chapter run abandons the extraction when its token fires: the
    // agent's whole group is ended then, not only when it exits by itself.
    const auto run = agent::run_codex_job(std::move(job));
    using End = agent::CodexJobResult::End;
    if (run.end == End::cancelled) return std::nullopt;
    if (run.end == End::not_started) {
        Json failed = base_record();
        failed["error"] = run.start_error.message();
        write_channel_log(LogChannel::agent, "llm request failed", std::move(failed));
        throw bad_gateway("context.codexUnavailable");
    }
    if (run.end == End::timed_out) {
        const auto error = bad_gateway("context.codexTimeout");
        log_step_failure(error, run.elapsed_ms);
        throw error;
    }
    if (run.exit.code == 0) {
        if (!run.answer) throw bad_gateway("context.codexEmpty");
        Json response = base_record();
        response["modelProvider"] = model.provider;
        response["model"] = model.model;
        response["elapsedMs"] = run.elapsed_ms;
        response["nodeId"] = node.id;
        response["outputBytes"] = run.answer->size();
        write_channel_log(LogChannel::agent, "llm response", std::move(response));
        return run.answer;
    }
    const auto failure = context_failure_text(run.stdout_tail, run.stderr_head);
    Json failed = base_record();
    failed["status"] = static_cast<std::int32_t>(run.exit.code);
    failed["error"] = failure;
    write_channel_log(LogChannel::agent, "llm request failed", std::move(failed));
    if (run.billing_refused() || is_billing_error(failure)) throw model_billing_required_error(model);
    throw bad_gateway("context.codexFailed");
}

}  // namespace qorva::chapters
