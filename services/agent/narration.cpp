/*
 * Turns what the codex agent prints into progress events for a ProgressSink. CodexOutputReader
 * takes the lines of both streams, keeps bounded copies for later reports, and parses each
 * standard output line as JSON; classify_codex_event then maps the event's type, passing item
 * events on to describe_codex_outline_event. An empty optional anywhere on that path means there
 * is nothing to show. Most texts are built twice, as a localized message with parameters and as an
 * English fallback, and the two must be kept in step. The reader's buffers share one mutex, which
 * is not held while the sink runs.
 */
#include "services/agent/narration.hpp"

#include <cstdint>
#include <limits>

#include "core/text.hpp"
#include "core/view_json.hpp"
#include "services/agent/codex_launch.hpp"
#include "services/agent/shell_command.hpp"

namespace qorva::agent {
namespace {

// The UTF-8 form of U+FFFD, which stands in for undecodable bytes; filter_output_lines drops the
// lines that contain it.
constexpr std::string_view kReplacementCharacter = "\xEF\xBF\xBD";

std::string cut(std::string_view text) { return std::string(text::scalar_prefix(text, kEventTextLimit)); }

// Gives nothing for a value that is no object, a missing member or a member that is not a string,
// so callers can pass array elements unchecked. An empty string is still returned as a value.
std::optional<std::string> item_text(const Json& object, std::string_view name) {
    if (!object.is_object()) return std::nullopt;
    const auto found = object.find(name);
    if (found == object.end() || !found->is_string()) return std::nullopt;
    return found->get<std::string>();
}

std::optional<std::int64_t> integer_member(const Json& object, std::string_view name) {
    const auto found = object.find(name);
    if (found == object.end()) return std::nullopt;
    // An unsigned number also counts as an integer in this JSON library, so it is excluded here
    // and range-checked below: 2^63 gives nothing rather than wrapping to a negative code. A
    // fraction such as 1.0 gives nothing either.
    if (found->is_number_integer() && !found->is_number_unsigned()) return found->get<std::int64_t>();
    if (found->is_number_unsigned()) {
        const auto value = found->get<std::uint64_t>();
        if (value <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
            return static_cast<std::int64_t>(value);
        }
    }
    return std::nullopt;
}

// The fallback is stored in the message, and outline_progress_event copies it from there into the
// plain text, so both carry the same English words.
ProgressEvent with_fallback(std::string kind, LocalizedMessage message, std::string fallback) {
    return outline_progress_event(std::move(kind), localized_message_fallback(std::move(message), std::move(fallback)));
}

// Gives "docs/search" for server "docs" and tool "search", the tool alone when the server is
// missing or blank, and "MCP" when no tool is named at all.
std::string tool_label(const Json& item) {
    const auto tool = mcp_tool_name(item_text(item, "tool"), item).value_or("MCP");
    const auto server = item_text(item, "server").value_or("");
    const auto trimmed_tool = std::string(trim_white_space(tool));
    const auto trimmed_server = std::string(trim_white_space(server));
    return trimmed_server.empty() ? trimmed_tool : trimmed_server + "/" + trimmed_tool;
}

std::optional<ProgressEvent> started_command(const Json& item) {
    const auto command = item_text(item, "command");
    if (!command) return std::nullopt;
    const auto display = normalize_command_text(*command);
    return with_fallback("command", localized_message_param(localized_message_new("outline.commandRunning"), "command", display),
                         "Running command: " + display);
}

std::optional<ProgressEvent> completed_command(const Json& item) {
    const auto command = item_text(item, "command");
    if (!command) return std::nullopt;
    const auto status = item_text(item, "status").value_or("");
    const auto code = integer_member(item, "exit_code");
    // Either sign is enough: status "completed" with exit code 2 still gets the kind "warning",
    // though its message below is the one for a completed command with a code.
    const bool failed = status == "failed" || (code && *code != 0);

    LocalizedMessage message;
    std::string fallback;
    std::string kind = failed ? "warning" : "command";
    // Has to come before the general failure branches: a search that found nothing also ends with
    // code 1, and would otherwise be shown as a warning. The kind is set back to "command" for the
    // same reason.
    if (failed && code == 1 && is_no_match_exit(*command, 1)) {
        message = localized_message_new("outline.commandNoMatches");
        fallback = "Command completed (no matches found)";
        kind = "command";
    } else if (failed && code && (static_cast<std::uint32_t>(*code) & 0xFFFF0000u) == 0xC0000000u) {
        // The cast keeps the low 32 bits, so the code matches whether reported signed or unsigned:
        // -1073741510 and 3221225786 are both 0xC000013A, whose upper half is 0xC000. No event is
        // produced at all then, not even one with the output.
        return std::nullopt;  // a system status such as a process stopped from outside
    } else if (status == "failed" && code) {
        message = localized_message_signed_param(localized_message_new("outline.commandFailedWithCode"), "code", *code);
        fallback = "Command failed (exit code " + std::to_string(*code) + ")";
    } else if (status == "failed") {
        message = localized_message_new("outline.commandFailed");
        fallback = "Command failed";
    } else if (status == "completed" && code) {
        message = localized_message_signed_param(localized_message_new("outline.commandCompletedWithCode"), "code", *code);
        fallback = "Command completed (exit code " + std::to_string(*code) + ")";
    } else {
        message = localized_message_new("outline.commandCompleted");
        fallback = "Command completed";
    }

    if (const auto output = item_text(item, "aggregated_output")) {
        const auto filtered = filter_output_lines(*output);
        const auto trimmed = trim_white_space(filtered);
        if (!trimmed.empty()) {
            // One excerpt serves the fallback and the parameter. Both get the line break in front
            // of it, so that the output starts on its own line in either form.
            const auto excerpt = cut(trimmed);
            fallback += "\n" + excerpt;
            message = localized_message_param(std::move(message), "output", "\n" + excerpt);
        }
    } else {
        message = localized_message_param(std::move(message), "output", "");
    }
    return with_fallback(std::move(kind), std::move(message), std::move(fallback));
}

std::optional<ProgressEvent> tool_call(const Json& item, bool completed) {
    const auto label = tool_label(item);
    if (!completed) {
        return with_fallback("tool", localized_message_param(localized_message_new("outline.toolCalling"), "name", label),
                             "Calling tool: " + label);
    }
    if (item_text(item, "status") == "failed" || item.contains("error")) {
        // Never empty, since the lookup ends in a general sentence; the failure text below always
        // has something after its line break.
        const auto error = codex_error_event_message(item);
        auto message = localized_message_param(localized_message_new("outline.toolFailed"), "name", label);
        message = localized_message_param(std::move(message), "error", error);
        return with_fallback("warning", std::move(message), "Tool call failed: " + label + "\n" + error);
    }
    return with_fallback("tool", localized_message_param(localized_message_new("outline.toolCompleted"), "name", label),
                         "Tool call completed: " + label);
}

std::optional<ProgressEvent> todo_list(const Json& item) {
    const auto items = item.find("items");
    if (items == item.end() || !items->is_array()) return std::nullopt;
    std::string lines;
    for (const auto& entry : *items) {
        const auto text = item_text(entry, "text");
        // Entries without text are left out; a "completed" that is missing or not a boolean counts
        // as open. Two entries may give "✓ read" and "○ write" on separate lines.
        if (!text) continue;
        const auto done = entry.find("completed");
        const bool completed = done != entry.end() && done->is_boolean() && done->get<bool>();
        if (!lines.empty()) lines += '\n';
        lines += completed ? "✓ " : "○ ";
        lines += *text;
    }
    if (lines.empty()) return std::nullopt;
    // Shortened after joining, so the limit holds for the whole list and not for each entry.
    return plain_progress_event("plan", cut(lines));
}

}  // namespace

Json to_json(const ProgressEvent& step) {
    Json out{{"kind", step.kind}, {"text", step.text}};
    put_present(out, "textI18n", step.text_i18n);
    return out;
}

void send_progress(const ProgressSink& sink, ProgressEvent event) {
    if (sink) sink(event);
}

ProgressEvent outline_progress_event(std::string kind, LocalizedMessage message) {
    ProgressEvent event;
    event.kind = std::move(kind);
    // Must be read before the message is moved away on the next line.
    event.text = message.fallback.value_or("");
    event.text_i18n = std::move(message);
    return event;
}

// Leaves text_i18n unset, for text that comes from the agent and has no translation key.
ProgressEvent plain_progress_event(std::string kind, std::string text) {
    ProgressEvent event;
    event.kind = std::move(kind);
    event.text = std::move(text);
    return event;
}

ProgressEvent status_event(std::string code, std::string fallback) {
    return with_fallback("status", localized_message_new(std::move(code)), std::move(fallback));
}

ProgressEvent agent_turn_completed_event() { return status_event("outline.agentTurnCompleted", "Agent analysis completed"); }

ProgressEvent file_changed_event(const std::vector<std::string>& paths) {
    std::string joined;
    for (const auto& path : paths) {
        if (!joined.empty()) joined += ", ";
        joined += path;
    }
    return with_fallback("file", localized_message_param(localized_message_new("outline.fileChanged"), "paths", joined),
                         "Files changed: " + joined);
}

ProgressEvent searching_event(std::string_view query) {
    // Cut once, so the parameter and the fallback show the same query.
    const auto shown = cut(query);
    return with_fallback("search", localized_message_param(localized_message_new("outline.searching"), "query", shown),
                         "Search: " + shown);
}

std::optional<std::string> mcp_tool_name(const std::optional<std::string>& tool, const Json& item) {
    if (tool) return tool;
    return item_text(item, "name");
}

// Types not listed here give no event, as does JSON that is not an object or has no type, so new
// kinds of agent events pass unnoticed instead of failing.
std::optional<ProgressEvent> classify_codex_event(const Json& event) {
    const auto type = item_text(event, "type");
    if (!type) return std::nullopt;
    if (*type == "thread.started") return status_event("outline.agentSessionStarted", "Agent session started");
    if (*type == "turn.started") return status_event("outline.agentTurnStarted", "Started analyzing the project materials");
    if (*type == "turn.completed") return agent_turn_completed_event();
    // A failed turn is reported whatever its message says; only "error" events go through the
    // filter for harmless notices.
    if (*type == "turn.failed") return plain_progress_event("error", codex_error_event_message(event));
    if (*type == "error") return filter_codex_error_message(codex_error_event_message(event));
    if (*type == "item.started" || *type == "item.completed") return describe_codex_outline_event(event, *type);
    return std::nullopt;
}

std::optional<ProgressEvent> describe_codex_outline_event(const Json& event, std::string_view event_type) {
    const auto found = event.find("item");
    if (found == event.end() || !found->is_object()) return std::nullopt;
    const Json& item = *found;
    const auto type = item_text(item, "type");
    if (!type) return std::nullopt;
    // Commands and tool calls are shown at both start and completion, with different texts. The
    // item types after the check for completion are shown once, when their content is final.
    const bool completed = event_type == "item.completed";

    if (*type == "command_execution") return completed ? completed_command(item) : started_command(item);
    if (*type == "mcp_tool_call") return tool_call(item, completed);
    if (*type == "error") return filter_codex_error_message(codex_error_event_message(item));
    if (!completed) return std::nullopt;
    if (*type == "reasoning") {
        const auto text = item_text(item, "text");
        if (!text || trim_white_space(*text).empty()) return std::nullopt;
        return plain_progress_event("reasoning", cut(*text));
    }
    if (*type == "agent_message") {
        const auto text = item_text(item, "text");
        // The final answer also arrives as an agent message; text that begins like JSON or a code
        // fence is kept out of the narration.
        if (!text || looks_like_structured_answer(*text)) return std::nullopt;
        return plain_progress_event("message", cut(*text));
    }
    if (*type == "todo_list") return todo_list(item);
    if (*type == "web_search") {
        const auto query = item_text(item, "query");
        if (!query) return std::nullopt;
        return searching_event(*query);
    }
    if (*type == "file_change") {
        const auto changes = item.find("changes");
        if (changes == item.end()) return std::nullopt;
        const auto paths = collect_change_paths(*changes);
        // Without a single usable path the event would read "Files changed: " and name nothing.
        if (paths.empty()) return std::nullopt;
        return file_changed_event(paths);
    }
    return std::nullopt;
}

// Prefers the message inside "error", then the object's own "message", then a general sentence.
// With {"error":{"message":"quota"},"message":"x"} the result is "quota"; if "error" is a plain
// string, it is passed over and the result is "x".
std::string codex_error_event_message(const Json& object) {
    std::optional<std::string> found;
    if (object.is_object()) {
        const auto error = object.find("error");
        if (error != object.end()) found = item_text(*error, "message");
        if (!found) found = item_text(object, "message");
    }
    if (found) {
        // Invalid UTF-8 is repaired before trimming and cutting. The trimmed view points into a
        // temporary string, which is sound only because cut copies it within the same expression.
        auto text = cut(trim_white_space(text::lossy(*found)));
        if (!text.empty()) return text;
    }
    return "The agent returned an error";
}

std::optional<ProgressEvent> filter_codex_error_message(const std::string& text) {
    const auto lower = text::ascii_lower(text);
    const auto has = [&](std::string_view phrase) { return lower.find(phrase) != std::string::npos; };
    // The phrases are in lower case because they are compared with the lowered text. "model
    // metadata for" alone is not enough, so other errors about model metadata still get through.
    if (has("under-development features enabled") || has("suppress_unstable_features_warning") ||
        (has("model metadata for") && has("not found")) || has("defaulting to fallback metadata")) {
        return std::nullopt;
    }
    return plain_progress_event("error", text);
}

std::string normalize_command_text(std::string_view command) {
    // Squashed without a length limit; the cut comes last, so the limit applies to the text as
    // shown, after the backslashes have been collapsed.
    const auto squashed = text::squash_whitespace_truncated(text::lossy(command), std::numeric_limits<std::size_t>::max());
    return cut(collapse_doubled_backslashes(squashed.value_or("")));
}

std::string collapse_doubled_backslashes(std::string_view text) {
    if (text.find("\\\\") == std::string_view::npos) return std::string(text);
    std::string out;
    out.reserve(text.size());
    std::size_t at = 0;
    // A pair at the very start is kept, since it may open a network path: `\\\\host\\share`
    // becomes `\\host\share`, while `C:\\dir` becomes `C:\dir`.
    if (text.starts_with("\\\\")) {
        out += "\\\\";
        at = 2;
    }
    for (; at < text.size(); ++at) {
        // Compares with the input, not with what was written, so a run of any length after the
        // start shrinks to one backslash.
        if (text[at] == '\\' && at > 0 && text[at - 1] == '\\') continue;
        out += text[at];
    }
    return out;
}

std::string filter_output_lines(std::string_view output) {
    std::string out;
    bool first = true;
    for (auto line : text::split_keeping_empty(output, "\n")) {
        if (line.ends_with('\r')) line.remove_suffix(1);
        if (line.find(kReplacementCharacter) != std::string_view::npos) continue;
        // A flag rather than a test for an empty result, so blank lines at the top survive: "\na"
        // stays "\na".
        if (!first) out += '\n';
        out += line;
        first = false;
    }
    return out;
}

bool looks_like_structured_answer(std::string_view text) {
    std::size_t at = 0;
    while (at < text.size()) {
        // Advances by the length reported for each white space character, since one may take
        // several bytes.
        const auto space = white_space_length_at(text, at);
        if (space == 0) break;
        at += space;
    }
    const auto rest = text.substr(at);
    // Judged by the beginning alone; nothing is parsed, so an incomplete answer is recognised too.
    return rest.starts_with("{") || rest.starts_with("```");
}

// The primary text is used whole, up to the limit, but of the fallback only the first line that is
// not blank: "" and "\n  denied\nmore" give "denied". With both blank the result is empty.
std::string codex_failure_detail(std::string_view primary, std::string_view fallback) {
    const auto trimmed = trim_white_space(primary);
    if (!trimmed.empty()) return cut(trimmed);
    for (auto line : text::split_keeping_empty(fallback, "\n")) {
        if (line.ends_with('\r')) line.remove_suffix(1);
        const auto candidate = trim_white_space(line);
        if (!candidate.empty()) return cut(candidate);
    }
    return {};
}

std::vector<std::string> collect_change_paths(const Json& changes) {
    std::vector<std::string> paths;
    if (!changes.is_array()) return paths;
    for (const auto& change : changes) {
        // Changes without a string path are skipped; order and duplicates are kept.
        if (auto path = item_text(change, "path")) paths.push_back(std::move(*path));
    }
    return paths;
}

void CodexOutputReader::on_stdout_line(std::string_view line) {
    if (line.ends_with('\r')) line.remove_suffix(1);
    {
        std::lock_guard lock(mutex_);
        // Tested before appending, so the last line kept goes in whole and may take the buffer
        // past kStdoutKeep; after that nothing more is added.
        if (stdout_.size() <= kStdoutKeep) {
            stdout_.append(line);
            stdout_ += '\n';
        }
    }
    const auto trimmed = trim_white_space(line);
    if (trimmed.empty()) return;
    Json event;
    try {
        event = parse_json_strict(trimmed);
    } catch (const std::exception&) {
        // A line that is not valid JSON is still shown, as plain "stdout" text, and ends the
        // handling here.
        send_progress(sink_, plain_progress_event("stdout", cut(text::lossy(trimmed))));
        return;
    }
    const auto type = item_text(event, "type");
    if (type == "turn.failed" || type == "error") {
        std::lock_guard lock(mutex_);
        // Recorded before classification, so notices that filter_codex_error_message hides from
        // the progress still appear in agent_errors().
        if (errors_.size() < kStderrKeep) errors_ += codex_error_event_message(event) + "\n";
    }
    if (auto progress = classify_codex_event(event)) send_progress(sink_, std::move(*progress));
}

void CodexOutputReader::on_stderr_line(std::string_view line) {
    if (line.ends_with('\r')) line.remove_suffix(1);
    const auto trimmed = trim_white_space(line);
    // Noise is dropped before storing, so it reaches neither collected_stderr() nor the sink.
    if (trimmed.empty() || is_ignorable_codex_log_line(trimmed)) return;
    {
        std::lock_guard lock(mutex_);
        if (stderr_.size() < kStderrKeep) {
            stderr_.append(trimmed);
            stderr_ += '\n';
        }
    }
    // Sent after the lock is released, so a slow sink does not hold up the other stream or the
    // readers of the buffers.
    send_progress(sink_, plain_progress_event("stderr", cut(collapse_doubled_backslashes(text::lossy(trimmed)))));
}

std::string CodexOutputReader::collected_stdout() const {
    // Lines may still be arriving on another thread; the copy made under the lock is a consistent
    // snapshot.
    std::lock_guard lock(mutex_);
    return stdout_;
}

std::string CodexOutputReader::collected_stderr() const {
    std::lock_guard lock(mutex_);
    return stderr_;
}

std::string CodexOutputReader::agent_errors() const {
    std::lock_guard lock(mutex_);
    return errors_;
}

}  // namespace qorva::agent
