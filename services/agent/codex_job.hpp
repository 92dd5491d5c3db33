// One run of the codex agent, the only place the server starts the codex
// program: `codex exec --json`, the prompt handed over on standard input, the
// answer schema and answer file in a private folder of the run, the launcher's
// provider, home folder and code-graph arguments, the event lines read as they
// come, and one cancellation token and one time limit, both of which end the
// agent's whole process group. Features do not call it themselves: they
// run an agent through agent_request.hpp, which maps the result's end.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "core/tasks.hpp"
#include "os/child_process.hpp"
#include "services/agent/codex_launch.hpp"

namespace qorva::agent {

// What a time limit of zero stands for: no run goes on for ever.
inline constexpr std::chrono::hours kLongestRun{4};
// Both streams are read to their end; these bounded copies are kept for
// failure reports (errors come last on standard output, first on standard error).
inline constexpr std::size_t kStdoutTailKeep = 256u << 10;
inline constexpr std::size_t kStderrHeadKeep = 64u << 10;
inline constexpr std::size_t kDefaultAnswerMaxBytes = 8u << 20;
// An agent that cannot reach its model provider says "Reconnecting…" and
// waits for the network for ever; a run whose model requests have failed
// this long, more than once and with nothing else in between, is ended as
// unreachable (within a minute of the first failure, codex's back-off
// included). A single reconnection may well be followed by a long answer.
inline constexpr std::chrono::seconds kModelUnreachableAfter{45};

struct CodexJob {
    CodexLaunch launch;  // program, working folder ("-C"), home folder, model
    std::string prompt;
    // The JSON Schema of the final answer; without one there is no answer file.
    std::optional<std::string> output_schema;
    std::string schema_file_name = "schema.json";
    std::string answer_file_name = "answer.json";
    std::size_t answer_max_bytes = kDefaultAnswerMaxBytes;

    // Continues an earlier thread instead of starting in the working folder.
    std::optional<std::string> resume_thread_id;
    bool ephemeral = true;
    // "read-only" unless the agent is meant to write its working folder.
    std::string sandbox = "read-only";
    std::optional<bool> network_access;
    // Arguments placed before the images and the answer files ("-c" pairs).
    std::vector<std::string> leading_args;
    std::vector<std::filesystem::path> images;
    std::optional<std::string> reasoning_effort;
    // Declares the code-graph server when the project has its database.
    bool codegraph = true;
    // Arguments placed last, after the provider's.
    std::vector<std::string> trailing_args;
    std::vector<std::pair<std::string, std::string>> env;
    // Drops every QORVA_* variable of the server's environment that `env` and
    // the launch do not set themselves (for agents that run project code).
    bool scrub_server_env = false;
    // When set, both streams keep their first this many bytes instead of the
    // default tail and head copies.
    std::optional<std::size_t> output_head_keep;

    // Counted from the start; zero means kLongestRun.
    std::chrono::milliseconds time_limit{0};
    // How long the model requests may keep failing (zero: no limit).
    std::chrono::milliseconds unreachable_after = kModelUnreachableAfter;
    // How long the agent may say nothing at all, on either stream, counted
    // from its last line (zero: no limit): an agent whose model provider
    // accepted a request and never answers it says nothing while it waits,
    // and only its own far longer time-outs would end the wait.
    std::chrono::milliseconds quiet_limit{0};
    // Cancelled before or while the agent runs: its group is ended at once
    // (with graceful_cancel: SIGTERM first, SIGKILL after the grace).
    CancellationToken cancel;
    bool graceful_cancel = false;
    // Sent to the agent when the server dies, however it dies (0: nothing).
    int parent_death_signal = 0;
    // For callers whose "gone away" is a flag rather than a token (a hung-up
    // HTTP client, a closed reply queue): polled every 100 ms, true cancels.
    std::function<bool()> cancel_when;

    // Called on the child's I/O thread for each line (narration, progress).
    std::function<void(std::string_view)> on_stdout_line;
    std::function<void()> on_stdout_end;
    std::function<void(std::string_view)> on_stderr_line;
    // Asked once the agent has ended, however it ended: texts (a sign-in
    // password the agent read or typed) to mask in the agent's own history
    // of this run's thread (thread_masking.hpp), read then since the run
    // itself may have stored new ones.
    std::function<std::vector<std::string>()> secrets_to_mask;
};

// What the agent's event lines said, read as they came.
struct CodexEvents {
    std::optional<std::string> thread_id;           // the first one seen
    std::optional<std::string> last_agent_message;  // trimmed, not blank
    // Messages of "error" events and failed turns, the last kKeptErrors.
    std::vector<std::string> errors;
    static constexpr std::size_t kKeptErrors = 32;
    // Since when the agent has only been reconnecting to its model: the
    // first "Reconnecting…" error after any other event, and how many came.
    std::optional<std::chrono::steady_clock::time_point> reconnecting_since;
    std::size_t reconnections = 0;
};

struct CodexJobResult {
    enum class End { exited, timed_out, cancelled, not_started, model_unreachable, quiet };
    End end = End::exited;
    process::Exit exit;
    std::error_code start_error;  // why the program could not start
    // The answer file when the agent exited by itself and left a regular
    // file of at most answer_max_bytes of UTF-8 text.
    std::optional<std::string> answer;
    std::string stdout_tail;
    std::string stderr_head;
    CodexEvents events;
    std::uint64_t elapsed_ms = 0;

    bool exited_ok() const { return end == End::exited && exit.ok(); }
    // Whether the provider refused for balance, quota or plan: standard error,
    // the agent's error events or its last output line say so.
    bool billing_refused() const;
};

// Throws ApiError before the agent starts: 500 "internal.error" (the run
// folder or the home folder), the provider's 400s. Everything else is in
// the result. Nothing of the run is left running or on disk when it returns.
CodexJobResult run_codex_job(CodexJob job);

// The arguments after the program up to "-" (without the provider's).
std::vector<std::string> codex_exec_arguments(const CodexJob& job, const std::filesystem::path& schema_path,
                                              const std::filesystem::path& answer_path);

// Feeds one standard output line, read at `now`, into the events.
void read_codex_event_line(CodexEvents& events, std::string_view line,
                           std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now());

}  // namespace qorva::agent
