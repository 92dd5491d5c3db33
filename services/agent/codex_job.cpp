/*
 * Runs one codex process from command line to result. run_codex_job builds the command, starts the
 * child and polls it, while the child's I/O thread feeds each stdout line through
 * read_codex_event_line into event state guarded by a mutex. The polling loop reads that state and
 * the time of the last output to kill an agent that cannot reach its model or has gone silent.
 * Once the child has ended, the events are moved out, the thread's history is masked if the job
 * asks for it, and only then is the end decided and the answer file read.
 */
#include "services/agent/codex_job.hpp"

#include <atomic>
#include <memory>
#include <mutex>
#include <stop_token>

#include <unistd.h>

#include "core/atomic_file.hpp"
#include "core/error.hpp"
#include "core/json.hpp"
#include "core/private_folder.hpp"
#include "core/text.hpp"
#include "core/log.hpp"
#include "services/agent/thread_masking.hpp"
#include "services/llm/billing.hpp"

namespace qorva::agent {
namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;
// How often the run looks at its cancel check and its two limits; each can therefore be noticed
// about 100 ms late.
constexpr auto kFlagPoll = std::chrono::milliseconds(100);

// A member of another type counts as missing, so a malformed event cannot throw here.
std::optional<std::string> text_member(const Json& object, std::string_view key) {
    if (!object.is_object()) return std::nullopt;
    const auto it = object.find(key);
    if (it == object.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

// Walks back from the end, cutting one line per pass: "a\nquota\n\n" gives two blank lines and
// then "quota". The result is a view into `text`, so it must not outlive it.
std::string_view last_non_blank_line(std::string_view text) {
    while (!text.empty()) {
        const auto feed = text.rfind('\n');
        const auto line = trim_white_space(feed == std::string_view::npos ? text : text.substr(feed + 1));
        if (!line.empty()) return line;
        if (feed == std::string_view::npos) break;
        text = text.substr(0, feed);
    }
    return {};
}

// The answer file's text; none when missing, unreadable, too large or not UTF-8.
std::optional<std::string> read_answer(const fs::path& path, std::size_t max_bytes) {
    std::error_code ec;
    if (!fs::is_regular_file(path, ec)) return std::nullopt;
    const auto size = fs::file_size(path, ec);
    // The size is tested before reading so that a huge file is never loaded, and again on the
    // bytes below because the file may have grown in between.
    if (ec || size > max_bytes) return std::nullopt;
    std::string bytes;
    try {
        bytes = read_file_bytes(path);
    } catch (const std::exception&) {
        return std::nullopt;
    }
    if (bytes.size() > max_bytes || !is_valid_utf8(bytes)) return std::nullopt;
    return bytes;
}

// The agent has ended: its history of the thread (a resumed one, or the one
// it started) keeps nothing of the secrets. Only counts are logged.
void mask_thread_history(const CodexJob& job, const CodexEvents& events) {
    // The id the agent reported wins over the one asked for; with neither there is no history to
    // look for.
    const auto& thread = events.thread_id ? events.thread_id : job.resume_thread_id;
    if (!thread) return;
    // A stop that comes while the history is masked (its secrets read
    // included) ends the masking, which then removes what it did not reach;
    // one that ended the agent itself came before, and the history is still
    // masked whole, in time of its size.
    std::stop_source masking;
    std::optional<std::stop_callback<std::function<void()>>> follow;
    // A stop_callback on a token that is already stopped runs in its constructor, which would stop
    // the masking before it began. `follow` is declared after `masking` so that on an early return
    // it goes first and never touches a destroyed source.
    if (!job.cancel.is_cancelled()) follow.emplace(job.cancel.stop_token(), [&masking] { masking.request_stop(); });
    std::vector<std::string> secrets;
    try {
        secrets = job.secrets_to_mask();
    } catch (const std::exception& error) {
        logger("qorva::services::agent")->warn("agent history not masked: secrets unreadable error={}", error.what());
        return;
    }
    if (secrets.empty()) return;
    const auto report = mask_codex_thread(job.launch.home_dir, *thread, secrets, masking.get_token());
    follow.reset();
    auto log = logger("qorva::services::agent");
    if (report.stopped) {
        log->info("agent history masking stopped, the thread's unmasked history removed thread={} rollout_files={} "
                  "history_rows_removed={}",
                  *thread, report.rollout_files, report.history_rows);
    } else {
        log->info("agent history masked thread={} rollout_files={} rollout_matches={} history_rows={} short_secrets={}",
                  *thread, report.rollout_files, report.rollout_matches, report.history_rows, report.skipped_secrets);
    }
    for (const auto& failure : report.failures) log->warn("agent history masking failed thread={} error={}", *thread, failure);
}

// The events are written on the child's I/O thread and read after it ended.
struct EventReader {
    std::mutex mutex;
    CodexEvents events;
};

}  // namespace

// Folds one output line into the events. Lines that are not a JSON object are dropped before
// anything is touched, so they neither end a row of reconnections nor count towards one.
void read_codex_event_line(CodexEvents& events, std::string_view line, Clock::time_point now) {
    const auto trimmed = trim_white_space(line);
    if (!trimmed.starts_with('{') || !is_valid_utf8(trimmed)) return;
    Json event;
    try {
        event = parse_json_strict(trimmed);
    } catch (const std::exception&) {
        return;
    }
    if (!event.is_object()) return;
    // The first id found stays for the whole run; later events cannot change it. Both spellings of
    // the member are accepted.
    if (!events.thread_id) {
        if (event.contains("thread_id")) {
            events.thread_id = text_member(event, "thread_id");
        } else {
            events.thread_id = text_member(event, "threadId");
        }
    }
    const auto type = text_member(event, "type");
    const auto reconnecting = [&] {
        const auto message = text_member(event, "message");
        return type == "error" && message && trim_white_space(*message).starts_with("Reconnecting");
    };
    // Any other JSON object ends the row. Reconnecting errors at 0 s and 5 s give a start of 0 s
    // and a count of 2; a different event at 6 s clears both, so the unreachable limit measures
    // only an unbroken row.
    if (!reconnecting()) {
        events.reconnecting_since.reset();
        events.reconnections = 0;
    } else {
        if (!events.reconnecting_since) events.reconnecting_since = now;
        ++events.reconnections;
    }
    if (type == "item.completed" && event.contains("item")) {
        const auto& item = event["item"];
        if (text_member(item, "type") != std::optional<std::string>("agent_message")) return;
        const auto text = text_member(item, "text");
        // Each later non-blank message replaces the one before, so the last one stands at the end.
        if (text && !trim_white_space(*text).empty()) events.last_agent_message = std::string(trim_white_space(*text));
        return;
    }
    if (type != "error" && type != "turn.failed") return;
    std::optional<std::string> message;
    // The message inside "error" is preferred; the event's own "message" is used only when that
    // one is missing or not a string.
    if (event.contains("error")) message = text_member(event["error"], "message");
    if (!message) message = text_member(event, "message");
    if (!message || trim_white_space(*message).empty()) return;
    // Drops the oldest entry once the list is full, so it stays bounded and its back is the latest
    // error, which run_agent_request quotes for an unreachable model.
    if (events.errors.size() == CodexEvents::kKeptErrors) events.errors.erase(events.errors.begin());
    events.errors.push_back(std::move(*message));
}

bool CodexJobResult::billing_refused() const {
    // The whole kept stderr is searched but only the last non-blank line of stdout, so earlier
    // output that merely mentions billing does not make a refusal. Error events are searched one
    // by one.
    if (is_billing_error(stderr_head) || is_billing_error(last_non_blank_line(stdout_tail))) return true;
    for (const auto& error : events.errors) {
        if (is_billing_error(error)) return true;
    }
    return false;
}

// Builds what follows the program name. The order matters: "exec" and "resume" are subcommands and
// come first, and run_codex_job appends its own overrides and the job's trailing arguments after
// this list.
std::vector<std::string> codex_exec_arguments(const CodexJob& job, const fs::path& schema_path,
                                              const fs::path& answer_path) {
    std::vector<std::string> args{"exec"};
    if (job.resume_thread_id) {
        // A resumed run gets a read-only sandbox whatever job.sandbox says, given as a config
        // override. It also gets no "-C", so its folder comes from the child process's working
        // directory.
        args.insert(args.end(), {"resume", *job.resume_thread_id, "-c", R"(sandbox_mode="read-only")"});
    } else {
        args.insert(args.end(), {"--sandbox", job.sandbox, "--color", "never", "-C", job.launch.working_dir.string()});
    }
    args.emplace_back("--skip-git-repo-check");
    if (job.ephemeral) args.emplace_back("--ephemeral");
    args.insert(args.end(), {"--json", "-c", R"(otel.exporter="none")"});
    // Three states: unset adds nothing and leaves the choice to the agent's configuration, while
    // true and false are both written out.
    if (job.network_access) {
        args.emplace_back("-c");
        args.push_back(std::string("sandbox_workspace_write.network_access=") +
                       (*job.network_access ? "true" : "false"));
    }
    args.insert(args.end(), job.leading_args.begin(), job.leading_args.end());
    for (const auto& image : job.images) {
        args.emplace_back("-i");
        args.push_back(image.string());
    }
    if (job.output_schema) {
        args.insert(args.end(), {"--output-schema", schema_path.string(), "-o", answer_path.string()});
    }
    // "-" makes codex read the prompt from standard input, which run_codex_job fills from
    // job.prompt; the prompt thus never appears in the process list.
    args.emplace_back("-");
    return args;
}

CodexJobResult run_codex_job(CodexJob job) {
    const auto start = Clock::now();
    CodexJobResult result;
    // A run cancelled before it started starts nothing.
    if (job.cancel.is_cancelled()) {
        result.end = CodexJobResult::End::cancelled;
        return result;
    }
    // Declared before the child and kept to the end of the function, so the folder still exists
    // when the answer is read and outlives the child object.
    std::optional<PrivateTempFolder> folder;
    fs::path schema_path;
    fs::path answer_path;
    if (job.output_schema) {
        folder.emplace(".tmp");
        schema_path = folder->path() / job.schema_file_name;
        answer_path = folder->path() / job.answer_file_name;
        try {
            // The schema must be on disk before the agent starts, since the command line names its
            // path. Mode 0600 keeps it to the owner. Without a schema both paths stay empty and
            // codex_exec_arguments does not use them.
            write_file_atomic(schema_path, *job.output_schema, 0600);
        } catch (const std::exception& error) {
            throw internal_error_from(error);
        }
    }

    process::Options command;
    command.argv = {job.launch.program.string()};
    for (auto& arg : codex_exec_arguments(job, schema_path, answer_path)) command.argv.push_back(std::move(arg));
    command.working_dir = job.launch.working_dir.string();
    if (job.scrub_server_env) {
        for (char** item = environ; item != nullptr && *item != nullptr; ++item) {
            const std::string_view entry(*item);
            // Only the name is listed for removal: "QORVA_X=1" gives "QORVA_X".
            if (entry.starts_with("QORVA_")) command.env_remove.emplace_back(entry.substr(0, entry.find('=')));
        }
    }
    for (const auto& [name, value] : job.env) set_command_env(command, name, value);
    set_codex_home_env(command, job.launch.home_dir);
    configure_codex_model_provider(command, job.launch.model);
    if (job.reasoning_effort) push_codex_config_override(command, *job.reasoning_effort);
    if (job.codegraph) codegraph_mcp_server_args(command, job.launch.working_dir);
    command.argv.insert(command.argv.end(), job.trailing_args.begin(), job.trailing_args.end());
    // Written by the child's I/O thread, so an agent that never reads its
    // input cannot block the run; one that ends without reading it is judged
    // by its exit and its answer alone.
    command.stdin_data = std::move(job.prompt);
    command.parent_death_signal = job.parent_death_signal;
    // A limit of zero or less does not mean endless: kLongestRun applies instead.
    command.timeout = job.time_limit.count() > 0 ? job.time_limit
                                                 : std::chrono::duration_cast<std::chrono::milliseconds>(kLongestRun);
    // Drained to the end so a talkative agent never blocks on a full pipe.
    command.out.collect_cap = kStdoutTailKeep;
    command.out.keep = process::OutputOptions::Keep::tail;
    command.err.collect_cap = kStderrHeadKeep;
    command.err.keep = process::OutputOptions::Keep::head;
    // Replaces both caps and keeps the start of stdout instead of its end. result.stdout_tail then
    // holds the head of the output, and billing_refused looks at the last line of that head.
    if (job.output_head_keep) {
        command.out.collect_cap = command.err.collect_cap = *job.output_head_keep;
        command.out.keep = process::OutputOptions::Keep::head;
    }

    // Shared between the callbacks, which the child holds, and this function, which polls the
    // state and takes the events at the end.
    auto reader = std::make_shared<EventReader>();
    // When either stream last gave a line, for the quiet limit.
    auto last_said = std::make_shared<std::atomic<Clock::rep>>(Clock::now().time_since_epoch().count());
    const auto said_now = [last_said] {
        last_said->store(Clock::now().time_since_epoch().count(), std::memory_order_relaxed);
    };
    command.out.on_line = [reader, said_now, hook = std::move(job.on_stdout_line)](std::string_view line) {
        // Every line counts as a sign of life, including those that are not events.
        said_now();
        {
            const std::lock_guard lock(reader->mutex);
            read_codex_event_line(reader->events, line);
        }
        // Called after the lock is released, so a slow hook does not hold up the polling loop's
        // look at the events.
        if (hook) hook(line);
    };
    if (job.on_stdout_end) command.out.on_end = std::move(job.on_stdout_end);
    command.err.on_line = [said_now, hook = std::move(job.on_stderr_line)](std::string_view line) {
        said_now();
        if (hook) hook(line);
    };

    std::optional<process::Child> child;
    bool unreachable = false;
    bool quiet = false;
    try {
        child.emplace(std::move(command));
    } catch (const std::system_error& error) {
        // A failed start is a result and not an exception, so the caller can choose its own code;
        // start_error holds the system's reason. No agent ran, so there is no history to mask.
        result.end = CodexJobResult::End::not_started;
        result.start_error = error.code();
        result.elapsed_ms = static_cast<std::uint64_t>(
            std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
        return result;
    }
    {
        // Runs at once when the token was cancelled before the start. Ended
        // before the child is destroyed, so it never touches a gone child.
        const std::stop_callback on_cancel(job.cancel.stop_token(), [&child, graceful = job.graceful_cancel] {
            // Neither call ends the polling loop; it goes on until the child is gone, and its
            // output and exit are collected as usual.
            if (graceful) {
                child->terminate();
            } else {
                child->kill();
            }
        });
        const auto unreachable_now = [&] {
            if (job.unreachable_after.count() <= 0) return false;
            const std::lock_guard lock(reader->mutex);
            const auto& since = reader->events.reconnecting_since;
            // One notice is not enough. With a limit of 60 s, notices at 0 s and 10 s count as
            // unreachable from 60 s on, while a single notice followed by silence is left to the
            // quiet limit.
            return since && reader->events.reconnections > 1 && Clock::now() - *since >= job.unreachable_after;
        };
        const auto quiet_now = [&] {
            if (job.quiet_limit.count() <= 0) return false;
            const Clock::time_point since{Clock::duration(last_said->load(std::memory_order_relaxed))};
            return Clock::now() - since >= job.quiet_limit;
        };
        while (!child->wait_for(kFlagPoll)) {
            // Cancels through the job's token and not by a direct kill, so on_cancel picks the
            // gentle or the hard way and the check at the end sees a cancelled job.
            if (job.cancel_when && job.cancel_when()) job.cancel.cancel();
            if (!unreachable && unreachable_now()) {
                unreachable = true;
                child->kill();
            }
            // The flags make each kill happen once and record why it was done. Unreachable is
            // tested first and shuts out quiet, so at most one of the two is set.
            if (!quiet && !unreachable && quiet_now()) {
                quiet = true;
                child->kill();
            }
        }
        result.exit = child->wait();
    }

    auto output = child->result();
    result.stdout_tail = std::move(output.out);
    result.stderr_head = std::move(output.err);
    {
        const std::lock_guard lock(reader->mutex);
        result.events = std::move(reader->events);
    }
    // Needs the events for the thread id, so it comes after they are moved out. It runs for killed
    // and cancelled agents too, since they may have left history behind.
    if (job.secrets_to_mask) mask_thread_history(job, result.events);
    // A cancel that lands while the agent ends still wins: the caller has
    // moved on and wants nothing of this run.
    if (job.cancel.is_cancelled()) {
        result.end = CodexJobResult::End::cancelled;
    } else if (unreachable) {
        result.end = CodexJobResult::End::model_unreachable;
    } else if (quiet) {
        // An agent killed by the loop also has an exit, so the flags are tested before anything is
        // read from result.exit.
        result.end = CodexJobResult::End::quiet;
    } else if (result.exit.timed_out) {
        result.end = CodexJobResult::End::timed_out;
    } else if (job.output_schema) {
        // Read whatever the exit code was; run_agent_request decides whether the answer counts. A
        // plain exit sets no end here, so the result keeps its initial one.
        result.answer = read_answer(answer_path, job.answer_max_bytes);
    }
    // Taken last, so the time includes the masking and the reading of the answer as well as the
    // agent's run.
    result.elapsed_ms = static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
    return result;
}

}  // namespace qorva::agent
