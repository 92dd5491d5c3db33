// The notes analysis: answer reading, target resolution, the rules block,
// the prompt, and the agent run against the scripted codex program.
#include "services/exploration/batch/notes_analysis.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "os/child_process.hpp"
#include "core/error.hpp"
#include "services/chapters/chapter_test_support.hpp"
#include "support/test_support.hpp"

namespace qorva::exploration {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using qorva::testing::EnvGuard;

using qorva::testing::status_and_code_of;

// The order value is left at its default, because the targets resolved from these nodes are
// compared as sets, where sequence plays no part.
docs_store::OutlineNode outline_node(std::int64_t id, std::optional<std::int64_t> parent, std::int64_t depth,
                                     std::string title, std::string kind) {
    docs_store::OutlineNode n;
    n.id = id;
    n.parent_id = parent;
    n.level = depth;
    n.title = std::move(title);
    n.kind = std::move(kind);
    return n;
}

// Module 5 "订单 模块" with feature 7 "退款  管理" (scenarios 71, 72), feature 8
// "支付", and a removed node 9 also titled "支付"; module 6 with feature 12.
OutlineNodes sample() {
    // The inner blanks in "订单 模块" and "退款  管理" are there for the title comparison, which has to
    // look past them. Node 9 must stay at index 5, where it is marked as removed below.
    OutlineNodes nodes{outline_node(5, std::nullopt, 1, "订单 模块", "module"),
                       outline_node(7, 5, 2, "退款  管理", "feature"),
                       outline_node(71, 7, 3, "申请退款", "scenario"),
                       outline_node(72, 7, 3, "撤销退款", "scenario"),
                       outline_node(8, 5, 2, "支付", "feature"),
                       outline_node(9, 5, 2, "支付", "feature"),
                       outline_node(6, std::nullopt, 1, "设置", "module"),
                       outline_node(12, 6, 2, "Order Management", "feature")};
    nodes[5].change_kind = "removed";
    return nodes;
}

// The scope defaults to the whole subtree; cases that mean a single node pass Node.
IgnoredTarget target(std::optional<std::int64_t> id, std::string title, IgnoreScope scope = IgnoreScope::Subtree) {
    return {id, std::move(title), scope};
}

// Of the four rules two remain: the first and third are equal once trimmed, the blank one is
// dropped, and the 600 letters are cut to 500.
TEST(BatchNotesParsing, TrimsCutsAndDropsRepeats) {
    const std::string long_rule(600, 'r');
    // Targets are compared by id, title and scope together, after trimming. The fourth repeats the
    // first and is dropped, as is the fifth with its blank title. The second differs in scope and
    // the third in its missing id, so three remain.
    const auto shell = parse_batch_notes_analysis(json{
        {"rules", {"  保持演示项目  ", "   ", "保持演示项目", long_rule}},
        {"ignoredTargets",
         {{{"nodeId", 7}, {"title", " 退款 "}, {"scope", "subtree"}},
          {{"nodeId", 7}, {"title", "退款"}, {"scope", "node"}},
          {{"nodeId", nullptr}, {"title", "退款"}, {"scope", "subtree"}},
          {{"nodeId", 7}, {"title", "退款"}, {"scope", "subtree"}},
          {{"nodeId", 3}, {"title", "  "}, {"scope", "node"}}}}});
    EXPECT_EQ(shell.rules, (std::vector<std::string>{"保持演示项目", std::string(500, 'r')}));
    ASSERT_EQ(shell.ignored_targets.size(), 3u);
    EXPECT_EQ(shell.ignored_targets[0].title, "退款");
    EXPECT_EQ(shell.ignored_targets[1].scope, IgnoreScope::Node);
    EXPECT_FALSE(shell.ignored_targets[2].node_id);

    // Missing fields are allowed and read as empty lists, so an empty object is a valid answer.
    EXPECT_TRUE(parse_batch_notes_analysis(json::object()).rules.empty());
    // A wrong type or an unknown scope rejects the whole answer instead of being skipped like a
    // blank entry. An answer that is an array and not an object is refused too.
    for (const auto& bad : {json{{"rules", "one"}}, json{{"ignoredTargets", {{{"title", "x"}, {"scope", "all"}}}}},
                            json{{"ignoredTargets", {{{"title", "x"}, {"nodeId", "7"}}}}}, json::array()}) {
        EXPECT_EQ(status_and_code_of([&] { parse_batch_notes_analysis(bad); }), "502 exploration.codexInvalidOutput") << bad;
    }
}

// Trims, reduces runs of blanks to one, lowers the case and removes a generic ending. The ending
// stays if nothing else would be left, so "功能" remains, and "模块功能" stops at "模块" without being
// reduced further.
TEST(BatchNotesParsing, TitleComparisonForm) {
    for (const auto& [in, out] : std::vector<std::pair<std::string, std::string>>{
             {"  退款   管理功能 ", "退款 管理"},
             {"Order  MANAGEMENT", "order management"},
             {"功能", "功能"},
             {"设置页面", "设置"},
             {"模块功能", "模块"}}) {
        EXPECT_EQ(normalize_target_title(in), out) << in;
    }
}

// An id decides by itself, even with an unrelated title. Without one, the normalised title must
// match exactly one node that is not removed. A blank title is refused even if the id is valid.
TEST(BatchNotesTargets, ResolvesByIdOrTitle) {
    const auto nodes = sample();
    struct Case {
        std::string name;
        std::vector<IgnoredTarget> targets;
        std::string outcome;
        std::set<std::int64_t> ids;
    };
    // A removed node cannot be named directly, but the subtree of module 5 still contains it: 9 is
    // in the expected set although naming 9 is an error.
    const std::vector<Case> cases = {
        {"id wins over a wrong title", {target(7, "别的", IgnoreScope::Node)}, "ok", {7}},
        {"subtree of a module", {target(5, "x")}, "ok", {5, 7, 71, 72, 8, 9}},
        {"title without ending, any case", {target(std::nullopt, "order management功能")}, "ok", {12}},
        {"title with blanks and ending", {target(std::nullopt, " 退款 管理功能 ", IgnoreScope::Node)}, "ok", {7}},
        {"live node beats a removed namesake", {target(std::nullopt, "支付")}, "ok", {8}},
        {"removed node by id", {target(9, "支付")}, "400 exploration.ignoredTargetNotFound", {}},
        {"unknown title", {target(std::nullopt, "无此节点")}, "400 exploration.ignoredTargetNotFound", {}},
        {"blank title", {target(7, "  ")}, "400 exploration.ignoredTargetInvalid", {}},
        {"first failure fails all", {target(7, "x"), target(99, "y")}, "400 exploration.ignoredTargetNotFound", {}},
        {"no targets", {}, "ok", {}},
    };
    for (const auto& c : cases) {
        // Stays empty if the call throws. The case with 7 and 99 thus shows that no partial result
        // is returned when a later target fails.
        std::set<std::int64_t> got;
        EXPECT_EQ(status_and_code_of([&] { got = resolve_ignored_targets(nodes, c.targets); }), c.outcome) << c.name;
        EXPECT_EQ(got, c.ids) << c.name;
    }
    // Node 13 is a second live "支付" beside node 8, so the title alone is no longer enough. Naming
    // the id settles it, even with the same title.
    auto twins = nodes;
    twins.push_back(outline_node(13, 6, 2, "支付", "feature"));
    EXPECT_EQ(status_and_code_of([&] { resolve_ignored_targets(twins, {target(std::nullopt, "支付")}); }),
              "400 exploration.ignoredTargetAmbiguous");
    EXPECT_EQ(resolve_ignored_targets(twins, {target(13, "支付", IgnoreScope::Node)}), (std::set<std::int64_t>{13}));
}

// A rule is added only if the notes do not already contain its text, so "记得不要支付哦" already covers
// "不要支付". If no rule is left, the notes are returned as they were, and absent notes stay absent.
TEST(BatchNotesRules, BlockAppendedOnlyForNewRules) {
    const std::string heading = "## 探索过程中用户持续有效的规则（最高优先级）\n";
    // Counts UTF-8 bytes: 21 characters of three bytes make 63, plus three for the leading "## "
    // and one for the line break. The check fails if the heading changes or the source is read in
    // another encoding.
    EXPECT_EQ(heading.size(), 67u);
    struct Case {
        std::optional<std::string> notes;
        std::vector<std::string> rules;
        std::optional<std::string> out;
    };
    // Notes with content are separated from the heading by a blank line. Notes of white space only
    // are kept in front of it but get no separator, as the "  \n" case shows.
    const std::vector<Case> cases = {
        {"先登录", {"不要支付"}, "先登录\n\n" + heading + "- 不要支付\n"},
        {std::nullopt, {"不要支付"}, heading + "- 不要支付\n"},
        {"  \n", {"不要支付"}, "  \n" + heading + "- 不要支付\n"},
        {"记得不要支付哦", {"不要支付"}, "记得不要支付哦"},
        {"记得不要支付哦", {"不要支付", "保持项目A"}, "记得不要支付哦\n\n" + heading + "- 保持项目A\n"},
        {std::nullopt, {}, std::nullopt},
        {std::nullopt, {""}, std::nullopt},
    };
    for (const auto& c : cases) {
        StartExplorationInput start;
        start.exploration_notes = c.notes;
        // Stands for the rest of the input, which must come through with only the notes changed.
        start.node_id = 4;
        const auto out = render_batch_rules_block(start, c.rules);
        EXPECT_EQ(out.exploration_notes, c.out);
        EXPECT_EQ(out.node_id, 4);
    }
}

TEST(BatchNotesPrompt, FillsPlaceholdersVerbatim) {
    BatchNotesAnalysisInput input;
    input.current_node_id = 7;
    // The title itself contains a placeholder's text. Filling the placeholders one after another
    // over the whole prompt would put the user's notes into the title.
    input.current_node_title = "退款 {{USER_NOTES}}";
    input.tree_text = "- 5 订单 (module)\n";
    input.notes = "跳过支付";
    auto prompt = render_batch_notes_analysis_prompt(input);
    EXPECT_TRUE(prompt.starts_with("你是 Qorva 批量探索的补充信息分析器。"));
    EXPECT_NE(prompt.find("- 节点 ID：7\n"), std::string::npos);
    // A title holding a placeholder's text stays as it is.
    EXPECT_NE(prompt.find("- 精确标题：退款 {{USER_NOTES}}\n"), std::string::npos);
    EXPECT_NE(prompt.find("已经跳过。\n（无）\n"), std::string::npos);
    EXPECT_NE(prompt.find("## 用户补充信息\n跳过支付\n"), std::string::npos);
    // The first "{{" in the prompt has to be the one from the title, so no placeholder of another
    // name was left unfilled before it.
    EXPECT_EQ(prompt.find("{{"), prompt.find("{{USER_NOTES}}"));

    // The current item is marked with "*" and the others with "-", followed by position, node id,
    // title and status. An empty list gave "（无）" above.
    input.items = {{"退款", "running", 1, 7, true}, {"支付", "pending", 2, 8, false}};
    prompt = render_batch_notes_analysis_prompt(input);
    EXPECT_NE(prompt.find("* 1. · 7 `退款` (running)\n- 2. · 8 `支付` (pending)\n"), std::string::npos);
    EXPECT_NO_THROW(static_cast<void>(Json::parse(batch_notes_analysis_schema())));
}

// The analysis against the scripted codex program on a real product and model.
class BatchNotesRun : public chapters::testing::ChapterFixture, public ::testing::Test {
protected:
    // The base class is constructed before the members, so temp already exists when the guards
    // build their paths. The variables name files that are written later; each test calls script()
    // before it runs the analysis.
    BatchNotesRun()
        : program_("QORVA_CODEX_PATH", qorva::testing::built_program("tests/fakes/fake_codex").string()),
          script_env_("FAKE_CODEX_SCRIPT", (temp / "script.json").string()),
          record_env_("FAKE_CODEX_RECORD", (temp / "record").string()) {
        fs::create_directories(temp / "record");
        fs::create_directories(temp / "project");
        product = add_product((temp / "project").string());
        add_default_model("http://127.0.0.1:9/v1");
    }
    void script(const json& value) { qorva::testing::write_text_file(temp / "script.json", value.dump()); }
    // The scripted program's record holds one line per run. If the file is missing, reading fails
    // at once and the count is 0, which is how a test can show that nothing was started.
    std::size_t runs() const {
        std::ifstream in(temp / "record/runs.txt");
        std::size_t count = 0;
        for (std::string line; std::getline(in, line);) ++count;
        return count;
    }
    // The arguments are fixed, so the tests vary only the script. The notes "跳过支付" are the text
    // looked for in the recorded input.
    InterventionAnalysisShell analyze() {
        return analyze_batch_notes_with_codex(state, product.id, 7, "退款", {{"退款", "running", 1, 7, true}},
                                              "* 7 退款 (feature)\n", "跳过支付");
    }

    EnvGuard program_;
    EnvGuard script_env_;
    EnvGuard record_env_;
    db::ProductRow product;
};

const std::string kAnswer = R"({"rules":["不要使用真实支付"],"ignoredTargets":[{"nodeId":8,"title":"支付","scope":"subtree"}]})";

// The answer is wrapped in a sentence and a fenced block, so the JSON has to be found inside the
// text. It takes one run, which shows that such wrapping does not trigger the retry.
TEST_F(BatchNotesRun, AnswerReadFromTheAgentInTheProjectFolder) {
    script({{"answer", "好的：\n```json\n" + kAnswer + "\n```"}});
    const auto shell = analyze();
    EXPECT_EQ(shell.rules, (std::vector<std::string>{"不要使用真实支付"}));
    ASSERT_EQ(shell.ignored_targets.size(), 1u);
    EXPECT_EQ(shell.ignored_targets[0].node_id, 8);
    EXPECT_EQ(runs(), 1u);
    EXPECT_EQ(qorva::testing::read_text_file(temp / "record/cwd.txt"), (temp / "project").string());
    // The prompt reaches the agent through standard input, so the recorded input is where the
    // user's notes must appear.
    const auto stdin_text = qorva::testing::read_text_file(temp / "record/stdin.txt");
    EXPECT_NE(stdin_text.find("## 用户补充信息\n跳过支付"), std::string::npos);
    // Both sides are parsed before comparing, so differences in white space or key order do not
    // matter.
    EXPECT_EQ(Json::parse(qorva::testing::read_text_file(temp / "record/output-schema.json")),
              Json::parse(batch_notes_analysis_schema()));
    // The analysis must not return while a child process is still running.
    EXPECT_EQ(process::live_child_count(), 0u);
}

// Only an answer without any JSON is tried again, and only once. A failed agent is not restarted,
// and JSON of the wrong shape is reported straight away with a code of its own.
TEST_F(BatchNotesRun, FailuresAndTheOneRetry) {
    struct Case {
        std::string name;
        json script;
        std::string outcome;
        std::size_t runs;
    };
    const std::vector<Case> cases = {
        {"retry after prose", {{"perRun", {{{"answer", "no json here"}}, {{"answer", kAnswer}}}}}, "ok", 2},
        {"prose twice", {{"answer", "still no json"}}, "502 exploration.codexFailed", 2},
        {"agent fails", {{"exitCode", 1}, {"stderr", {"boom"}}}, "502 exploration.codexFailed", 1},
        {"billing", {{"exitCode", 1}, {"stderr", {"Error: insufficient balance"}}}, "502 model.billingRequired", 1},
        {"wrong shape", {{"answer", R"({"rules":[1]})"}}, "502 exploration.codexInvalidOutput", 1},
    };
    for (const auto& c : cases) {
        // The record folder is emptied for each case; otherwise the run count would include the
        // runs of the cases before it.
        fs::remove_all(temp / "record");
        fs::create_directories(temp / "record");
        script(c.script);
        EXPECT_EQ(status_and_code_of([&] { analyze(); }), c.outcome) << c.name;
        EXPECT_EQ(runs(), c.runs) << c.name;
    }
}

// Both checks come before the agent is started, so the run count is still 0 at the end, although a
// valid answer is scripted. The unknown product is tried while the model still exists, so that
// error cannot come from the missing model.
TEST_F(BatchNotesRun, MissingProductOrModel) {
    script({{"answer", kAnswer}});
    EXPECT_EQ(status_and_code_of([&] { analyze_batch_notes_with_codex(state, 999, 7, "x", {}, "", "n"); }),
              "404 product.notFound");
    exec("DELETE FROM model_config");
    EXPECT_EQ(status_and_code_of([&] { analyze(); }), "400 model.notConfigured");
    EXPECT_EQ(runs(), 0u);
}

}  // namespace
}  // namespace qorva::exploration
