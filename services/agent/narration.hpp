// What the user sees of an agent while it works: each JSON event line of
// the agent's standard output and each log line of its standard error
// turned into one progress step, noise filtered out, and a bounded copy of
// both streams kept for the failure report. The steps speak the outline's
// message codes, whose jobs show them.
#pragma once

#include <cstddef>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "realtime/localized_message.hpp"

namespace qorva::agent {

// One progress step, as the WebSocket replies carry it.
struct ProgressEvent {
    std::string kind;
    std::string text;
    std::optional<LocalizedMessage> text_i18n;  // left out when absent
};

Json to_json(const ProgressEvent& step);
// Where progress goes; an empty function publishes nothing. Must not block.
using ProgressSink = std::function<void(const ProgressEvent&)>;

// Every text taken from the agent and shown to the user is cut to this.
inline constexpr std::size_t kEventTextLimit = 4000;

// Sends when there is a sink.
void send_progress(const ProgressSink& sink, ProgressEvent event);
// Text = the message's fallback (empty without one).
ProgressEvent outline_progress_event(std::string kind, LocalizedMessage message);
ProgressEvent plain_progress_event(std::string kind, std::string text);
// Kind "status" with a message of this code and fallback.
ProgressEvent status_event(std::string code, std::string fallback);

ProgressEvent agent_turn_completed_event();
ProgressEvent file_changed_event(const std::vector<std::string>& paths);
ProgressEvent searching_event(std::string_view query);
// The tool text when given, else the item's text "name".
std::optional<std::string> mcp_tool_name(const std::optional<std::string>& tool, const Json& item);

std::optional<ProgressEvent> classify_codex_event(const Json& event);
std::optional<ProgressEvent> describe_codex_outline_event(const Json& event, std::string_view event_type);
std::string codex_error_event_message(const Json& object);
std::optional<ProgressEvent> filter_codex_error_message(const std::string& text);

std::string normalize_command_text(std::string_view command);
// Each run of backslashes becomes one, except that a leading pair stays.
std::string collapse_doubled_backslashes(std::string_view text);
// Without the lines holding U+FFFD.
std::string filter_output_lines(std::string_view output);
// Begins with "{" or "```" after leading white space.
bool looks_like_structured_answer(std::string_view text);
// The trimmed primary text, else the fallback's first non-blank line; cut to 4,000 characters.
std::string codex_failure_detail(std::string_view primary, std::string_view fallback);
std::vector<std::string> collect_change_paths(const Json& changes);

// The two readers of one agent run. The child-process layer calls the line
// functions for each line (without "\n"); progress is published at once and
// the collected copies are read after the agent has ended.
class CodexOutputReader {
public:
    static constexpr std::size_t kStdoutKeep = 65535;
    static constexpr std::size_t kStderrKeep = 4000;

    explicit CodexOutputReader(ProgressSink sink) : sink_(std::move(sink)) {}

    void on_stdout_line(std::string_view line);
    void on_stderr_line(std::string_view line);

    std::string collected_stdout() const;
    std::string collected_stderr() const;
    // The messages of the agent's failed turns and error events, one a
    // line: where the agent reports what its model provider answered.
    std::string agent_errors() const;

private:
    ProgressSink sink_;
    mutable std::mutex mutex_;
    std::string stdout_;
    std::string stderr_;
    std::string errors_;
};

}  // namespace qorva::agent
