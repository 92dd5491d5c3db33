/*
 * Wraps one codex run in its channel records and turns its end into an answer or an ApiError.
 * run_agent_request writes the request record, hands the job to run_codex_job, then judges the
 * result by how it ended, and only for a plain exit by exit code and answer. Failures pass through
 * FailureReport, which writes the failure record and calls the feature's hook before the error is
 * thrown or the end is handed back. A cancel that the feature takes back leaves neither a failure
 * nor a response record.
 */
#include "services/agent/agent_request.hpp"

#include <chrono>

#include "core/channel_log.hpp"
#include "core/client_hangup.hpp"
#include "core/text.hpp"
#include "services/agent/narration.hpp"
#include "services/llm/billing.hpp"
#include "services/llm/llm_client.hpp"

namespace qorva::agent {
namespace {

using Clock = std::chrono::steady_clock;
constexpr std::string_view kMethod = "CODEX_CLI";

Json base_record(const AgentRecords& records, const ModelConfig& model) {
    return Json{{"operation", records.operation},
                {"method", kMethod},
                {"modelProvider", model.provider},
                {"model", model.model}};
}

// Members are assigned by name, so a feature's member replaces a base member of the same name. A
// value that is not an object adds nothing.
void add_members(Json& record, const Json& members) {
    if (!members.is_object()) return;
    for (const auto& [key, value] : members.items()) record[key] = value;
}

// What one failed run leaves: its record, the feature's hook, and the
// agent's account where the feature wants it beside the code.
class FailureReport {
public:
    FailureReport(const AgentRequest& request, const ModelConfig& model, Clock::time_point start)
        : request_(request), model_(model), start_(start) {}

    // `detail` empty: the record carries the error's own message.
    template <typename Error>
    Error&& report(Error&& error, const std::string& detail, const CodexJobResult* run) const {
        if (request_.detail == FailureDetail::reason && !detail.empty()) std::move(error).with_reason(detail);
        Json record = base_record(request_.records, model_);
        // The run's own time is used when there is one; without a run it is measured from
        // `start_`.
        record["elapsedMs"] = run ? run->elapsed_ms : elapsed_ms();
        record["code"] = error.code();
        // Only a plain exit has a status of the agent's own; after a kill or a failed start the
        // code would mislead.
        if (run && run->end == CodexJobResult::End::exited) record["status"] = run->exit.code;
        record["error"] = detail.empty() ? error.message() : detail;
        write_channel_log(LogChannel::agent, request_.records.prefix + " request failed", std::move(record));
        if (request_.on_failure && run) request_.on_failure(error, *run);
        // This is a reference to the caller's own error, not a copy. `throw report(temporary)`
        // works because the temporary lives until the thrown object is made; do not keep the
        // reference longer.
        return std::forward<Error>(error);
    }

    // The feature's code for a failed exit, with the detail logged beside it when asked.
    ApiError failed_exit(const std::string& code, const std::string& detail) const {
        if (request_.detail == FailureDetail::error_log && !detail.empty()) return bad_gateway_with_detail(code, detail);
        return bad_gateway(code);
    }

private:
    std::uint64_t elapsed_ms() const {
        return static_cast<std::uint64_t>(
            std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start_).count());
    }

    // Both references point at locals of run_agent_request, so a report must not outlive that
    // call.
    const AgentRequest& request_;
    const ModelConfig& model_;
    Clock::time_point start_;
};

// A blank answer file counts as none and falls back to the agent's last message. A file holding "
// ok\n" gives "ok".
std::optional<std::string> answer_or_last_message(const CodexJobResult& run) {
    if (run.answer && !trim_white_space(*run.answer).empty()) return std::string(trim_white_space(*run.answer));
    return run.events.last_agent_message;
}

}  // namespace

std::chrono::milliseconds agent_quiet_limit() { return 3 * model_quiet_limit(); }

AgentAnswer run_agent_request(AgentRequest request) {
    CodexJob& job = request.job;
    // A client that hung up waits for nothing: the agent's group is ended.
    if (!job.cancel_when) {
        // Set only when the feature brought no check of its own; a feature's own cancel_when
        // therefore replaces the hang-up check. The lambda keeps its own copy of the flag's
        // handle, and run_codex_job calls it while it polls.
        if (const HangupFlag hangup = current_request_hangup()) job.cancel_when = [hangup] { return hangup->load(); };
    }
    // These are copied out now because the job is moved into run_codex_job below, and the records
    // and messages after the run still need them.
    const ModelConfig model = job.launch.model;
    const auto quiet_limit = job.quiet_limit;
    const std::string program = job.launch.program.string();
    const bool wants_answer = job.output_schema.has_value();

    Json record = base_record(request.records, model);
    record["projectRoot"] = job.launch.working_dir.string();
    add_members(record, request.records.request);
    write_channel_log(LogChannel::agent, request.records.prefix + " request", std::move(record));

    const auto start = Clock::now();
    const FailureReport failures(request, model, start);
    AgentAnswer out;
    try {
        out.run = run_codex_job(std::move(job));
    } catch (ApiError& error) {
        // No run exists here, so the record has no status and on_failure is not called. `error` is
        // passed by reference and the bare throw passes on the same object.
        failures.report(error, {}, nullptr);
        throw;
    }
    const CodexJobResult& run = out.run;
    const AgentCodes& codes = request.codes;
    // Called only on the failed path, after `run` is filled, so a feature's failure_detail does no
    // work for a run that succeeded.
    const auto detail_of = [&] {
        return request.failure_detail ? request.failure_detail(run) : codex_failure_detail(run.stderr_head, run.stdout_tail);
    };

    switch (run.end) {
        case CodexJobResult::End::not_started:
            throw failures.report(bad_gateway(codes.unavailable),
                                  "无法启动智能体（" + program + "）：" + run.start_error.message(), &run);
        case CodexJobResult::End::cancelled:
            if (request.returns_cancel) {
                out.cancelled = true;
                return out;
            }
            throw failures.report(bad_gateway(codes.failed), {}, &run);
        case CodexJobResult::End::timed_out:
            if (request.returns_timeout) {
                // A timeout that is taken back is still recorded and still reaches on_failure;
                // only the throw is left out.
                failures.report(bad_gateway(codes.timeout), request.timeout_reason, &run);
                out.timed_out = true;
                return out;
            }
            throw failures.report(bad_gateway(codes.timeout), request.timeout_reason, &run);
        case CodexJobResult::End::model_unreachable: {
            // The agent's last words on it ("Reconnecting… (Connection
            // failed …)") go to the logs beside the code, never to the user.
            const std::string said = run.events.errors.empty() ? std::string() : run.events.errors.back();
            // The agent's words go into the error, while the empty detail makes the failure record
            // carry the error's own message.
            throw failures.report(bad_gateway_with_detail(kModelUnreachableCode, said), {}, &run);
        }
        case CodexJobResult::End::quiet:
            // Nothing on either stream for the quiet limit: the provider
            // took the agent's request and never answered it.
            throw failures.report(ApiError(504, kModelNotAnsweringCode).with_retry_after(30),
                                  "the agent said nothing for " + std::to_string(quiet_limit.count()) +
                                      " ms",
                                  &run);
        case CodexJobResult::End::exited: break;
    }

    // With last_message_answers the exit code is ignored: exit 1 with a last message "done"
    // answers "done", and the response record shows status 1. Otherwise the answer file counts
    // only after exit 0.
    if (request.last_message_answers) {
        out.answer = answer_or_last_message(run);
    } else if (run.exit.ok()) {
        out.answer = run.answer;
    }
    // Exit 2 without last_message_answers fails here, and so does exit 0 with it when neither file
    // nor message gave text. Exit 0 without it passes on, even with no answer, to the check for a
    // wanted answer below.
    if (!out.answer && (!run.exit.ok() || request.last_message_answers)) {
        const std::string detail = detail_of();
        // The agent reports what the provider answered on either stream and
        // in its error events.
        if (run.billing_refused() || is_billing_error(detail)) {
            // Tested before returns_failed_exit, so a refusal is thrown even for a feature that
            // takes failed exits back.
            throw failures.report(model_billing_required_error(model), detail, &run);
        }
        // Exit 0 reaches this line only with last_message_answers and nothing to answer with,
        // hence the code for an empty answer.
        const std::string& code = run.exit.ok() ? codes.empty : codes.failed;
        if (request.returns_failed_exit && !run.exit.ok()) {
            failures.report(failures.failed_exit(code, detail), detail, &run);
            out.failed = true;
            return out;
        }
        throw failures.report(failures.failed_exit(code, detail), detail, &run);
    }
    // Here the exit was 0 and last_message_answers is off: the answer file was missing,
    // unreadable, too large or not UTF-8.
    if (wants_answer && !out.answer) throw failures.report(bad_gateway(codes.empty), {}, &run);

    Json response = base_record(request.records, model);
    response["elapsedMs"] = run.elapsed_ms;
    response["status"] = run.exit.code;
    if (out.answer) response["outputBytes"] = out.answer->size();
    // These are the sizes of the kept parts, so they stop at the job's caps however much the agent
    // wrote.
    response["stdoutBytes"] = run.stdout_tail.size();
    response["stderrBytes"] = run.stderr_head.size();
    response["threadId"] = run.events.thread_id ? Json(*run.events.thread_id) : Json(nullptr);
    add_members(response, request.records.response);
    write_channel_log(LogChannel::agent, request.records.prefix + " response", std::move(response));
    return out;
}

}  // namespace qorva::agent
