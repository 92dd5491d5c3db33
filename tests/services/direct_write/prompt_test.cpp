// The direct-write prompt: the target list the tools rely on, the notes and
// the language, filled in their fixed order.
#include <gtest/gtest.h>

#include "services/direct_write/prompt.hpp"
#include "tests/services/chapters/chapter_test_support.hpp"

namespace qorva::direct_write {
namespace {

using chapters::testing::node;

// Renders prompts from an outline and a run built in memory, without a database or docs folder.
// target() and run_with() put together the run, outline() supplies the tree, and both go to the
// renderer, which takes titles and kinds from the run and paths from the outline. The target list
// is compared in full, since the agent copies its ids into tool calls, while the whole prompt is
// checked by fragments.
docs_store::OutlineDocument outline() {
    docs_store::OutlineDocument document;
    document.id = 1;
    document.nodes = {node(1, std::nullopt, 0, "Home", "home", 1), node(10, std::nullopt, 1, "Orders", "module", 1),
                      node(11, 10, 0, "Order list", "feature", 2), node(12, 11, 0, "Create order", "scenario", 3)};
    return document;
}

// Sets just the targets and notes; the other fields keep their defaults.
DirectWriteRun run_with(std::vector<DirectWriteTarget> targets, std::optional<std::string> notes = std::nullopt) {
    DirectWriteRun run;
    run.features = std::move(targets);
    run.notes = std::move(notes);
    return run;
}

// document_kind comes last here so that it can have a default, but the record holds it before the
// status. The values are matched by position, so a field added to the record in between would
// shift them.
DirectWriteTarget target(std::int64_t id, std::string title, std::string kind, bool overview_written,
                         std::vector<DirectWriteScenario> scenarios = {}, std::string document_kind = "user") {
    return {id, std::move(title), std::move(kind), std::move(document_kind), "pending", overview_written, std::move(scenarios)};
}

TEST(DirectWritePrompt, TheTargetListNamesTheNodesTheToolsExpect) {
    // One target for each shape: a module without scenarios, a feature whose overview is already
    // there, and a node the outline does not hold. The last keeps its title from the run but gets
    // an empty path.
    const auto run = run_with({target(10, "Orders", "module", false),
                               target(11, "Order list", "feature", true, {{12, "Create order", "pending", false}}),
                               target(99, "Gone", "home", false)});
    // The numbering counts targets, not outline places. An overview still to be written shows its
    // nodeId; a written one shows a line telling the agent to skip it, without an id to save to.
    EXPECT_EQ(render_direct_write_targets(run, outline()),
              "### 目标 1/3 · Orders\n\n"
              "- featureId: 10\n- 路径: Orders\n- 类型: 模块\n- documentKind: user\n- 节点概览 nodeId: 10\n"
              "- 场景: 无，只写该节点概览\n\n"
              "### 目标 2/3 · Order list\n\n"
              "- featureId: 11\n- 路径: Orders / Order list\n- 类型: 功能\n- documentKind: user\n"
              "- 节点概览: 已有内容，本次跳过，不要写入\n"
              "- 场景（按顺序写；未列出的场景不要写）：\n  - nodeId 12 · Create order\n\n"
              "### 目标 3/3 · Gone\n\n"
              "- featureId: 99\n- 路径: \n- 类型: 首页\n- documentKind: user\n- 节点概览 nodeId: 99\n"
              "- 场景: 无，只写该节点概览\n\n");
}

TEST(DirectWritePrompt, NotesLanguageAndPlaceholdersAreFilledInOrder) {
    struct Case {
        std::optional<std::string> notes;
        std::string document_kind;
        std::string language;
        std::string expected_notes;
        std::string expected_language;
    };
    // "fr" and the empty language both fall back to Chinese. Developer and operations targets add
    // a line to the notes. In the last row the notes contain a placeholder themselves: notes go in
    // before targets, so "See {{TARGETS}}" turns into "See " followed by the target list.
    const std::vector<Case> cases = {
        {std::nullopt, "user", "zh-CN", "- 用户补充要求：（无）\n", "- 文档语言：简体中文\n"},
        {std::nullopt, "developer", "en-US", "- 用户补充要求：（无）\n- 目标清单含开发/运维节点，请按代码、配置与部署资料直接写作。\n",
         "- 文档语言：English\n"},
        {std::string("Keep it short"), "operations", "fr", "- 用户补充要求：Keep it short\n- 目标清单含开发/运维节点",
         "- 文档语言：简体中文\n"},
        {std::string("See {{TARGETS}}"), "user", "", "- 用户补充要求：See ### 目标 1/1 · Order list", "- 文档语言：简体中文\n"},
    };
    for (const auto& c : cases) {
        const auto run = run_with({target(11, "Order list", "feature", false, {}, c.document_kind)}, c.notes);
        const auto prompt = build_direct_write_prompt("Rental", "/srv/rental", run, outline(), c.language);
        EXPECT_NE(prompt.find(c.expected_notes), std::string::npos) << c.expected_notes;
        EXPECT_NE(prompt.find(c.expected_language), std::string::npos) << c.language;
        // Holds for the last row too, because the placeholder brought in by the notes is replaced
        // along with the template's own.
        EXPECT_EQ(prompt.find("{{"), std::string::npos) << "a placeholder is left";
        EXPECT_NE(prompt.find("- 项目：Rental\n- 项目根目录：`/srv/rental`\n"), std::string::npos);
        // The whole outline, and the target list without its trailing blank line.
        EXPECT_NE(prompt.find("- 1 Home (home)\n- 10 Orders (module)\n  - 11 Order list (feature)\n"), std::string::npos);
        EXPECT_NE(prompt.find("- 场景: 无，只写该节点概览\n\n## 目录结构"), std::string::npos);
        // The outline has four nodes but the run has one target, so a second heading would mean
        // nodes were listed that nobody chose.
        EXPECT_EQ(prompt.find("### 目标 2/"), std::string::npos);
    }
}

}  // namespace
}  // namespace qorva::direct_write
