/*
 * Fills one agent::AgentRequest from the caller's request, runs it to its end and hands back the
 * answer text with the elapsed time. One shared output reader receives the agent's lines while it
 * runs and supplies the failure detail afterwards. The request is moved into run_agent_request, so
 * each field must be set before that call.
 */
#include "services/outline/jobs/codex_run.hpp"

#include "config/config.hpp"
#include "services/agent/agent_request.hpp"
#include "services/agent/codex_launch.hpp"

namespace qorva::outline {

OutlineCodexResult run_outline_codex(const AppConfig& config, OutlineCodexRequest request) {
    agent::AgentRequest run;
    agent::CodexJob& job = run.job;
    job.launch = agent::prepare_codex_launch(config, request.project_root, request.model);
    job.prompt = request.prompt;
    job.output_schema = request.output_schema;
    job.schema_file_name = request.schema_file_name;
    job.answer_file_name = request.answer_file_name;
    job.codegraph = request.implementation_scan_allowed;
    job.time_limit = request.time_limit;
    // Zero or a negative limit selects the agent floor's value.
    job.quiet_limit = request.quiet_limit.count() > 0 ? request.quiet_limit : agent::agent_quiet_limit();
    job.cancel_when = request.abandoned;
    // The reader keeps its own bounded copies for the failure detail.
    auto reader = std::make_shared<agent::CodexOutputReader>(request.progress);
    // The callbacks hold the reader by shared pointer, since run, and the callbacks in it, is
    // moved away below.
    job.on_stdout_line = [reader](std::string_view line) { reader->on_stdout_line(line); };
    job.on_stderr_line = [reader](std::string_view line) { reader->on_stderr_line(line); };

    run.codes = {"outline.codexUnavailable", "outline.codexTimeout", "outline.codexFailed", "outline.codexEmpty"};
    run.records.operation = request.operation;
    run.records.request = Json{{"prompt", request.prompt}};
    // Added after the prompt, so a log field named "prompt" would replace it.
    if (request.log_fields.is_object()) {
        for (const auto& [key, value] : request.log_fields.items()) run.records.request[key] = value;
    }
    run.detail = agent::FailureDetail::error_log;
    run.failure_detail = [reader](const agent::CodexJobResult&) {
        return agent::codex_failure_detail(reader->collected_stderr(), reader->collected_stdout());
    };
    auto done = agent::run_agent_request(std::move(run));
    return {std::move(*done.answer), done.run.elapsed_ms};
}

}  // namespace qorva::outline
