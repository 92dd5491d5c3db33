// Narration of the agent's events and the redaction of what is shown or
// logged of them.
#include <gtest/gtest.h>

#include "services/exploration/agent_codex/codex_narration.hpp"
#include "services/exploration/agent_codex/codex_readers.hpp"

namespace qorva::exploration {
namespace {

// Each pair holds an input and its redacted form. Markers match in any case and keep the spelling
// they had. The hidden value runs up to a delimiter, which stays: the quote after tok123, the &
// before page=2, the ; after a. The sk- marker is also found inside a word, so task-runner turns
// into task-[已隐藏]. A marker with nothing after it, such as password=, gets no placeholder.
TEST(AgentLogRedaction, HidesTheValueAfterEverySecretMarker) {
    const std::vector<std::pair<std::string, std::string>> cases{
        {"Authorization: BEARER abc.def", "Authorization: BEARER [已隐藏]"},
        {"curl -H 'x-qorva-explore-token: tok123' http://x", "curl -H 'x-qorva-explore-token: [已隐藏]' http://x"},
        {"GET /a?api_key=k1&page=2 TOKEN=t2", "GET /a?api_key=[已隐藏]&page=2 TOKEN=[已隐藏]"},
        {"run task-runner", "run task-[已隐藏]"},
        {"password=", "password="},
        {"cookie=a;b password=\"x\"", "cookie=[已隐藏];b password=\"x\""},
    };
    for (const auto& [input, expected] : cases) EXPECT_EQ(redact_agent_log_text(input), expected) << input;
}

// A detail has its ends trimmed and each run of spaces, tabs and newlines folded to one space. The
// result is nullopt, not an empty string, for blank text, for text that looks like JSON and for a
// git diff command.
TEST(AgentLogRedaction, DetailsAreOneRedactedBoundedLine) {
    EXPECT_EQ(clean_progress_detail("  npm \n run\tbuild "), "npm run build");
    EXPECT_EQ(clean_progress_detail("git diff --git a b"), std::nullopt);
    EXPECT_EQ(clean_progress_detail("{\"a\":1}"), std::nullopt);
    EXPECT_EQ(clean_progress_detail(" \n "), std::nullopt);
    EXPECT_EQ(clean_progress_detail("echo sk-live123"), "echo sk-[已隐藏]");
    // The limit counts the text without its mark: 200 characters become 160 plus the ellipsis, 161
    // in all.
    const auto long_detail = clean_progress_detail(std::string(200, 'x'));
    EXPECT_EQ(*long_detail, std::string(160, 'x') + "…");
    // The limit counts characters, not bytes. Each of these takes three bytes in UTF-8, so a cut
    // by bytes would split one. The outer spaces are trimmed before counting.
    EXPECT_EQ(truncate_chars_with_ellipsis("  甲乙丙  ", 2), "甲乙…");
}

// The keys of extra are copied last, so an extra named type or command would replace the one set
// here.
Json command_event(std::string_view type, std::string_view command, Json extra = Json::object()) {
    Json item = {{"type", "command_execution"}, {"command", command}};
    for (const auto& [key, value] : extra.items()) item[key] = value;
    return {{"type", type}, {"item", item}};
}

TEST(AgentNarration, CommandsAreNamedByWhatTheyDo) {
    const std::string root = "/home/u/project";
    struct Case {
        Json event;
        std::optional<CodexProgressNote> expected;
    };
    // The third field of a note marks work outside the project. A path under /usr/share does not
    // set it, one in another home folder does, even behind --out=, and ps aux does with no path at
    // all. A bash -lc wrapper is named by the command inside it. Exit code 1 from rg means no
    // match, so the search still counts as completed, while exit code 2 from a build is a problem
    // and is shown.
    const std::vector<Case> cases{
        {command_event("item.completed", "rg foo src", {{"exit_code", 1}}),
         CodexProgressNote{"项目资料查找完成", "rg foo src", false}},
        {command_event("item.completed", "npm run build", {{"exit_code", 2}}),
         CodexProgressNote{"运行验证遇到问题", "npm run build · 退出码 2", false}},
        {command_event("item.started", "cat /Users/me/.ssh/config"),
         CodexProgressNote{"正在排查本机环境", "cat /Users/me/.ssh/config", true}},
        {command_event("item.started", "cat /usr/share/dict/words"),
         CodexProgressNote{"正在查找项目资料", "cat /usr/share/dict/words", false}},
        {command_event("item.started", "bash -lc 'ls /home/u/project/src'"),
         CodexProgressNote{"正在查找项目资料", "bash -lc 'ls /home/u/project/src'", false}},
        {command_event("item.started", "ps aux"), CodexProgressNote{"正在排查本机环境", "ps aux", true}},
        {command_event("item.completed", "curl http://127.0.0.1", {{"status", "failed"}}),
         CodexProgressNote{"页面检查遇到问题", "curl http://127.0.0.1", false}},
        {command_event("item.completed", "make", {{"exit_code", 3221225786LL}}), std::nullopt},
        {command_event("item.started", "echo --out=/home/other/x"),
         CodexProgressNote{"正在排查本机环境", "echo --out=/home/other/x", true}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(codex_event_progress_text(c.event, root), c.expected) << c.event.dump();
    }
}

TEST(AgentNarration, OtherEventsAndItems) {
    const std::string root = "/home/u/project";
    auto item = [](Json value) { return Json{{"type", "item.completed"}, {"item", std::move(value)}}; };
    Json four = Json::array();
    // Two paths lie under the root and two are relative. The note shows the first three relative
    // to the root and leaves out d.md.
    for (const char* path : {"/home/u/project/a.md", "/home/u/project/b.md", "c.md", "d.md"}) {
        four.push_back({{"path", path}});
    }
    struct Case {
        Json event;
        std::optional<CodexProgressNote> expected;
    };
    // Text that starts like a JSON object gives no note even as an agent message, since the final
    // answer has that form. Reasoning that has only started and unknown event types give none
    // either.
    const std::vector<Case> cases{
        {{{"type", "thread.started"}}, CodexProgressNote{"正在连接探索智能体"}},
        {{{"type", "turn.failed"}, {"error", {{"message", "quota hit"}}}},
         CodexProgressNote{"智能体执行遇到问题", "quota hit"}},
        {{{"type", "error"}, {"message", "lost"}}, CodexProgressNote{"智能体执行遇到问题", "lost"}},
        {item({{"type", "file_change"}, {"changes", four}}), CodexProgressNote{"正在修改项目", "a.md、b.md、c.md"}},
        {item({{"type", "file_change"}, {"changes", {{{"path", "/Users/me/notes.txt"}}}}}),
         CodexProgressNote{"正在修改目标项目之外的文件", "/Users/me/notes.txt", true}},
        {item({{"type", "agent_message"}, {"text", "  {\"summary\":1}"}}), std::nullopt},
        {item({{"type", "agent_message"}, {"text", "Checked the form."}}),
         CodexProgressNote{"正在生成说明", "Checked the form."}},
        {item({{"type", "todo_list"}, {"items", {1, 2}}}), CodexProgressNote{"正在整理执行计划", "2 项任务"}},
        {{{"type", "item.started"}, {"item", {{"type", "reasoning"}, {"text", "x"}}}}, std::nullopt},
        {{{"type", "something.else"}}, std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(codex_event_progress_text(c.event, root), c.expected) << c.event.dump();
    }
}

// A plain prefix test would take /usrx for /usr and /px for /p, and so miss both as outside. A
// path that does not start with a slash, such as src/a or one with a drive letter, is not counted
// as outside.
TEST(AgentNarration, OutsideProjectPathsCompareWholeComponents) {
    EXPECT_TRUE(is_outside_project_path("/usrx/a", "/p"));
    EXPECT_FALSE(is_outside_project_path("/usr/lib", "/p"));
    EXPECT_FALSE(is_outside_project_path("/p/src", "/p"));
    EXPECT_TRUE(is_outside_project_path("/px/src", "/p"));
    EXPECT_FALSE(is_outside_project_path("src/a", "/p"));
    EXPECT_FALSE(is_outside_project_path("C:\\Users", "/p"));
}

// The reader keeps each line with its newline, blank or not JSON alike, but only a line that
// parses as a known event reaches the callback.
TEST(AgentOutputReaders, KeepTheTextAndNarrateTheEvents) {
    std::vector<CodexProgressNote> notes;
    CodexStdoutReader out("/p", [&notes](CodexProgressNote note) { notes.push_back(std::move(note)); });
    out.on_line("");
    out.on_line("  ");
    out.on_line("not json");
    out.on_line(R"({"type":"turn.started"})");
    out.on_line("\xFF\xFE");  // not UTF-8: the reader stops here
    // This is a valid event, yet it is neither collected nor narrated because the line before it
    // ended the reading.
    out.on_line(R"({"type":"turn.completed"})");
    EXPECT_EQ(out.collected(), "\n  \nnot json\n{\"type\":\"turn.started\"}\n");
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_EQ(notes[0].text, "正在分析页面与项目资料");

    // The error reader trims lines and drops blank ones and the two kinds of known noise below.
    CodexStderrReader err;
    err.on_line("  first  ");
    err.on_line("");
    err.on_line("FSEventsPurgeEventsForDeviceUpToEventId failed");
    err.on_line("ERROR codex_core::tools::router: failed to parse function arguments");
    // The size bound is tested before a line is added, and a line is never cut here: after the 6
    // characters of "first" and its newline, all 9000 go in, and the next line is then refused.
    const std::string big(9000, 'e');
    err.on_line(big);
    err.on_line("dropped");
    EXPECT_EQ(err.collected(), "first\n" + big + "\n");
}

}  // namespace
}  // namespace qorva::exploration
