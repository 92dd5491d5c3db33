/*
 * Runs the agent program once for an outline job and returns the text it left in its answer file.
 * run_outline_codex sets up a private temporary folder, stores the schema there, logs the request
 * and lets run_agent start the child and wait for it. The child gets the prompt through standard
 * input and the two file paths as arguments, so the folder object has to stay alive until the
 * answer has been read. Errors from run_agent are logged with the time spent and thrown on to the
 * caller.
 */
#include "services/outline/codex_run.hpp"

#include <stdlib.h>

#include <fstream>
#include <iterator>
#include <limits>
#include <sstream>
#include <system_error>

#include "config/config.hpp"
#include "os/child_process.hpp"
#include "core/atomic_file.hpp"
#include "core/channel_log.hpp"
#include "core/private_folder.hpp"
#include "core/error.hpp"
#include "services/llm/billing.hpp"
#include "services/tools/codex_launch.hpp"
#include "core/text.hpp"

namespace qorva::outline {
namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::string_view kMethod = "CODEX_CLI";
constexpr auto kAbandonPoll = std::chrono::milliseconds(250);

// Whole milliseconds, cut off rather than rounded: 1250.9 ms gives 1250. The test for a negative
// count comes before the cast, which would otherwise turn -1 into a huge unsigned number.
std::uint64_t elapsed_ms_since(Clock::time_point start) {
    const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
    return elapsed < 0 ? 0 : static_cast<std::uint64_t>(elapsed);
}

// The last argument, "-", makes the agent take its prompt from standard input, where run_agent
// puts it. The path after "-o" must be the one that read_answer opens later, since the answer is
// taken from that file and not from standard output.
std::vector<std::string> outline_arguments(const fs::path& program, const fs::path& root, const fs::path& schema,
                                           const fs::path& answer) {
    return {program.string(),  "exec",    "--sandbox",       "read-only",       "--color",
            "never",           "-C",      root.string(),     "--skip-git-repo-check", "--ephemeral",
            "--json",          "-c",      R"(otel.exporter="none")", "--output-schema", schema.string(),
            "-o",              answer.string(), "-"};
}

void log_request(const OutlineCodexRequest& request) {
    Json record = Json::object();
    record["operation"] = request.operation;
    record["method"] = kMethod;
    record["modelProvider"] = request.model.provider;
    record["model"] = request.model.model;
    record["projectRoot"] = request.project_root.string();
    record["prompt"] = request.prompt;
    // Merged last, so a caller's field replaces one of the same name set above, for example
    // "model". Anything other than an object adds nothing.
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

// The answer as UTF-8 text; none when missing, unreadable or not UTF-8.
std::optional<std::string> read_answer(const fs::path& path) {
    std::error_code ec;
    // With the error code overload, a path that cannot be examined counts as "no file" instead of
    // throwing.
    if (!fs::is_regular_file(path, ec)) return std::nullopt;
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) return std::nullopt;
    // Text that the lossy conversion would change is refused whole, so no silently altered answer
    // reaches a parser. An empty file passes this test and comes back as an empty string, not as
    // none.
    if (text::lossy(bytes) != bytes) return std::nullopt;
    return bytes;
}

// Starts the agent, hands it the prompt and waits for it: steps that end
// with an ApiError which the caller logs as a failed request.
void run_agent(const AppConfig& config, const OutlineCodexRequest& request, const fs::path& schema,
               const fs::path& answer) {
    process::Options command;
    command.argv = outline_arguments(resolve_codex_program(config), request.project_root, schema, answer);
    command.working_dir = request.project_root.string();
    set_codex_home_env(command, codex_home_dir(config));
    configure_codex_model_provider(command, request.model);
    if (request.implementation_scan_allowed) codegraph_mcp_server_args(command, request.project_root);
    // Written by the child's I/O thread while it reads the output, so an agent
    // that never reads its input cannot block this request; one that ends
    // without reading it is judged by its exit and its answer alone.
    command.stdin_data = request.prompt;
    command.timeout = request.time_limit;

    // Declared before the child because both callbacks hold a reference to it. Locals are
    // destroyed in reverse order, so the child goes first, also when an exception leaves this
    // function.
    CodexOutputReader reader(request.progress);
    command.out.on_line = [&reader](std::string_view line) { reader.on_stdout_line(line); };
    command.err.on_line = [&reader](std::string_view line) { reader.on_stderr_line(line); };
    // The readers keep their own bounded copies.
    command.out.collect_cap = 0;
    command.err.collect_cap = 0;

    // An optional lets the child be built inside the try block and still be used after it. Only a
    // std::system_error from the start becomes "outline.codexUnavailable".
    std::optional<process::Child> child;
    try {
        child.emplace(std::move(command));
    } catch (const std::system_error&) {
        throw bad_gateway("outline.codexUnavailable");
    }

    std::optional<process::Exit> exit;
    // Each empty result means that the agent is still running, and only then is the caller's
    // callback asked. An agent that ends after 600 ms gives two empty waits, at about 250 and 500
    // ms, and its exit in the third. A caller that went away is noticed within roughly one poll.
    while (!(exit = child->wait_for(kAbandonPoll))) {
        if (request.abandoned && request.abandoned()) {
            // Waiting after the kill lets the child end before the exception unwinds the reader
            // and, further out, the temporary folder that it uses.
            child->kill();
            child->wait();
            throw bad_gateway("outline.codexFailed");
        }
    }
    // Tested before ok(), so that running out of time keeps its own error code instead of being
    // reported as an ordinary failure.
    if (exit->timed_out) throw bad_gateway("outline.codexTimeout");
    if (exit->ok()) return;

    const auto stdout_text = reader.collected_stdout();
    const auto stderr_text = reader.collected_stderr();
    const auto detail = codex_failure_detail(stderr_text, stdout_text);
    // The agent reports what the model provider answered in its error
    // events on standard output, so those are tested too.
    if (is_billing_error(detail) || is_billing_error(reader.agent_errors())) {
        throw model_billing_required_error(request.model);
    }
    throw bad_gateway_with_detail("outline.codexFailed", detail);
}

}  // namespace

OutlineCodexResult run_outline_codex(const AppConfig& config, OutlineCodexRequest request) {
    const PrivateTempFolder folder(".tmp");
    const auto schema_path = folder.path() / request.schema_file_name;
    const auto answer_path = folder.path() / request.answer_file_name;
    try {
        // Mode 0600 limits the schema file to its owner. A failed write is reported before any
        // request is logged, as the agent has not been started yet.
        write_file_atomic(schema_path, request.output_schema, 0600);
    } catch (const std::exception& error) {
        throw internal_error_from(error);
    }

    const auto start = Clock::now();
    log_request(request);
    try {
        run_agent(config, request, schema_path, answer_path);
    } catch (const ApiError& error) {
        log_failure(request, elapsed_ms_since(start), error);
        throw;
    }
    // Taken before the answer file is read, so the figure covers the agent's run and not the
    // reading.
    const auto elapsed = elapsed_ms_since(start);

    auto answer = read_answer(answer_path);
    // A successful exit is not enough: without a readable answer file the run still fails.
    if (!answer) throw bad_gateway("outline.codexEmpty");
    return {std::move(*answer), elapsed};
}

}  // namespace qorva::outline
