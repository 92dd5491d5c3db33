#include "services/outline/jobs/codex_run.hpp"

#include "config/config.hpp"
#include "core/channel_log.hpp"
#include "core/error.hpp"
#include "services/agent/codex_job.hpp"
#include "services/llm/billing.hpp"
#include "services/tools/codex_launch.hpp"

namespace qorva::outline {

namespace {

constexpr std::string_view kMethod = "CODEX_CLI";

void log_request(const OutlineCodexRequest& request) {
    Json record = Json::object();
    record["operation"] = request.operation;
    record["method"] = kMethod;
    record["modelProvider"] = request.model.provider;
    record["model"] = request.model.model;
    record["projectRoot"] = request.project_root.string();
    record["prompt"] = request.prompt;
    if (request.log_fields.is_object()) {
        for (const auto& [key, value] : request.log_fields.items()) record[key] = value;
    }
    write_channel_log(LogChannel::agent, "llm request", std::move(record));
}

void log_failure(const OutlineCodexRequest& request, std::uint64_t elapsed_ms, const ApiError& error) {
    Json record = Json::object();
    record["operation"] = request.operation;
    record["method"] = kMethod;
    record["elapsedMs"] = elapsed_ms;
    record["code"] = error.code();
    record["error"] = error.message();
    write_channel_log(LogChannel::agent, "llm request failed", std::move(record));
}

// Throws the run's error when it failed.
void check_run(const OutlineCodexRequest& request, const agent::CodexJobResult& run, const CodexOutputReader& reader) {
    using End = agent::CodexJobResult::End;
    switch (run.end) {
        case End::not_started: throw bad_gateway("outline.codexUnavailable");
        case End::cancelled: throw bad_gateway("outline.codexFailed");
        case End::timed_out: throw bad_gateway("outline.codexTimeout");
        case End::exited: break;
    }
    if (run.exit.ok()) return;
    const auto detail = codex_failure_detail(reader.collected_stderr(), reader.collected_stdout());
    // The agent reports what the model provider answered in its error
    // events on standard output, so those are tested too.
    if (run.billing_refused() || is_billing_error(detail) || is_billing_error(reader.agent_errors())) {
        throw model_billing_required_error(request.model);
    }
    throw bad_gateway_with_detail("outline.codexFailed", detail);
}

}  // namespace

OutlineCodexResult run_outline_codex(const AppConfig& config, OutlineCodexRequest request) {
    agent::CodexJob job;
    job.launch = prepare_codex_launch(config, request.project_root, request.model);
    job.prompt = request.prompt;
    job.output_schema = request.output_schema;
    job.schema_file_name = request.schema_file_name;
    job.answer_file_name = request.answer_file_name;
    job.codegraph = request.implementation_scan_allowed;
    job.time_limit = request.time_limit;
    job.cancel_when = request.abandoned;
    // The reader keeps its own bounded copies for the failure detail.
    auto reader = std::make_shared<CodexOutputReader>(request.progress);
    job.on_stdout_line = [reader](std::string_view line) { reader->on_stdout_line(line); };
    job.on_stderr_line = [reader](std::string_view line) { reader->on_stderr_line(line); };

    const auto start = std::chrono::steady_clock::now();
    log_request(request);
    agent::CodexJobResult run;
    try {
        run = agent::run_codex_job(std::move(job));
        check_run(request, run, *reader);
    } catch (const ApiError& error) {
        const auto elapsed = std::chrono::steady_clock::now() - start;
        log_failure(request, static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count()), error);
        throw;
    }
    if (!run.answer) throw bad_gateway("outline.codexEmpty");
    return {std::move(*run.answer), run.elapsed_ms};
}

}  // namespace qorva::outline
