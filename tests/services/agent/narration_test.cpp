// The agent's event lines as the user sees them: which progress each event
// gives, what is filtered as noise, and the bounded copies kept for the
// failure report.
#include <gtest/gtest.h>

#include "services/agent/narration.hpp"

namespace qorva::agent {
namespace {

using nlohmann::json;

// A flat copy of a ProgressEvent, so that tests can compare fields without testing first whether a
// translation is attached. Without one, code is empty and params is an empty object.
struct Seen {
    std::string kind;
    std::string text;
    std::string code;
    json params;
};

std::optional<Seen> seen(const std::optional<ProgressEvent>& event) {
    if (!event) return std::nullopt;
    // params starts as an object because a default json is null, which does not compare equal to
    // {}.
    Seen out{event->kind, event->text, "", json::object()};
    if (event->text_i18n) {
        out.code = event->text_i18n->code;
        for (const auto& [name, value] : event->text_i18n->params) out.params[name] = value;
    }
    return out;
}

std::optional<Seen> classify(const std::string& line) { return seen(classify_codex_event(Json::parse(line))); }

// The exit code is passed as json so that a row can give null or a number too large for int.
// Without an output argument the aggregated_output key is left out altogether, which is a
// different input from an empty string.
std::string completed_command(const std::string& command, const std::string& status, const json& code,
                              const std::optional<std::string>& output = std::nullopt) {
    json item = {{"type", "command_execution"}, {"command", command}, {"status", status}, {"exit_code", code}};
    if (output) item["aggregated_output"] = *output;
    return json{{"type", "item.completed"}, {"item", item}}.dump();
}

// What an event gives depends on its type and on the item inside it. An agent message that starts
// like JSON or a code fence gives nothing, since it is the answer and not narration, and a started
// agent message gives nothing either. List entries without the expected field are skipped: changes
// a.md, {"x":1}, b.md read "a.md, b.md".
TEST(CodexEventClassification, EachEventGivesItsProgressOrNothing) {
    struct Case {
        std::string line;
        // Empty when the line must give no event; code and text are then not compared.
        std::optional<std::string> kind;
        // Empty for events without a translation code, such as errors and reasoning passed on in
        // the agent's own words.
        std::string code;
        std::string text;
    };
    // For finished commands the exit code, the status and the command decide together. A failed rg
    // with code 1 is an ordinary "no matches", with code 2 a warning; a completed command with
    // code 3 is a warning as well, and a null code drops the number from the sentence. Of an
    // output, only lines without the replacement character U+FFFD are shown, so "line one" stays
    // and the bad line goes.
    const std::vector<Case> cases = {
        {R"({"type":"thread.started","thread_id":"x"})", "status", "outline.agentSessionStarted", "Agent session started"},
        {R"({"type":"turn.started"})", "status", "outline.agentTurnStarted", "Started analyzing the project materials"},
        {R"({"type":"turn.completed","usage":{}})", "status", "outline.agentTurnCompleted", "Agent analysis completed"},
        {R"({"type":"turn.failed","error":{"message":"  stream broke "}})", "error", "", "stream broke"},
        {R"({"type":"error"})", "error", "", "The agent returned an error"},
        {R"({"type":"error","message":"Reconnecting... 1/5"})", "error", "", "Reconnecting... 1/5"},
        {R"({"type":"item.completed","item":{"type":"error","message":"Model metadata for `x` NOT FOUND."}})", std::nullopt, "", ""},
        {R"({"type":"item.completed","item":{"type":"error","message":"Defaulting to fallback metadata"}})", std::nullopt, "", ""},
        {R"({"type":"error","message":"under-development features enabled: x"})", std::nullopt, "", ""},
        {R"({"type":"item.updated","item":{"type":"reasoning","text":"x"}})", std::nullopt, "", ""},
        {R"({"type":"item.completed"})", std::nullopt, "", ""},
        {R"({"type":7})", std::nullopt, "", ""},
        {R"({"type":"item.completed","item":{"type":"reasoning","text":"  "}})", std::nullopt, "", ""},
        {R"({"type":"item.completed","item":{"type":"reasoning","text":"Reading the README"}})", "reasoning", "", "Reading the README"},
        {R"({"type":"item.completed","item":{"type":"agent_message","text":"  {\"modules\":[]}"}})", std::nullopt, "", ""},
        {R"({"type":"item.completed","item":{"type":"agent_message","text":"```json\n{}\n```"}})", std::nullopt, "", ""},
        {R"({"type":"item.completed","item":{"type":"agent_message","text":""}})", "message", "", ""},
        {R"({"type":"item.started","item":{"type":"agent_message","text":"hi"}})", std::nullopt, "", ""},
        {R"({"type":"item.completed","item":{"type":"web_search","query":"rental app"}})", "search", "outline.searching", "Search: rental app"},
        {R"({"type":"item.completed","item":{"type":"web_search"}})", std::nullopt, "", ""},
        {R"({"type":"item.completed","item":{"type":"file_change","changes":[{"path":"a.md"},{"x":1},{"path":"b.md"}]}})",
         "file", "outline.fileChanged", "Files changed: a.md, b.md"},
        {R"({"type":"item.completed","item":{"type":"file_change","changes":[]}})", std::nullopt, "", ""},
        {R"({"type":"item.completed","item":{"type":"todo_list","items":[{"text":"read","completed":true},{"text":"write"},{"x":1}]}})",
         "plan", "", "✓ read\n○ write"},
        {R"({"type":"item.started","item":{"type":"mcp_tool_call","server":" code ","tool":" search "}})", "tool",
         "outline.toolCalling", "Calling tool: code/search"},
        {R"({"type":"item.started","item":{"type":"mcp_tool_call","server":"  "}})", "tool", "outline.toolCalling", "Calling tool: MCP"},
        {R"({"type":"item.completed","item":{"type":"mcp_tool_call","name":"look","error":null}})", "warning", "outline.toolFailed",
         "Tool call failed: look\nThe agent returned an error"},
        {R"({"type":"item.completed","item":{"type":"mcp_tool_call","tool":"look","status":"completed"}})", "tool",
         "outline.toolCompleted", "Tool call completed: look"},
        {R"({"type":"item.started","item":{"type":"command_execution","command":"/bin/bash  -lc\n'cat  a\\\\b'"}})", "command",
         "outline.commandRunning", "Running command: /bin/bash -lc 'cat a\\b'"},
        {completed_command("/bin/bash -lc 'rg export'", "failed", 1), "command", "outline.commandNoMatches",
         "Command completed (no matches found)"},
        {completed_command("/bin/bash -lc 'rg export'", "failed", 2), "warning", "outline.commandFailedWithCode",
         "Command failed (exit code 2)"},
        {completed_command("cat x", "failed", static_cast<std::int64_t>(0xC000013A)), std::nullopt, "", ""},
        {completed_command("cat x", "failed", nullptr), "warning", "outline.commandFailed", "Command failed"},
        {completed_command("cat x", "completed", 0), "command", "outline.commandCompletedWithCode", "Command completed (exit code 0)"},
        {completed_command("cat x", "completed", 3), "warning", "outline.commandCompletedWithCode", "Command completed (exit code 3)"},
        {completed_command("cat x", "in_progress", nullptr), "command", "outline.commandCompleted", "Command completed"},
        {completed_command("cat x", "completed", 0, "line one\r\nbad \xEF\xBF\xBD line\n"), "command",
         "outline.commandCompletedWithCode", "Command completed (exit code 0)\nline one"},
        {completed_command("cat x", "completed", 0, "\xEF\xBF\xBD only"), "command", "outline.commandCompletedWithCode",
         "Command completed (exit code 0)"},
    };
    for (const auto& c : cases) {
        const auto got = classify(c.line);
        if (!c.kind) {
            EXPECT_FALSE(got) << c.line;
            continue;
        }
        // Must end the test when the event is missing, because the lines below dereference it. The
        // input line is printed with each failure to tell the rows apart.
        ASSERT_TRUE(got) << c.line;
        EXPECT_EQ(got->kind, *c.kind) << c.line;
        EXPECT_EQ(got->code, c.code) << c.line;
        EXPECT_EQ(got->text, c.text) << c.line;
    }
}

TEST(CodexEventClassification, CommandOutputAndCodesTravelAsParameters) {
    const auto without_output = classify(completed_command("cat x", "completed", 0));
    ASSERT_TRUE(without_output);
    // The code travels as the string "0", not as a number, and output is present but empty when
    // the command printed nothing.
    EXPECT_EQ(without_output->params, (json{{"code", "0"}, {"output", ""}}));

    const auto only_replacement = classify(completed_command("cat x", "completed", 0, "\xEF\xBF\xBD"));
    // Here there was output but filtering left none of it, and the parameter is missing instead of
    // empty.
    EXPECT_FALSE(only_replacement->params.contains("output"));

    const auto long_output = classify(completed_command("cat x", "completed", 0, std::string(5000, 'a')));
    // The newline is part of the parameter, so a translated sentence can end in the output without
    // leaving an empty line when there is none. It does not count towards the limit: 5,000 letters
    // become the newline plus 4,000.
    EXPECT_EQ(long_output->params["output"], "\n" + std::string(4000, 'a'));
    EXPECT_EQ(long_output->text, "Command completed (exit code 0)\n" + std::string(4000, 'a'));

    const auto no_match = classify(completed_command("/bin/bash -lc 'grep -r x .'", "failed", 1));
    // Code 1 from grep gives the "no matches" sentence, which shows no number, so none is passed.
    EXPECT_FALSE(no_match->params.contains("code"));

    const auto files = seen(file_changed_event({"a.md", "b.md"}));
    EXPECT_EQ(files->params, (json{{"paths", "a.md, b.md"}}));
}

TEST(CodexEventClassification, AgentTextsAreCutTo4000Characters) {
    const std::string long_text(5000, 'z');
    const auto reasoning = classify(json{{"type", "item.completed"}, {"item", {{"type", "reasoning"}, {"text", long_text}}}}.dump());
    // size() counts bytes, which equals characters here because the text is plain ASCII.
    EXPECT_EQ(reasoning->text.size(), 4000u);
    const auto failed = classify(json{{"type", "turn.failed"}, {"error", {{"message", long_text}}}}.dump());
    EXPECT_EQ(failed->text.size(), 4000u);
}

TEST(CodexTextHelpers, BackslashesFailureDetailAndStructuredAnswers) {
    // Each backslash is written twice in the source, so the input is C:\\Users\\\me: a run of two
    // and a run of three both shrink to one.
    EXPECT_EQ(collapse_doubled_backslashes("C:\\\\Users\\\\\\me"), "C:\\Users\\me");
    // A pair at the very start is kept, since it marks a network path; the later pair still
    // shrinks.
    EXPECT_EQ(collapse_doubled_backslashes("\\\\server\\\\share"), "\\\\server\\share");
    EXPECT_EQ(collapse_doubled_backslashes("a\\b"), "a\\b");

    EXPECT_EQ(codex_failure_detail("  primary  ", "fallback"), "primary");
    // A blank primary text falls back to the first line of the other that is not blank, trimmed
    // and without its carriage return; "third" is never used.
    EXPECT_EQ(codex_failure_detail(" \n", "\n  \r\n second line \r\nthird"), "second line");
    EXPECT_EQ(codex_failure_detail("", " \n "), "");

    EXPECT_TRUE(looks_like_structured_answer(" \n {\"a\":1}"));
    EXPECT_TRUE(looks_like_structured_answer("```json"));
    // Only the start of the text counts, after leading whitespace, so a brace further on does not
    // make it an answer.
    EXPECT_FALSE(looks_like_structured_answer("The outline is {"));
}

TEST(CodexOutputReader, PublishesEachLineAndKeepsBoundedCopies) {
    std::vector<ProgressEvent> events;
    CodexOutputReader reader([&](const ProgressEvent& event) { events.push_back(event); });
    // Six lines go in and three events come out: the empty line, the blank one and the router
    // noise are not published.
    reader.on_stdout_line("  {\"type\":\"turn.started\"}  \r");
    reader.on_stdout_line("");
    reader.on_stdout_line("plain words");
    reader.on_stderr_line("  ");
    reader.on_stderr_line("codex_core::tools::router: failed to parse function arguments: x");
    reader.on_stderr_line("  path C:\\\\tmp  ");
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[0].text_i18n->code, "outline.agentTurnStarted");
    EXPECT_EQ(events[1].kind, "stdout");
    EXPECT_EQ(events[1].text, "plain words");
    EXPECT_EQ(events[2].kind, "stderr");
    EXPECT_EQ(events[2].text, "path C:\\tmp");
    // The stdout copy stays close to the raw stream: spaces and empty lines remain and only the
    // carriage return is dropped.
    EXPECT_EQ(reader.collected_stdout(), "  {\"type\":\"turn.started\"}  \n\nplain words\n");
    // The stderr copy is trimmed and lacks blank and noise lines, but keeps the doubled
    // backslashes that the published event has collapsed.
    EXPECT_EQ(reader.collected_stderr(), "path C:\\\\tmp\n");

    // Without a callback nothing is published, yet the copies are still collected.
    CodexOutputReader quiet(nullptr);
    const std::string line(40000, 'x');
    // Each line adds 40,001 bytes with its newline: the total is 40,001 after the first and 80,002
    // after the second, so the third and fourth are dropped.
    for (int i = 0; i < 4; ++i) quiet.on_stdout_line(line);
    // The line that crosses 65,535 bytes is kept whole, later ones are not.
    EXPECT_EQ(quiet.collected_stdout().size(), 2 * (line.size() + 1));
    // The bound for stderr is smaller: two lines of 3,001 bytes fit and the third is already left
    // out.
    for (int i = 0; i < 3; ++i) quiet.on_stderr_line(std::string(3000, 'e'));
    EXPECT_EQ(quiet.collected_stderr().size(), 2 * 3001u);
    // The stdout copy is full by now, but agent errors are collected apart from it, so the cause
    // of a failure is not lost behind long output.
    quiet.on_stdout_line(R"({"type":"turn.failed","error":{"message":"quota exceeded"}})");
    EXPECT_EQ(quiet.agent_errors(), "quota exceeded\n");
}

}  // namespace
}  // namespace qorva::agent
