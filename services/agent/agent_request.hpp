// One agent run for a feature: the one call every feature makes to have the
// codex agent answer a request. It ends the run when the HTTP client the
// request answers hangs up, writes the request record on the agent channel,
// runs the codex job, turns how the run ended into the feature's codes (the
// provider's billing refusal into "model.billingRequired"), and writes the
// failure or the response record. The feature says its codes, its records'
// own members, the job (limits, sandbox, hooks) and which ends it takes
// back instead of an error.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include "core/error.hpp"
#include "core/json.hpp"
#include "services/agent/codex_job.hpp"

namespace qorva::agent {

// A run whose model provider could not be reached (the agent kept
// reconnecting): the same code for every feature, a 502, worded by the
// interface.
inline constexpr std::string_view kModelUnreachableCode = "model.unreachable";

// How long an agent may say nothing before its run is taken for a model
// provider that does not answer: three times a model call's quiet limit
// (model_quiet_limit), since an agent also says nothing while its model
// reasons through one long step.
std::chrono::milliseconds agent_quiet_limit();

// A feature's codes for the ways its agent run fails, each a 502.
struct AgentCodes {
    std::string unavailable;  // the program could not be started
    std::string timeout;      // the time limit passed
    std::string failed;       // a non-zero exit; a cancel too, unless it is taken back
    std::string empty;        // an answer was asked for and the run left none
};

// The run's records on the agent channel: "<prefix> request" before it
// starts, then "<prefix> request failed" or "<prefix> response".
struct AgentRecords {
    std::string operation;
    std::string prefix = "llm";
    // Members of the request record after operation, method, model provider,
    // model and project root (the agent's working folder).
    Json request = Json::object();
    // Members of the response record after the run's own figures.
    Json response = Json::object();
};

// Where the agent's account of a failure goes besides the failure record.
enum class FailureDetail {
    record,     // nowhere else
    error_log,  // logged with the code on the error target as well
    reason,     // the error's reason too, for records that outlive the request
};

struct AgentRequest {
    CodexJob job;
    AgentCodes codes;
    AgentRecords records;
    FailureDetail detail = FailureDetail::record;
    // The agent's account of a failed exit, read from the finished run; by
    // default its standard error, else the first non-blank line of its
    // output, cut to 4,000 characters.
    std::function<std::string(const CodexJobResult&)> failure_detail;
    // The feature's words for a run that timed out (FailureDetail::reason).
    std::string timeout_reason;

    // Ends handed back in the answer instead of thrown.
    bool returns_cancel = false;
    bool returns_timeout = false;
    // A non-zero exit; a billing refusal is still thrown.
    bool returns_failed_exit = false;
    // The answer file, else the agent's last message; when there is one the
    // exit code decides nothing.
    bool last_message_answers = false;

    // Told of the error after its record is written, before it is thrown.
    std::function<void(const ApiError&, const CodexJobResult&)> on_failure;
};

struct AgentAnswer {
    bool cancelled = false;  // only with returns_cancel
    bool timed_out = false;  // only with returns_timeout
    bool failed = false;     // only with returns_failed_exit
    // The answer file's text (trimmed, or the last message, with
    // last_message_answers); always there when the job asked for one and
    // the run neither failed nor was taken back.
    std::optional<std::string> answer;
    CodexJobResult run;
};

// Throws ApiError: the feature's codes, "model.billingRequired",
// "model.unreachable", and the launcher's errors before the agent starts
// (each logged as a failure).
// Nothing of the run is left running or on disk when it returns.
AgentAnswer run_agent_request(AgentRequest request);

}  // namespace qorva::agent
