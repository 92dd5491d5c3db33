/*
 * Runs the codex agent once on a finished extraction prompt and hands back its raw answer text,
 * which is neither parsed nor cached here. One request object gathers the launch settings, answer
 * schema, limits, error codes and log records, and is then given whole to the shared agent runner.
 * Cancellation comes back as an empty optional; for a failed run, the detail text is picked from
 * the agent's captured output.
 */
#include "services/chapters/context/codex_run.hpp"

#include <chrono>

#include "config/config.hpp"
#include "core/app_state.hpp"
#include "core/error.hpp"
#include "core/tasks.hpp"
#include "core/text.hpp"
#include "services/agent/agent_request.hpp"
#include "services/chapters/context/extraction_prompt.hpp"
#include "services/models/model_configs.hpp"
#include "services/agent/codex_launch.hpp"

namespace qorva::chapters {
namespace fs = std::filesystem;
namespace {

constexpr std::string_view kOperation = "chapter.context.extract";
constexpr auto kRunLimit = std::chrono::seconds(240);
constexpr std::size_t kFailureTextLimit = 4000;

// "medium" for the high reasoning mode, "low" otherwise.
std::string_view reasoning_effort(AgentReasoningMode mode) {
    return mode == AgentReasoningMode::High ? "medium" : "low";
}

}  // namespace

// Standard error wins whenever it holds more than white space. Otherwise standard output is walked
// backwards line by line: for "a\nb\n\n" the scan passes two blank ends and stops at "b". If both
// are blank the result is empty.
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
            // Steps over the newline itself, so the next round sees the line before it; a line
            // that starts at 0 was the first and ends the loop.
            end = start == 0 ? 0 : start - 1;
        }
    }
    return truncate_chars_with_notice(text, kFailureTextLimit);
}

std::optional<std::string> run_context_codex(std::string prompt, const AppState& state, const fs::path& project_root,
                                             const docs_store::OutlineNode& node, const CancellationToken& token,
                                             std::string_view cache_key) {
    const ModelConfig model = load_default_model(state, "multimodal");
    agent::AgentRequest run;
    agent::CodexJob& job = run.job;
    job.launch = agent::prepare_codex_launch(*state.config, project_root, model);
    job.output_schema = std::string(context_schema_text());
    job.schema_file_name = "context-schema.json";
    job.answer_file_name = "context.json";
    job.answer_max_bytes = kContextAnswerMaxBytes;
    job.reasoning_effort = std::string(reasoning_effort(state.config->agent_reasoning_mode));
    job.time_limit = kRunLimit;
    // The chapter run abandons the extraction when its token fires: the
    // agent's whole group is ended then, not only when it exits by itself.
    job.cancel = token;
    run.returns_cancel = true;

    run.codes = {"context.codexUnavailable", "context.codexTimeout", "context.codexFailed", "context.codexEmpty"};
    run.records.operation = std::string(kOperation);
    // The record copies the prompt, so this must stay ahead of the move into the job below.
    run.records.request = Json{{"nodeId", node.id}, {"nodeTitle", node.title}, {"cacheKey", std::string(cache_key)},
                               {"prompt", prompt}};
    run.records.response = Json{{"nodeId", node.id}};
    run.failure_detail = [](const agent::CodexJobResult& result) {
        return context_failure_text(result.stdout_tail, result.stderr_head);
    };
    job.prompt = std::move(prompt);

    // job refers into run, so neither may be read after this move.
    auto done = agent::run_agent_request(std::move(run));
    if (done.cancelled) return std::nullopt;
    return std::move(done.answer);
}

}  // namespace qorva::chapters
