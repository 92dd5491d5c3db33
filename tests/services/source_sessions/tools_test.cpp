// The session tools and the budget, over the built-in reader and real files.
#include <gtest/gtest.h>

#include "services/source_sessions/budget.hpp"
#include "services/source_sessions/read_range.hpp"
#include "services/source_sessions/session_store.hpp"
#include "services/source_sessions/tools.hpp"
#include "support/test_support.hpp"

namespace qorva::source_sessions {
namespace {

namespace fs = std::filesystem;
using qorva::testing::TempDir;
using qorva::testing::write_text_file;

using qorva::testing::numbered_lines;

// Lines first to last of numbered_lines, joined without a final line feed.
std::string lines_between(int first, int last) {
    std::string text;
    for (int i = first; i <= last; ++i) text += (i > first ? "\nline " : "line ") + std::to_string(i);
    return text;
}

// Gives each test a fresh folder and a fresh session over it. Within one test the session keeps
// its state from call to call: discovered paths, charged characters, recorded reads, gaps and
// warnings. The order of the list, search and read calls is therefore part of what a test checks.
class ContextTools : public ::testing::Test {
protected:
    TempDir root;  // before the session, which names it
    // Scope, project root and reader have to agree: the reader and project_root name the same
    // temporary folder, and scope is a path below it. The budget stays at its defaults until a
    // test sets max_chars or used_chars.
    ContextSession session{.id = "ctx_test",
                           .source_kind = SpecSourceKind::SpecKit,
                           .scope = "specs",
                           .project_root = root.path().string(),
                           .spec_source = SpecSource(SpecSourceKind::SpecKit, LocalSpecReader{root.path()})};

    SortedJson list(Json arguments = Json::object()) { return list_related_spec_files(session, arguments); }
    SortedJson search(Json arguments) { return search_spec(session, arguments); }
    // Start and end are Json rather than int, so a call can hand over a value of any JSON type
    // unchanged. The keys are the camel case spellings.
    SortedJson read(const std::string& path, Json start, Json end) {
        return read_spec_range(session, Json{{"path", path}, {"startLine", start}, {"endLine", end}});
    }
};

// Names run from f1000.md to f1249.md, all with four digits, so sorting by name and sorting by
// number give the same order.
TEST_F(ContextTools, ListPagesTheCatalogAndRecordsEveryPath) {
    for (int i = 0; i < 250; ++i) write_text_file(root / ("specs/f" + std::to_string(1000 + i) + ".md"), "x");
    session.max_chars = 1'000'000;  // pages of 100 files pass the default budget
    auto answer = list({{"cursor", "0"}});
    ASSERT_TRUE(answer["ok"].get<bool>()) << answer.dump();
    EXPECT_EQ(answer["result"]["files"].size(), 100u);
    // The cursor is the offset of the next entry, written as a string: a start of 0 plus 100 files
    // returned gives "100".
    EXPECT_EQ(answer["result"]["nextCursor"], "100");
    EXPECT_EQ(answer["result"]["total"], 250);
    EXPECT_EQ(answer["result"]["truncated"], true);
    EXPECT_EQ(answer["result"]["scope"], "specs");
    // Listing records the whole catalog and not just the page returned, so a file from a later
    // page may be read without fetching that page first.
    EXPECT_EQ(session.discovered_paths.size(), 250u);

    // Each row holds the arguments, the expected number of files and the expected next cursor.
    // From 200 there are 250 - 200 = 50 files left and no next page. A limit of 0 is raised to 1,
    // so "+40" leads on to 41, and 1000 is lowered to 200. A negative, fractional or string limit
    // falls back to 100, and a negative cursor starts at 0. A cursor past the end gives an empty
    // page, not an error.
    const std::vector<std::tuple<Json, std::size_t, Json>> pages = {
        {{{"cursor", "200"}}, 50, nullptr},
        {{{"cursor", "+40"}, {"limit", 0}}, 1, "41"},
        {{{"cursor", 40}, {"limit", 1000}}, 200, "200"},  // a numeric cursor counts as 0
        {{{"cursor", "999"}}, 0, nullptr},
        {{{"cursor", "-1"}, {"limit", -5}}, 100, "100"},
        {{{"limit", 2.5}}, 100, "100"},
        {{{"limit", "10"}}, 100, "100"},
    };
    for (const auto& [arguments, count, next] : pages) {
        answer = list(arguments);
        ASSERT_TRUE(answer["ok"].get<bool>()) << answer.dump();
        EXPECT_EQ(answer["result"]["files"].size(), count) << arguments.dump();
        EXPECT_EQ(answer["result"]["nextCursor"], next) << arguments.dump();
        // The truncated flag and the next cursor must agree: it is true exactly when there is
        // another page to ask for.
        EXPECT_EQ(answer["result"]["truncated"], !next.is_null()) << arguments.dump();
        EXPECT_EQ(answer["result"]["total"], 250);
    }
}

TEST_F(ContextTools, EmptyScopeAddsOneGapAndSourceErrorsFail) {
    fs::create_directories(root / "specs");
    // The answer of this first call is dropped on purpose. The second call shows that listing the
    // same empty scope again does not add the gap a second time.
    list();
    const auto answer = list();
    EXPECT_EQ(answer["result"]["total"], 0);
    EXPECT_EQ(answer["gaps"].dump(), R"([{"key":"sdd.emptyScope","reason":"CLI 没有返回任何文档"}])");

    // With the folder itself gone, the listing changes from an empty success to a failure that
    // carries the source's own code and message.
    fs::remove_all(root / "specs");
    const auto failed = list();
    EXPECT_EQ(failed["ok"], false);
    EXPECT_EQ(failed["code"], "path.invalid");
    EXPECT_EQ(failed["message"], "invalid path: specs");
    EXPECT_EQ(failed["suggested"], nullptr);
    // Gaps add up over the session: the empty scope gap from the earlier calls is still there
    // beside the new one.
    EXPECT_EQ(failed["gaps"].size(), 2u);  // the source error is a gap too
    EXPECT_FALSE(failed.contains("result"));
}

// Clients see the members in sorted key order, at the top level and inside nested objects, so
// tests may compare dumped text directly.
TEST_F(ContextTools, AnswersKeepTheirMembersInKeyOrder) {
    write_text_file(root / "specs/a.md", "# A\n");
    const auto answer = list();
    std::vector<std::string> keys;
    for (auto it = answer.begin(); it != answer.end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"budget", "coverage", "gaps", "ok", "result", "scope", "sessionId",
                                              "sourceKind", "tool", "visitedSummary", "warnings"}));
    EXPECT_EQ(answer["budget"].dump().substr(0, 12), R"({"maxChars":)");
    // The charge is the result's own compact text.
    EXPECT_EQ(session.used_chars, answer["result"].dump().size());
}

TEST_F(ContextTools, SearchCachesByTrimmedQueryAndWarnsWhenFruitless) {
    write_text_file(root / "specs/a.md", "# Login\nlogin flow\n");
    // The blanks around the query are dropped before the search and in the echoed query. A limit
    // of 0 still returns one hit, which the check on hits[0] needs.
    auto answer = search({{"query", " login "}, {"limit", 0}});
    ASSERT_TRUE(answer["ok"].get<bool>()) << answer.dump();
    EXPECT_EQ(answer["result"]["query"], "login");
    EXPECT_EQ(answer["result"]["total"], 1);
    EXPECT_EQ(answer["result"]["hits"][0]["path"], "specs/a.md");
    // A search hit counts as discovered just as a listed file does, so it may be read without a
    // listing.
    EXPECT_TRUE(session.discovered_paths.contains("specs/a.md"));

    // The cache answers a repeated query even after the file changed.
    write_text_file(root / "specs/a.md", "# Other\n");
    // The new text no longer holds "login", so a new search would find nothing; a total of 1 can
    // only come from the cache. The limit differs from the first call, which shows that it is not
    // part of the cache key.
    EXPECT_EQ(search({{"query", "login"}, {"limit", 1000}})["result"]["total"], 1);

    search({{"query", "foo"}});
    answer = search({{"query", "foo"}});
    // Unlike the empty scope gap, this warning is added on every fruitless call, also when the
    // query is a repeat.
    EXPECT_EQ(answer["warnings"].dump(), R"(["search_spec(\"foo\") 没有命中","search_spec(\"foo\") 没有命中"])");
    // A missing, blank or non-string query and arguments that are not an object all end in the
    // same refusal.
    for (const Json& bad : {Json::object(), Json{{"query", "  "}}, Json{{"query", 3}}, Json::array()}) {
        answer = search(bad);
        EXPECT_EQ(answer["code"], "tool.invalidArguments");
        EXPECT_EQ(answer["message"], "query 不能为空");
    }
}

TEST_F(ContextTools, ReadChecksItsArgumentsInOrder) {
    write_text_file(root / "specs/auth/spec.md", numbered_lines(300));
    // The folder name "specs-old" begins with the scope's text but lies outside it. A scope check
    // by plain text prefix would let it through.
    write_text_file(root / "specs-old/a.md", "x\n");
    // The file exists and is in scope, yet it is refused until a listing or a search has returned
    // it.
    EXPECT_EQ(read("specs/auth/spec.md", 1, 2)["code"], "path.notDiscovered");
    list();
    // Marked as discovered by hand, so that the scope rule is the one left to refuse it.
    session.discovered_paths.insert("specs-old/a.md");

    const std::vector<std::tuple<Json, std::string, std::string>> cases = {
        {Json{{"startLine", 1}, {"endLine", 2}}, "tool.invalidArguments", "path 不能为空"},
        {Json{{"path", " "}}, "tool.invalidArguments", "path 不能为空"},
        {Json{{"path", "specs/../a.md"}}, "path.invalid", "不安全的路径：specs/../a.md"},
        {Json{{"path", " C:/x.md "}}, "path.invalid", "不安全的路径：C:/x.md"},
        {Json{{"path", "specs/a:b.md"}}, "path.invalid", "不安全的路径：specs/a:b.md"},
        {Json{{"path", "/x.md"}}, "path.invalid", "不安全的路径：/x.md"},
        {Json{{"path", "specs-old/a.md"}}, "path.outOfScope", "路径不在当前 scope 内：specs-old/a.md"},
        {Json{{"path", "specs/other.md"}}, "path.notDiscovered",
         "只能读取 list_related_spec_files 或 search_spec 返回过的路径"},
        {Json{{"path", "specs\\auth\\spec.md"}, {"startLine", 2.5}, {"endLine", 3}}, "tool.invalidArguments",
         "startLine 必须是整数"},
        {Json{{"path", "specs/auth/spec.md"}, {"startLine", "1"}, {"start_line", 1}, {"endLine", 3}},
         "tool.invalidArguments", "startLine 必须是整数"},
        {Json{{"path", "specs/./auth/spec.md"}, {"start_line", 1}}, "tool.invalidArguments", "endLine 必须是整数"},
        {Json{{"path", "specs/auth/spec.md"}, {"startLine", 0}, {"endLine", 3}}, "range.invalid",
         "行号必须满足 1 <= startLine <= endLine"},
        {Json{{"path", "specs/auth/spec.md"}, {"startLine", -4}, {"endLine", 3}}, "range.invalid",
         "行号必须满足 1 <= startLine <= endLine"},
        {Json{{"path", "specs/auth/spec.md"}, {"startLine", 5}, {"endLine", 4}}, "range.invalid",
         "行号必须满足 1 <= startLine <= endLine"},
        {Json{{"path", "specs/auth/spec.md"}, {"startLine", 1}, {"endLine", 201}}, "range.tooLarge",
         "单次最多读取 200 行，请缩小范围"},
    };
    for (const auto& [arguments, code, message] : cases) {
        const auto answer = read_spec_range(session, arguments);
        EXPECT_EQ(answer["code"], code) << arguments.dump();
        EXPECT_EQ(answer["message"], message) << arguments.dump();
    }
    // The suggestion keeps the caller's own start line and adds the largest allowed count, enough
    // to build a valid retry.
    EXPECT_EQ(read("specs/auth/spec.md", 1, 201)["suggested"].dump(), R"({"maxLines":200,"startLine":1})");
    const auto used = session.used_chars;

    // Exactly 200 lines is the largest range allowed. The backslash path comes back with forward
    // slashes, the same form in which it was discovered.
    const auto full = read("specs\\auth\\spec.md", 1, 200);
    ASSERT_TRUE(full["ok"].get<bool>()) << full.dump();
    EXPECT_EQ(full["result"]["endLine"], 200);
    EXPECT_EQ(full["result"]["path"], "specs/auth/spec.md");
    EXPECT_GT(session.used_chars, used);
    EXPECT_EQ(full["coverage"].dump(), R"(["spec"])");
    // One file and one range: the refused calls above left nothing in the visited summary.
    EXPECT_EQ(full["visitedSummary"].dump(), R"({"files":1,"ranges":1})");
}

TEST_F(ContextTools, RepeatedRangesAreFreeOverlapsChargeAndEditsForgetReads) {
    write_text_file(root / "specs/plan.md", numbered_lines(40));
    write_text_file(root / "specs/tasks.md", numbered_lines(5));
    list();
    ASSERT_TRUE(read("specs/plan.md", 10, 20)["ok"].get<bool>());
    ASSERT_TRUE(read("specs/tasks.md", 1, 5)["ok"].get<bool>());
    const auto used = session.used_chars;

    const auto duplicate = read("specs/plan.md", 12, 15);
    EXPECT_EQ(duplicate["result"].dump(),
              SortedJson({{"content", lines_between(10, 20)},
                          {"duplicate", true},
                          {"endLine", 20},
                          {"path", "specs/plan.md"},
                          {"requestedEndLine", 15},
                          {"requestedStartLine", 12},
                          {"startLine", 10},
                          {"truncated", false}})
                  .dump());
    EXPECT_EQ(duplicate["warnings"][0], "该区间已被本会话读取，未重复调用 CLI");
    // A duplicate costs nothing and adds no range, even though its content is sent again.
    EXPECT_EQ(session.used_chars, used);
    EXPECT_EQ(session.visited_ranges.size(), 2u);

    const auto overlap = read("specs/plan.md", 15, 30);
    EXPECT_EQ(overlap["result"]["overlap"], true);
    EXPECT_EQ(overlap["result"]["duplicate"], false);
    EXPECT_GT(session.used_chars, used);
    EXPECT_EQ(overlap["coverage"].dump(), R"(["plan","tasks"])");

    // An edit changes the stamp: the file's earlier reads and its coverage go.
    write_text_file(root / "specs/plan.md", numbered_lines(41));
    // Before the edit this request was a duplicate of 10 to 20. With the old reads forgotten it is
    // neither a duplicate nor an overlap.
    const auto fresh = read("specs/plan.md", 12, 15);
    EXPECT_EQ(fresh["result"]["duplicate"], false);
    EXPECT_EQ(fresh["result"]["overlap"], false);
    // The two ranges are tasks.md 1 to 5 and the new plan.md 12 to 15. Without the forgetting
    // there would be four.
    EXPECT_EQ(fresh["visitedSummary"].dump(), R"({"files":2,"ranges":2})");
    EXPECT_EQ(session.read_records.size(), 2u);

    write_text_file(root / "specs/tasks.md", numbered_lines(6));
    fs::remove(root / "specs/plan.md");
    // A read that fails because the file is gone does not drop that file's earlier records; the
    // coverage check below relies on this.
    const auto missing = read("specs/plan.md", 1, 2);
    EXPECT_EQ(missing["code"], "path.notFound");
    EXPECT_EQ(missing["message"], "file not found: specs/plan.md");
    EXPECT_EQ(missing["gaps"][0]["key"], "path.notFound");
    // The edited tasks.md loses its earlier read and is recorded anew, so its coverage is removed
    // and put back in one call.
    read("specs/tasks.md", 1, 2);
    EXPECT_EQ(session.coverage, (std::set<std::string>{"plan", "tasks"}));  // the plan read stays recorded
}

TEST_F(ContextTools, ByteCapCutsAtACharacterBoundary) {
    std::string text;
    for (int line = 0; line < 100; ++line) {
        // The character takes three bytes in UTF-8, so a line is 50 * 3 + 1 = 151 bytes and the
        // file 15,100, which is over the cap.
        for (int i = 0; i < 50; ++i) text += "字";
        text += "\n";
    }
    write_text_file(root / "specs/wide.md", text);
    list();
    // Raised so that the character budget cannot shorten the result first; only the byte cap acts
    // here.
    session.max_chars = 1'000'000;
    const auto answer = read("specs/wide.md", 1, 100);
    ASSERT_TRUE(answer["ok"].get<bool>()) << answer.dump().substr(0, 300);
    const auto content = answer["result"]["content"].get<std::string>();
    // 81 whole lines take 12,231 bytes. The remaining 57 hold exactly 19 characters of three
    // bytes, so the cut lands on a boundary and the cap is used in full.
    EXPECT_EQ(content.size(), 12'288u);
    EXPECT_EQ(answer["result"]["truncated"], true);
    // 12,288 bytes of 151-byte lines: 81 whole lines and part of the 82nd.
    EXPECT_EQ(answer["result"]["endLine"], 82);
    EXPECT_EQ(answer["result"]["nextStartLine"], 83);
}

TEST_F(ContextTools, BudgetRefusesOrCutsResults) {
    write_text_file(root / "specs/a.md", "# A\n");
    session.max_chars = 1'000'000;
    list();
    // The cost of one listing of this folder. It stays the same in the calls below, since the
    // budget figures are outside the charged result.
    const auto exact = session.used_chars;

    // A result that uses up the budget to the last character is still allowed.
    session.used_chars = 0;
    session.max_chars = exact;
    EXPECT_TRUE(list()["ok"].get<bool>());
    EXPECT_EQ(remaining_chars(session), 0u);

    session.used_chars = 0;
    // One character short: the listing is refused whole, not cut, and a refused result is not
    // charged.
    session.max_chars = exact - 1;
    const auto refused = list();
    EXPECT_EQ(refused["code"], "budget.exceeded");
    EXPECT_EQ(refused["message"], "SDD 上下文预算已用完");
    EXPECT_EQ(refused["suggested"], SortedJson({{"remainingChars", exact - 1}, {"resultChars", exact}}));
    EXPECT_EQ(session.used_chars, 0u);

    session.max_chars = 8000;
    // Leaves 255 characters. Below a fixed floor a range is refused at once, even one with a
    // single character of content.
    session.used_chars = 8000 - 255;
    PreparedRange range{.path = "specs/a.md", .start_line = 1, .end_line = 1, .content = "x"};
    std::uint64_t size = 0;
    // The return value is the refusal, so an empty optional means success. On success the range
    // may have been cut in place, and size receives the count to charge.
    const auto floor = fit_range_result(session, range, size);
    ASSERT_TRUE(floor.has_value());
    EXPECT_EQ((*floor)["suggested"].dump(), R"({"maxChars":8000,"remainingChars":255})");

    // 300 left, a result of about 1,000 characters of which 900 are content.
    session.used_chars = 8000 - 300;
    range.content = std::string(900, 'a');
    const auto before = json_char_count(range_result_json(range));
    // Everything around the content plus a reserve of 64. If the wrapper took 130 characters, the
    // overhead would be 194 and 300 - 194 = 106 letters would stay, followed by the ellipsis.
    const auto overhead = before - 900 + 64;
    ASSERT_FALSE(fit_range_result(session, range, size).has_value());
    EXPECT_EQ(range.content, std::string(300 - overhead, 'a') + "…");
    EXPECT_EQ(range.end_line, 1);
    // Even a line cut in the middle counts as returned, so reading goes on at the line after
    // end_line.
    EXPECT_EQ(range.next_start_line, 2);
    EXPECT_TRUE(range.truncated);
    // The size is counted again after the cut, so the charge matches what is sent and not the text
    // before cutting.
    EXPECT_EQ(size, json_char_count(range_result_json(range)));

    // 700 of 1,000 characters content: too little room even after cutting.
    range = PreparedRange{.path = "specs/a.md", .start_line = 1, .end_line = 1, .content = std::string(700, 'a')};
    // Pads the path until the JSON is exactly 1,000 characters. The path now in place has 10
    // characters and the new one starts with 6, so the number of 'p's is 1,000 + 10 - 6 less the
    // present count.
    range.path = "specs/" + std::string(1004 - json_char_count(range_result_json(range)), 'p');
    ASSERT_EQ(json_char_count(range_result_json(range)), 1000u);
    // The overhead is 1,000 - 700 + 64 = 364, more than the 300 characters left, so no content
    // would fit and the range is refused.
    const auto cut = fit_range_result(session, range, size);
    ASSERT_TRUE(cut.has_value());
    EXPECT_EQ((*cut)["message"], "剩余预算不足以返回该片段，请缩小范围");

    // Adding 5 here would wrap round to 3 and hand the session a nearly new budget. The counter
    // stops at its maximum instead.
    session.used_chars = std::numeric_limits<std::uint64_t>::max() - 1;
    add_used_chars(session, 5);
    EXPECT_EQ(session.used_chars, std::numeric_limits<std::uint64_t>::max());
}

TEST(ContextToolCall, UnknownToolsAndSessions) {
    ContextSessionStore store;
    store.insert(ContextSession{.id = "ctx_1", .scope = "specs",
                                .spec_source = SpecSource(SpecSourceKind::Tarvo, LocalSpecReader{"/nowhere"})});
    // Tool names are matched with their case, so "Search_Spec" is unknown, and the answer echoes
    // the name as it was given.
    const auto answer = context_session_tool(store, "ctx_1", "Search_Spec", Json::object());
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ((*answer)["ok"], false);
    EXPECT_EQ((*answer)["code"], "tool.unknown");
    EXPECT_EQ((*answer)["tool"], "Search_Spec");
    EXPECT_EQ((*answer)["message"], "未知工具：Search_Spec");
    EXPECT_EQ((*answer)["suggested"], nullptr);
    // An unknown session gives no answer at all, while an unknown tool gives a failed answer. The
    // caller can tell the two apart.
    EXPECT_FALSE(context_session_tool(store, "ctx_2", "search_spec", Json::object()).has_value());
}

}  // namespace
}  // namespace qorva::source_sessions
