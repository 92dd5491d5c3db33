/*
 * Runs the Codex command line as a child process with an output schema and returns its answer, as
 * text or as a parsed JSON object. run_codex_structured writes the schema to a temporary folder,
 * builds arguments and environment, sends the prompt on standard input and polls until exit,
 * cancellation or timeout. The answer is then taken from the output file or, failing that, from
 * the collected event lines, which also give the thread id. run_codex_for_json sits on top and
 * asks once more, in the same thread when its id is known, if the answer does not parse.
 */
#include "services/exploration/agent_loop/structured_codex.hpp"

#include <stdlib.h>

#include <cerrno>
#include <fstream>
#include <iterator>
#include <system_error>

#include "os/child_process.hpp"
#include "core/channel_log.hpp"
#include "core/private_folder.hpp"
#include "core/error.hpp"
#include "core/tasks.hpp"
#include "services/exploration/agent_loop/answer_json.hpp"
#include "services/exploration/agent_loop/codex_readers.hpp"
#include "services/llm/billing.hpp"
#include "services/tools/codex_launch.hpp"
#include "core/text.hpp"

namespace qorva::exploration {
namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;
constexpr std::string_view kOperation = "exploration.codex";
constexpr std::string_view kMethod = "CODEX_CLI";
// Upper bound on how long a cancellation or a passed deadline can go unnoticed between two checks
// of the wait loop.
constexpr auto kPoll = std::chrono::milliseconds(200);
constexpr std::string_view kTimeoutText = "智能体探索规划/评判超时";

std::uint64_t elapsed_ms_since(Clock::time_point start) {
    const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
    return elapsed < 0 ? 0 : static_cast<std::uint64_t>(elapsed);
}

// Returns nothing on success and the error text on failure, so callers test for a value to detect
// an error.
std::optional<std::string> write_whole_file(const fs::path& path, std::string_view bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out) return std::error_code(errno, std::generic_category()).message();
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    out.close();
    // Checked after close, because buffered bytes may reach the disk only then and a full disk
    // would otherwise go unseen.
    if (!out) return std::string("写入失败：") + path.string();
    return std::nullopt;
}

// Lines without "\n" and one trailing "\r", in order.
std::vector<std::string_view> output_lines(std::string_view text) {
    // The views point into the text passed in, which has to outlive the returned list.
    std::vector<std::string_view> lines;
    for (auto line : text::split_keeping_empty(text, "\n")) {
        if (line.ends_with('\r')) line.remove_suffix(1);
        lines.push_back(line);
    }
    return lines;
}

// Blank lines and lines that are not JSON give no value, so plain text mixed into the event stream
// is skipped by the callers and does not end their search.
std::optional<Json> json_line(std::string_view line) {
    const auto trimmed = trim_white_space(line);
    if (trimmed.empty()) return std::nullopt;
    try {
        return parse_json_strict(trimmed);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::optional<std::string> text_at(const Json& object, std::string_view key) {
    if (!object.is_object()) return std::nullopt;
    const auto it = object.find(key);
    if (it == object.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

// Counts decoded characters, not bytes: "超时" counts as 2 although it takes 6 bytes in UTF-8.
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

// Each setting becomes its own "-c" pair. Text values carry TOML quotes and numbers stay bare, so
// a timeout of 30 is passed as tool_timeout_sec=30. For the bearer token only the name of an
// environment variable is passed, so the variable itself has to be in the child's environment.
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

std::vector<std::string> structured_codex_arguments(const CodexLaunch& launch, const StructuredCodexRequest& request,
                                                    const fs::path& schema_path, const fs::path& output_path,
                                                    const std::optional<std::string>& resume_thread_id) {
    std::vector<std::string> args{"exec"};
    if (resume_thread_id) {
        // A resumed run gets its read-only sandbox through a config override and no "-C"; its
        // working directory comes from the process options set in run_codex_structured.
        args.insert(args.end(), {"resume", *resume_thread_id, "-c", "sandbox_mode=\"read-only\""});
    } else {
        args.insert(args.end(), {"--sandbox", "read-only", "--color", "never", "-C", launch.working_dir.string()});
    }
    args.insert(args.end(), {"--skip-git-repo-check", "--json", "-c", "otel.exporter=\"none\"", "-c",
                             std::string("sandbox_workspace_write.network_access=") +
                                 (request.network_access ? "true" : "false")});
    if (request.mcp_server) build_codex_mcp_server_args(args, *request.mcp_server);
    for (const auto& image : request.images) {
        args.emplace_back("-i");
        args.push_back(image.string());
    }
    // The closing "-" makes Codex read the prompt from standard input, which keeps long prompts
    // out of the argument list.
    args.insert(args.end(), {"--output-schema", schema_path.string(), "-o", output_path.string(), "-"});
    return args;
}

// A missing exit code is logged as null, as happens when the program did not start or was stopped
// at its deadline. The "code" member is filled only when the error text is recognised as a billing
// error.
void log_codex_failure(std::string_view kind, std::string_view error_text, std::optional<int> exit_code,
                       std::uint64_t elapsed_ms) {
    Json record = Json::object();
    record["operation"] = kOperation;
    record["method"] = kMethod;
    record["kind"] = kind;
    record["exitCode"] = exit_code ? Json(*exit_code) : Json(nullptr);
    record["elapsedMs"] = elapsed_ms;
    record["code"] = is_billing_error(error_text) ? Json("model.billingRequired") : Json(nullptr);
    record["error"] = error_text;
    write_channel_log(LogChannel::agent, "agent request failed", std::move(record));
}

// Picks the most specific text available, in falling order: the last error event with a message,
// then standard error, then the exit code, then a fixed sentence.
std::string agent_failure_message(std::optional<int> exit_code, std::string_view stderr_text,
                                  std::string_view stdout_text) {
    const auto lines = output_lines(stdout_text);
    // Searched from the end, so the latest failure wins. An event whose message is blank does not
    // stop the search, and an earlier one can still be used.
    for (auto it = lines.rbegin(); it != lines.rend(); ++it) {
        const auto event = json_line(*it);
        if (!event) continue;
        const auto type = text_at(*event, "type");
        if (type != std::optional<std::string>("error") && type != std::optional<std::string>("turn.failed")) continue;
        std::optional<std::string> message;
        // The nested error.message is preferred; the message beside "type" is read only when the
        // nested one is absent or not a string.
        if (event->contains("error")) message = text_at((*event)["error"], "message");
        if (!message) message = text_at(*event, "message");
        if (message && !trim_white_space(*message).empty()) {
            return redact_agent_log_text(truncate_chars_with_ellipsis(*message, 600));
        }
    }
    if (!trim_white_space(stderr_text).empty()) {
        return redact_agent_log_text(truncate_chars_with_ellipsis(stderr_text, 600));
    }
    if (exit_code) return "智能体执行失败（退出码 " + std::to_string(*exit_code) + "）";
    return "智能体执行失败";
}

// The first line with a usable id wins. A line whose "thread_id" is present but not a string is
// passed over without looking at its "threadId".
std::optional<std::string> find_codex_thread_id(std::string_view stdout_text) {
    for (const auto line : output_lines(stdout_text)) {
        const auto event = json_line(line);
        if (!event || !event->is_object()) continue;
        if (event->contains("thread_id")) {
            if (auto id = text_at(*event, "thread_id")) return id;
            continue;
        }
        if (auto id = text_at(*event, "threadId")) return id;
    }
    return std::nullopt;
}

// Prefers the file named by "-o". If that is missing, blank or not valid UTF-8, the last non-blank
// agent_message among the completed items is used. Both ways return the text trimmed, and no value
// means that neither source had an answer.
std::optional<std::string> read_codex_final_answer(const fs::path& output_path, std::string_view stdout_text) {
    std::ifstream in(output_path, std::ios::binary);
    if (in) {
        const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        const auto trimmed = trim_white_space(bytes);
        if (!in.bad() && !trimmed.empty() && is_valid_utf8(trimmed)) return std::string(trimmed);
    }
    const auto lines = output_lines(stdout_text);
    for (auto it = lines.rbegin(); it != lines.rend(); ++it) {
        const auto event = json_line(*it);
        if (!event || text_at(*event, "type") != std::optional<std::string>("item.completed")) continue;
        if (!event->contains("item")) continue;
        const auto& item = (*event)["item"];
        if (text_at(item, "type") != std::optional<std::string>("agent_message")) continue;
        const auto answer = text_at(item, "text");
        if (answer && !trim_white_space(*answer).empty()) return std::string(trim_white_space(*answer));
    }
    return std::nullopt;
}

// Blocks the calling thread until the child has ended. An ordinary failure is returned as
// CodexRunFailure, whose text can be shown as the reason; a cancelled run additionally sets its
// second member to true.
std::variant<StructuredCodexOutput, CodexRunFailure> run_codex_structured(
    const CodexLaunch& launch, const StructuredCodexRequest& request, std::string_view schema, std::string_view prompt,
    const std::optional<std::string>& resume_thread_id) {
    const auto start = Clock::now();
    std::string folder_failure;
    // Schema and output file both lie in this folder, so it has to stay in scope until the answer
    // has been read.
    const auto folder = PrivateTempFolder::make("qorva-codex-", folder_failure);
    if (!folder) return CodexRunFailure{folder_failure};
    const auto schema_path = folder->path() / "schema.json";
    const auto output_path = folder->path() / "output.json";
    if (auto error = write_whole_file(schema_path, schema)) return CodexRunFailure{*error};

    process::Options command;
    command.argv = {launch.program.string()};
    for (auto& arg : structured_codex_arguments(launch, request, schema_path, output_path, resume_thread_id)) {
        command.argv.push_back(std::move(arg));
    }
    command.working_dir = launch.working_dir.string();
    for (const auto& [name, value] : request.env) set_command_env(command, name, value);
    // Turns a configuration error into a returned failure, so the caller handles it like any other
    // failed run.
    try {
        set_codex_home_env(command, launch.home_dir);
        configure_codex_model_provider(command, launch.model);
    } catch (const ApiError& error) {
        return CodexRunFailure{error.message()};
    }
    push_codex_config_override(command, request.reasoning_effort);
    codegraph_mcp_server_args(command, launch.working_dir);

    Json record = Json::object();
    record["operation"] = kOperation;
    record["method"] = kMethod;
    record["executable"] = launch.program.string();
    record["workdir"] = launch.working_dir.string();
    record["modelProvider"] = launch.model.provider;
    record["model"] = launch.model.model;
    record["threadId"] = resume_thread_id ? Json(*resume_thread_id) : Json(nullptr);
    // The log gets the length of the prompt and not its text.
    record["promptChars"] = scalar_chars(prompt);
    write_channel_log(LogChannel::agent, "agent request", std::move(record));

    std::error_code canonical_error;
    auto root = fs::canonical(launch.working_dir, canonical_error);
    // A working directory that cannot be resolved is used as configured; this affects only the
    // reader's root, not where the child runs.
    if (canonical_error) root = launch.working_dir;
    // The callbacks share ownership of the readers with this function, so the readers exist as
    // long as either side needs them.
    auto stdout_reader = std::make_shared<CodexStdoutReader>(root.string(), request.progress);
    auto stderr_reader = std::make_shared<CodexStderrReader>();
    command.out.on_line = [stdout_reader](std::string_view line) { stdout_reader->on_line(line); };
    command.out.on_end = [stdout_reader] { stdout_reader->on_end(); };
    command.err.on_line = [stderr_reader](std::string_view line) { stderr_reader->on_line(line); };
    // The readers above do the collecting, and their collected() text is what gets parsed later,
    // so the process layer is told to keep nothing.
    command.out.collect_cap = 0;
    command.err.collect_cap = 0;
    // Written by the child's I/O thread, so an agent that never reads its
    // input cannot block the run.
    command.stdin_data = std::string(prompt);

    std::optional<process::Child> child;
    try {
        child.emplace(std::move(command));
    } catch (const std::system_error& error) {
        const std::string text = "无法启动智能体（" + launch.program.string() + "）：" + error.code().message();
        log_codex_failure("无法启动智能体", text, std::nullopt, elapsed_ms_since(start));
        return CodexRunFailure{text};
    }

    // Counted from the start of the function, so preparing files and arguments uses up part of the
    // allowance. A timeout of zero or less means no limit, as the check in the loop skips it.
    const auto deadline = start + request.timeout;
    std::optional<process::Exit> exit;
    while (!(exit = child->wait_for(kPoll))) {
        // Cancellation is checked before the deadline, so a run that meets both in one round is
        // reported as cancelled, and it writes no failure record.
        if (request.cancel && request.cancel->is_cancelled()) {
            child->kill();
            // Waits after the kill so that the child is really gone before the temporary folder is
            // left behind.
            child->wait();
            return CodexRunFailure{"cancelled", true};
        }
        if (request.timeout.count() > 0 && Clock::now() >= deadline) {
            child->kill();
            child->wait();
            log_codex_failure("智能体执行超时", kTimeoutText, std::nullopt, elapsed_ms_since(start));
            return CodexRunFailure{std::string(kTimeoutText)};
        }
    }

    const auto stdout_text = stdout_reader->collected();
    const auto stderr_text = stderr_reader->collected();
    // A negative code means there is no regular exit status, and it is kept out of the user's
    // message.
    const std::optional<int> exit_code = exit->code >= 0 ? std::optional<int>(exit->code) : std::nullopt;
    auto thread_id = find_codex_thread_id(stdout_text);
    auto answer = read_codex_final_answer(output_path, stdout_text);
    // Success depends on having an answer, not on the exit code: a run that exits with 1 but left
    // an answer is still returned as output.
    if (!answer) {
        auto message = agent_failure_message(exit_code, stderr_text, stdout_text);
        log_codex_failure("智能体执行失败", message, exit_code, elapsed_ms_since(start));
        return CodexRunFailure{std::move(message)};
    }

    Json response = Json::object();
    response["operation"] = kOperation;
    response["method"] = kMethod;
    response["exitCode"] = exit->code;
    response["elapsedMs"] = elapsed_ms_since(start);
    response["stdoutBytes"] = stdout_text.size();
    response["stderrBytes"] = stderr_text.size();
    response["threadId"] = thread_id ? Json(*thread_id) : Json(nullptr);
    write_channel_log(LogChannel::agent, "agent response", std::move(response));
    return StructuredCodexOutput{std::move(*answer), std::move(thread_id)};
}

// Makes at most two runs. Each has the full request timeout, so a limit of 60 seconds allows about
// 120 in total.
std::variant<CodexJsonOutput, CodexRunFailure> run_codex_for_json(
    const CodexLaunch& launch, const StructuredCodexRequest& request, std::string_view schema, std::string_view prompt,
    const std::optional<std::string>& resume_thread_id) {
    auto first = run_codex_structured(launch, request, schema, prompt, resume_thread_id);
    // Only an answer that does not parse is retried; a run that failed, timed out or was cancelled
    // is passed on as it is.
    if (auto* failure = std::get_if<CodexRunFailure>(&first)) return std::move(*failure);
    auto& first_output = std::get<StructuredCodexOutput>(first);
    auto parsed = extract_json_object(first_output.text);
    if (auto* value = std::get_if<Json>(&parsed)) return CodexJsonOutput{std::move(*value), first_output.thread_id};

    const auto first_error = std::get<JsonAnswerFault>(parsed).text;
    const auto repair = retry_prompt_after_invalid_json(first_output.text, first_error);
    // Resumes the thread of the first run so the repair prompt has its context. Without a thread
    // id this starts a new thread, which is why the prompt also carries the earlier answer and the
    // parse error.
    auto second = run_codex_structured(launch, request, schema, repair, first_output.thread_id);
    if (auto* failure = std::get_if<CodexRunFailure>(&second)) return std::move(*failure);
    auto& second_output = std::get<StructuredCodexOutput>(second);
    auto reparsed = extract_json_object(second_output.text);
    if (auto* value = std::get_if<Json>(&reparsed)) {
        // The resumed run may not report an id, so the first one is kept and the caller can still
        // continue the thread.
        return CodexJsonOutput{std::move(*value),
                               second_output.thread_id ? second_output.thread_id : first_output.thread_id};
    }
    return CodexRunFailure{"智能体返回的不是 JSON：" + first_error + "；修复重试后仍不是 JSON：" +
                           std::get<JsonAnswerFault>(reparsed).text};
}

}  // namespace qorva::exploration
