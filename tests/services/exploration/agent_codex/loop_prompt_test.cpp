// The agent loop's prompt and the texts and checks a run is prepared with.
#include <gtest/gtest.h>

#include <fstream>

#include "core/error.hpp"
#include "services/exploration/agent_codex/loop_prompt.hpp"
#include "services/exploration/agent_codex/loop_support.hpp"
#include "support/test_support.hpp"

namespace qorva::exploration {
namespace {

namespace fs = std::filesystem;
using qorva::testing::EnvGuard;
using qorva::testing::TempDir;

// The values are chosen for their edge cases: the node's text is only spaces and must read as
// none, and the notes carry two placeholders of the template itself, which shows the order of
// filling.
AgentLoopTargetInput sample_target() {
    AgentLoopTargetInput target;
    target.product_name = "Shop";
    target.project_root = "/srv/shop";
    target.document_language = "en-US";
    target.node_id = 9;
    target.node_kind = "feature";
    target.node_title = "Items";
    target.node_markdown = "   ";
    target.start_url = "http://127.0.0.1:3000/";
    target.exploration_notes = "Open {{START_URL}} first; keep {{NODE_ID}}.";
    target.scenarios = {{12, "A", "user"}, {13, "B", "user"}};
    target.forbidden_targets = {{12, "A", "user"}, {13, "B", "user"}};
    target.allowed_node_ids = {3, 5, 7};
    return target;
}

bool contains(const std::string& text, std::string_view part) { return text.find(part) != std::string::npos; }

// The prompt is compared piece by piece, with the blank lines around each section included, so a
// change to the template's spacing fails here too.
TEST(AgentLoopPrompt, FillsTheContextFromTheRunRecord) {
    // The last two arguments are the shared cache and the past experience. One is empty and one
    // blank, and both have to come out as （无）.
    const auto prompt = render_agent_loop_prompt(sample_target(), "browser", "", "  ");
    EXPECT_TRUE(contains(prompt, "- 文档语言：en-US\n"));
    EXPECT_TRUE(contains(prompt, "本次文档语言：English"));
    EXPECT_TRUE(contains(prompt, "当前节点已有正文：\n\n（无）\n"));
    EXPECT_TRUE(contains(prompt, "本次需要处理的场景：\n\n- 12 | A | kind=user\n- 13 | B | kind=user\n\n"));
    EXPECT_TRUE(contains(prompt, "明确禁止探索或写入文档的节点：\n\n- 12 | A | user\n- 13 | B | user\n\n"));
    EXPECT_TRUE(contains(prompt, "允许写文档的节点 id：3、5、7\n"));
    EXPECT_TRUE(contains(prompt, "跨功能共享缓存：\n\n（无）\n"));
    EXPECT_TRUE(contains(prompt, "历史成功经验（只作参考，真实 UI 优先）：\n\n（无）\n"));
    // Filled one after another: the address is filled later than the notes, the node id earlier.
    EXPECT_TRUE(contains(prompt, "Open http://127.0.0.1:3000/ first; keep {{NODE_ID}}."));
    EXPECT_TRUE(contains(prompt, "# 实际 UI 优先"));
    EXPECT_TRUE(contains(prompt, "# 模块节点内容策略"));
    EXPECT_FALSE(contains(prompt, "{{START_URL}}"));

    // With no language set, the language line stays empty while the instruction falls back to
    // 简体中文. The two empty lists differ as well: forbidden nodes read （无）, the scenarios leave an
    // empty section.
    auto chinese = sample_target();
    chinese.document_language = "";
    chinese.forbidden_targets.clear();
    chinese.scenarios.clear();
    const auto second = render_agent_loop_prompt(chinese, "browser", "- k: 1", "");
    EXPECT_TRUE(contains(second, "- 文档语言：\n"));
    EXPECT_TRUE(contains(second, "本次文档语言：简体中文"));
    EXPECT_TRUE(contains(second, "明确禁止探索或写入文档的节点：\n\n（无）\n"));
    EXPECT_TRUE(contains(second, "本次需要处理的场景：\n\n\n"));
    EXPECT_TRUE(contains(second, "跨功能共享缓存：\n\n- k: 1\n"));
}

// The extra text is trimmed first, then looked for anywhere in the notes, and added only when it
// is not there yet.
TEST(AgentLoopSupport, ExtraNotesAreAppendedOnce) {
    struct Case {
        std::optional<std::string> notes;
        std::string extra;
        std::optional<std::string> expected;
    };
    // Two newlines part old notes from new ones, but only when the old notes have visible text:
    // three spaces and x give three spaces followed by x. A blank extra leaves missing notes
    // missing instead of turning them into an empty string.
    const std::vector<Case> cases{
        {std::nullopt, "  be careful  ", "be careful"},
        {"rule one; be careful", " be careful ", "rule one; be careful"},
        {"   ", "x", "   x"},
        {"rule one", "x", "rule one\n\nx"},
        {std::nullopt, "   ", std::nullopt},
    };
    // Each case is copied because the call changes the notes in place.
    for (auto c : cases) {
        append_exploration_notes(c.notes, c.extra);
        EXPECT_EQ(c.notes, c.expected) << c.extra;
    }
}

docs_store::OutlineNode node(std::int64_t id, std::optional<std::int64_t> parent, std::int64_t order) {
    docs_store::OutlineNode out;
    out.id = id;
    out.parent_id = parent;
    out.order = order;
    return out;
}

// The requested node comes first, then its descendants level by level, then its ancestors up to
// the root. Siblings of the requested node are not candidates.
TEST(AgentLoopSupport, ExperienceCandidatesGoDownBreadthFirstThenUp) {
    // root 1; children A=2 (order 2) and B=3 (order 1); C=4 under A; D=5 beside B with B's order.
    const std::vector<docs_store::OutlineNode> nodes{node(1, std::nullopt, 0), node(2, 1, 2), node(3, 1, 1),
                                                     node(4, 2, 0), node(5, 1, 1)};
    // On the first level, order 1 puts 3 and 5 before 2, which has order 2. Node 4 lies a level
    // deeper and comes last.
    EXPECT_EQ(experience_candidates(nodes, 1), (std::vector<std::int64_t>{1, 3, 5, 2, 4}));
    EXPECT_EQ(experience_candidates(nodes, 4), (std::vector<std::int64_t>{4, 2, 1}));
    // An id the outline does not hold still yields itself, so the result is not empty.
    EXPECT_EQ(experience_candidates(nodes, 99), (std::vector<std::int64_t>{99}));
}

// Names with year, month and day in that order sort by date as plain text, so the greatest name is
// the newest. The name notes.yaml would sort after them all, but it lacks the experience prefix. A
// node without a folder gives nullopt.
TEST(AgentLoopSupport, LatestExperienceIsTheGreatestExperienceFile) {
    TempDir dir;
    const auto folder = dir / "exploration/4/7";
    fs::create_directories(folder);
    qorva::testing::write_text_file(folder / "experience-2024-01-02.yaml", "old");
    qorva::testing::write_text_file(folder / "experience-2024-03-01.yaml", "new");
    qorva::testing::write_text_file(folder / "notes.yaml", "zzz");
    EXPECT_EQ(latest_node_experience(dir.path(), 4, 7), "new");
    EXPECT_EQ(latest_node_experience(dir.path(), 4, 8), std::nullopt);
}

TEST(AgentLoopSupport, SharedCacheSectionIsBounded) {
    std::vector<PlanCacheEntry> entries;
    // Starting at 100 gives all keys three digits. The 31 entries run from k100 to k130, and the
    // limit of 30 keeps them up to k129. This limit adds no line about omitted entries.
    for (int i = 0; i < 31; ++i) entries.push_back({"k" + std::to_string(100 + i), "", Json(i)});
    const auto small = render_shared_cache_section(entries);
    EXPECT_TRUE(small.starts_with("本探索计划此前功能写入、可在后续功能中复用的缓存：\n- k100: 0\n"));
    EXPECT_TRUE(contains(small, "- k129: 29\n"));
    EXPECT_FALSE(contains(small, "k130"));
    EXPECT_FALSE(contains(small, "其余缓存已省略"));

    std::vector<PlanCacheEntry> big;
    // Here the size limit applies: two values of 6000 characters fit, the third does not, and a
    // closing line tells the agent how to read the rest.
    for (int i = 0; i < 5; ++i) big.push_back({"k" + std::to_string(i), "", Json(std::string(6000, 'v'))});
    const auto bounded = render_shared_cache_section(big);
    EXPECT_TRUE(bounded.ends_with("- k1: \"" + std::string(6000, 'v') +
                                  "\"\n- （其余缓存已省略，需要时用 qorva_cache 按 key 读取）\n"));
    EXPECT_EQ(render_shared_cache_section({}), "（无）");
}

// The removed scenario is left out, so 14 moves up to index 1, and partial counts as having
// worked. A scenario's summary becomes the expected text of its single Assert step.
TEST(AgentLoopSupport, ExperienceRecordKeepsTheScenariosThatWorked) {
    AgentLoopTargetInput start;
    start.node_id = 9;
    start.node_title = "Items";
    start.start_url = "http://127.0.0.1:3000/";
    start.exploration_notes = "notes";
    std::vector<AgentLoopScenarioResult> results{
        {"12", "Add", "succeeded", "Added an item", {}},
        {"13", "Remove", "removed", "", {}},
        {"14", "Edit", "partial", "Edited the name", {}},
    };
    const auto record = build_agent_loop_experience(start, results);
    EXPECT_EQ(record.owner.id, "9");
    EXPECT_EQ(record.description, std::nullopt);
    EXPECT_EQ(record.context_notes, (std::vector<std::string>{"notes"}));
    ASSERT_EQ(record.scenarios.size(), 2u);
    EXPECT_EQ(record.scenarios[1].scenario_id, "14");
    ASSERT_EQ(record.scenarios[0].steps.size(), 1u);
    EXPECT_EQ(record.scenarios[0].steps[0].action, IrAction::Assert);
    EXPECT_EQ(record.scenarios[0].steps[0].expected, "Added an item");
}

}  // namespace
}  // namespace qorva::exploration
