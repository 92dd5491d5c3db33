// What the chats show the model and the agent: the child node context of an
// empty chapter, the document chat scope with its OUTLINE text, the
// conversation files and the agent's revision prompt.
#include <fstream>

#include <gtest/gtest.h>

#include "core/error.hpp"
#include "core/json.hpp"
#include "services/authoring/child_context.hpp"
#include "services/authoring/document_history.hpp"
#include "services/authoring/document_scope.hpp"
#include "services/authoring/revision_prompt.hpp"
#include "services/chapters/context/chapter_context.hpp"
#include "services/docs_store/chapters.hpp"
#include "services/docs_store/layout.hpp"
#include "services/docs_store/outline.hpp"
#include "core/text.hpp"
#include "support/test_support.hpp"

namespace qorva::authoring {
namespace {

namespace fs = std::filesystem;
using docs_store::OutlineDocument;
using docs_store::OutlineNode;

// The level is taken as given and not worked out from the parent, so a test must keep the two
// consistent itself. Fields not set here keep their defaults, so a node counts as available until
// the test marks it removed or excluded.
OutlineNode node(std::int64_t id, std::optional<std::int64_t> parent, std::int64_t level, std::int64_t order,
                 std::string title, std::string kind = "feature") {
    OutlineNode out;
    out.id = id;
    out.parent_id = parent;
    out.level = level;
    out.order = order;
    out.title = std::move(title);
    out.kind = std::move(kind);
    return out;
}

using qorva::testing::repeat;

// Each test gets a fresh directory and an empty outline. temp must stay declared before paths:
// members are initialised in declaration order and paths reads temp.path(). The outline lives in
// memory, so a test that needs it on disk has to write it.
class DocsFixture : public ::testing::Test {
protected:
    qorva::testing::TempDir temp;
    docs_store::ProjectDocsPaths paths{temp.path() / "docs", 1};
    OutlineDocument outline;

    void SetUp() override {
        fs::create_directories(paths.root / "chapters");
        // load_document_chat_outline compares the requested document id with this one: 3 is
        // served, 2 is refused.
        outline.id = 3;
    }
    // Writes a chapter file whose chapter id equals its node id, through the store's own writer,
    // so the code under test reads real files. A node without a call to this has no chapter file,
    // which is how tests make a node without content.
    void body(std::int64_t id, std::string markdown) {
        docs_store::ChapterRecord chapter;
        chapter.id = chapter.node_id = id;
        chapter.status = "succeeded";
        chapter.markdown = std::move(markdown);
        chapter.created_at = chapter.updated_at = "2026-01-01T00:00:00.000Z";
        docs_store::write_chapter_file(paths, chapter);
    }
};

using ChildContext = DocsFixture;

TEST_F(ChildContext, DirectChildrenWithBodiesInSortOrder) {
    // The list is in neither output order nor depth order on purpose of the check: node 3 has
    // order 1 and node 2 has order 5, so 3 must come first although 2 has the lower id and the
    // earlier place.
    outline.nodes = {node(1, std::nullopt, 1, 0, "M"), node(2, 1, 2, 5, "Second"), node(3, 1, 2, 1, "First"),
                     node(4, 1, 2, 0, "Gone"), node(5, 1, 2, 0, "Hidden")};
    // These subscripts are positions, not ids: position 3 is node 4 and position 4 is node 5. Both
    // have order 0 and would lead the output if the marks were ignored.
    outline.nodes[3].change_kind = "removed";
    outline.nodes[4].excluded = true;
    // The line break and the indent after it must shrink to one space, because a summary takes a
    // single line in both the content and the index.
    outline.nodes[1].summary = "line one\n  line two";
    body(2, "Two body");
    body(3, "Three body");
    // Node 4 has a body, so its absence from the result comes from the removed mark and not from
    // missing text.
    body(4, "Removed body");
    const auto context = build_child_node_context(paths, outline, 1);
    ASSERT_TRUE(context);
    EXPECT_EQ(context->content,
              "以下内容来自当前节点的直接子节点。\n\n### First（nodeId=3, depth=2）\n\nThree body\n\n"
              "### Second（nodeId=2, depth=2）\n摘要：line one line two\n\nTwo body\n\n");
    EXPECT_EQ(context->index,
              "以下节点均属于当前节点的子树，只允许读取，不得修改：\n\n"
              "- First | nodeId=3 | kind=feature | depth=2 | hasContent=true | path=qorva-docs/chapters/3.md\n"
              "- Second | nodeId=2 | kind=feature | depth=2 | hasContent=true | path=qorva-docs/chapters/2.md"
              " | summary=line one line two\n");
    // Removed and excluded children only: nothing.
    EXPECT_FALSE(build_child_node_context(paths, outline, 4));
    // With node 1 alone there are no descendants to describe, and the builder returns no context
    // instead of one with empty texts.
    outline.nodes.resize(1);
    EXPECT_FALSE(build_child_node_context(paths, outline, 1));
}

// Nodes 2 and 3 have no chapter file, so the content falls back to node 4 one level further down
// and its first line says so. The index still lists the children without a body, marked
// hasContent=false.
TEST_F(ChildContext, DeeperDescendantsWhenNoChildHasABody) {
    outline.nodes = {node(1, std::nullopt, 1, 0, "M"), node(2, 1, 2, 0, "A"), node(3, 1, 2, 1, "B"),
                     node(4, 2, 3, 0, "A1")};
    body(4, "Grandchild");
    const auto context = build_child_node_context(paths, outline, 1);
    ASSERT_TRUE(context);
    EXPECT_EQ(context->content, "直接子节点没有正文，以下内容来自更深层后代节点。\n\n### A1（nodeId=4, depth=3）\n\nGrandchild\n\n");
    EXPECT_NE(context->index.find("- A | nodeId=2 | kind=feature | depth=2 | hasContent=false"), std::string::npos);
    // The index goes level by level. A walk into each child first would give 2, 4, 3, but node 3
    // at depth 2 must come before node 4 at depth 3.
    EXPECT_LT(context->index.find("nodeId=3"), context->index.find("nodeId=4"));
    EXPECT_NE(context->index.find("nodeId=4 | kind=feature | depth=3 | hasContent=true"), std::string::npos);
}

// Three limits apply on their own: 4,000 characters per body, 24,000 for the content and 16,000
// for the index. Ten bodies cut to 4,000 would still make 40,000, so the content limit ends the
// text inside the sixth block.
TEST_F(ChildContext, BudgetsCutBodiesTextAndIndex) {
    outline.nodes = {node(1, std::nullopt, 1, 0, "M")};
    for (int i = 0; i < 10; ++i) {
        outline.nodes.push_back(node(10 + i, 1, 2, i, "C" + std::to_string(i)));
        body(10 + i, repeat("字", 5000));
    }
    const auto context = build_child_node_context(paths, outline, 1);
    ASSERT_TRUE(context);
    const std::string mark = "…（子节点内容已截断）";
    ASSERT_TRUE(context->content.ends_with(mark));
    // The end mark is not counted in the budget, so it is taken off before counting. The cut works
    // in bytes, while the limit counts Unicode scalars: one 字 is three bytes but one character.
    const std::string filled = context->content.substr(0, context->content.size() - mark.size());
    EXPECT_EQ(text::scalar_count(filled), 24'000u);
    // A block holds at most 4,000 characters of its body.
    EXPECT_EQ(context->content.find(repeat("字", 4001)), std::string::npos);
    // The next heading follows straight after the 4,000 characters, so a shortened body carries no
    // mark of its own.
    EXPECT_NE(context->content.find(repeat("字", 4000) + "\n\n### C1"), std::string::npos);
    EXPECT_EQ(context->content.find("C9"), std::string::npos);
    // Node 19 is C9, whose body did not fit. It is still in the index, so the model can learn that
    // the chapter exists and where to read it.
    EXPECT_NE(context->index.find("nodeId=19"), std::string::npos);

    // Every index line is longer than 80 characters, so the length budget
    // ends a long index before the line count does.
    outline.nodes = {node(1, std::nullopt, 1, 0, "M")};
    // 250 lines of over 80 characters make more than 20,000, beyond the 16,000 allowed. None of
    // these nodes has a body, and a context is still returned for the sake of its index.
    for (std::size_t i = 0; i < 250; ++i) outline.nodes.push_back(node(1000 + i, 1, 2, i, "t"));
    const auto many = build_child_node_context(paths, outline, 1);
    ASSERT_TRUE(many);
    const std::string length_mark = "\n…（子节点索引已达到长度上限）";
    ASSERT_TRUE(many->index.ends_with(length_mark));
    EXPECT_LE(text::scalar_count(many->index.substr(0, many->index.size() - length_mark.size())), 16'000u);
}

using DocumentScope = DocsFixture;

// A missing scope means the document, but an empty string is refused like any unknown word.
// Nothing is trimmed or lower-cased before the comparison.
TEST_F(DocumentScope, ParsesScopesExactly) {
    EXPECT_EQ(parse_document_chat_scope(std::nullopt), DocumentChatScope::Document);
    EXPECT_EQ(parse_document_chat_scope("scenario"), DocumentChatScope::Scenario);
    for (const char* text : {"Module", " module", "", "all"}) {
        EXPECT_THROW(parse_document_chat_scope(std::string(text)), ApiError) << text;
    }
}

TEST_F(DocumentScope, ResolvesNodeSetsAndLabels) {
    outline.nodes = {node(100, std::nullopt, 0, 0, "Root", "root"), node(1, std::nullopt, 1, 0, "Home", "home"),
                     node(2, std::nullopt, 1, 1, "Orders", "module"), node(3, 2, 2, 0, "List"),
                     node(4, 3, 3, 0, "Filter", "scenario"), node(5, 2, 2, 1, "Hidden"), node(6, 5, 3, 0, "Below"),
                     node(7, std::nullopt, 1, 2, "Old", "module"), node(8, 7, 2, 0, "Kept")};
    outline.nodes[6].excluded = true;   // 5: excluded feature hides 6 in a node scope
    // Position 7 is node 7, whose child 8 carries no mark of its own.
    outline.nodes[7].change_kind = "removed";
    outline.nodes[5].excluded = true;
    // The module scope takes the node and its subtree, so node 4 comes in through node 3.
    const auto module = resolve_document_chat_scope(outline, DocumentChatScope::Module, 2);
    EXPECT_EQ(module.nodes, (std::set<std::int64_t>{2, 3, 4}));
    EXPECT_EQ(module.label, "当前模块“Orders”及其全部下级节点");
    // The document scope tests each node alone: 8 stays although 7 is removed.
    const auto document = resolve_document_chat_scope(outline, DocumentChatScope::Document, 999);
    // The node id 999 exists nowhere and raises no error, because the document scope does not use
    // it. Root 100 is left out of the set.
    EXPECT_EQ(document.nodes, (std::set<std::int64_t>{1, 2, 3, 4, 8}));
    EXPECT_EQ(resolve_document_chat_scope(outline, DocumentChatScope::Home, 1).label, "首页“Home”");
    EXPECT_EQ(resolve_document_chat_scope(outline, DocumentChatScope::Scenario, 4).label, "当前场景“Filter”");

    struct Case {
        DocumentChatScope scope;
        std::optional<std::int64_t> node;
        std::string code;
    };
    // A scope needs a node id, except for the document, and the node's kind must match the scope.
    // An unavailable target is reported before a wrong kind: root 100 asked for as a module
    // answers targetUnavailable, not invalidScope.
    for (const auto& c : std::vector<Case>{{DocumentChatScope::Module, std::nullopt, "authoring.invalidScope"},
                                           {DocumentChatScope::Scenario, 2, "authoring.invalidScope"},
                                           {DocumentChatScope::Home, 2, "authoring.invalidScope"},
                                           {DocumentChatScope::Module, 42, "outline.nodeNotFound"},
                                           {DocumentChatScope::Module, 7, "proposal.targetUnavailable"},
                                           {DocumentChatScope::Feature, 5, "proposal.targetUnavailable"},
                                           {DocumentChatScope::Module, 100, "proposal.targetUnavailable"}}) {
        try {
            resolve_document_chat_scope(outline, c.scope, c.node);
            // Without this line a call that returns normally would pass the case unnoticed.
            ADD_FAILURE() << c.code;
        } catch (const ApiError& error) {
            EXPECT_EQ(error.code(), c.code);
        }
    }
}

// Each excerpt is cut to 3,000 characters, and the excerpts share one budget. The numbers fit
// 45,000 with the cut marker counted: nodes 10 to 23 spend 14 × (3,000 + 15) = 42,210, which
// leaves 2,790 for node 24 and nothing for node 25.
TEST_F(DocumentScope, OutlineTextSpendsTheExcerptBudget) {
    outline.nodes = {node(1, std::nullopt, 1, 0, "M", "module")};
    for (int i = 0; i < 16; ++i) {
        outline.nodes.push_back(node(10 + i, 1, 2, i, "F" + std::to_string(i)));
        body(10 + i, repeat("x", 10'000));
    }
    outline.nodes.push_back(node(40, 1, 2, 99, "Blank"));
    body(40, "   \n  ");
    const auto scope = resolve_document_chat_scope(outline, DocumentChatScope::Document, std::nullopt);
    const std::string text = render_scope_outline_text(paths, outline, scope.nodes);
    EXPECT_TRUE(text.starts_with("- id=1 | level=1 | kind=module | status=available | title=M | summary=\n- id=10 |"));
    // The 11 is the length of the "  chapter:" line with its newline, so the first excerpt must
    // start directly below it. A failed search cannot pass by accident, since npos plus 11 wraps
    // round to 10 and differs from npos.
    EXPECT_EQ(text.find("  " + repeat("x", 3000) + "\n  ...(truncated)\n"), text.find("  chapter:\n") + 11);
    const std::size_t last_excerpt = text.find("- id=24 |");
    ASSERT_NE(last_excerpt, std::string::npos);
    EXPECT_NE(text.find("  " + repeat("x", 2790) + "\n  ...(truncated)\n- id=25 |", last_excerpt), std::string::npos);
    // Node 25 keeps its outline line when the budget is spent and loses just the chapter part.
    // Node 40 has order 99 and comes later, so this search covers it as well.
    EXPECT_EQ(text.find("chapter:", text.find("- id=25 |")), std::string::npos);
    EXPECT_NE(text.find("title=Blank | summary=\n"), std::string::npos);
}

// Chapter B refers to shared.png again, so four references give three images: a.png, shared.png,
// c.png. The shared one keeps the label of chapter A, where it was met first. The test creates no
// image files, so the references alone decide the result.
TEST_F(DocumentScope, ImagesOnceInScopeOrder) {
    outline.nodes = {node(1, std::nullopt, 1, 0, "A", "module"), node(2, std::nullopt, 1, 1, "B", "module")};
    body(1, "![x](1.assets/a.png) ![y](shared.png)");
    body(2, "<img src=\"shared.png\"> ![z](2.assets/c.png)");
    const auto scope = resolve_document_chat_scope(outline, DocumentChatScope::Document, std::nullopt);
    const auto images = collect_scope_chapter_images(paths, outline, scope.nodes);
    ASSERT_EQ(images.size(), 3u);
    EXPECT_EQ(images[1].second, "章节“A”正文引用的截图");
    EXPECT_EQ(images[2].second, "章节“B”正文引用的截图");
}

TEST_F(DocumentScope, OutlineMustBeTheRequestedDocument) {
    outline.nodes = {node(1, std::nullopt, 1, 0, "A", "module")};
    // The fixture has made just the chapters directory, so there is no outline to load until the
    // next line writes one.
    EXPECT_THROW(load_document_chat_outline(paths, 3), ApiError);  // no outline yet
    docs_store::initialize_docs_directory(paths.root, outline);
    EXPECT_EQ(load_document_chat_outline(paths, 3).nodes.size(), 1u);
    try {
        load_document_chat_outline(paths, 2);
        ADD_FAILURE();
    } catch (const ApiError& error) {
        EXPECT_EQ(error.code(), "proposal.stale");
    }
}

TEST(DocumentHistory, FilesPerScopeCappedAtOneHundred) {
    qorva::testing::TempDir temp;
    // Both keys carry node 42, but the document scope ignores it in the file name, so a document
    // has one history whatever node is passed.
    const ChatHistoryKey document{7, 3, DocumentChatScope::Document, 42};
    const ChatHistoryKey feature{7, 3, DocumentChatScope::Feature, 42};
    EXPECT_EQ(chat_history_file_path(temp.path(), document), temp.path() / "authoring/chat/7/3.json");
    EXPECT_EQ(chat_history_file_path(temp.path(), feature), temp.path() / "authoring/chat/7/3-feature-42.json");
    EXPECT_TRUE(load_document_chat_history(temp.path(), document).empty());

    // 99 stored messages and two new ones make 101, one over the cap. The oldest, m0, is dropped
    // and m1 becomes the first.
    std::vector<docs_store::ChapterChatMessage> first(99);
    for (std::size_t i = 0; i < first.size(); ++i) first[i] = {"user", "m" + std::to_string(i), "t", {}};
    append_document_chat_history(temp.path(), document, first);
    const auto written = append_document_chat_history(
        temp.path(), document, {{"user", "ask", "t", {{"a.png", "Image1"}}}, {"assistant", "answer", "t", {}}});
    ASSERT_EQ(written.size(), 100u);
    EXPECT_EQ(written.front().text, "m1");
    const std::string file = qorva::testing::read_text_file(chat_history_file_path(temp.path(), document));
    // This pins the layout on disk: two-space indentation, and images as objects with src before
    // label.
    EXPECT_NE(file.find("\"images\": [\n      {\n        \"src\": \"a.png\",\n        \"label\": \"Image1\""),
              std::string::npos);
    EXPECT_EQ(load_document_chat_history(temp.path(), document), written);
    EXPECT_TRUE(load_document_chat_history(temp.path(), feature).empty());

    // An object instead of a list, text that is not JSON, and a message without its other fields.
    // Append reads the stored file before adding to it, so a damaged history gives an error
    // instead of a silent fresh start.
    for (const char* broken : {"{}", "not json", R"([{"role":"user"}])"}) {
        qorva::testing::write_text_file(chat_history_file_path(temp.path(), feature), broken);
        try {
            append_document_chat_history(temp.path(), feature, first);
            ADD_FAILURE() << broken;
        } catch (const ApiError& error) {
            EXPECT_EQ(error.code(), "authoring.invalidHistory");
        }
    }
}

TEST(RevisionPrompt, FixedTextsAndFilledTemplate) {
    // The fixed paragraphs are taken exactly; their byte sizes catch a slip.
    EXPECT_EQ(kExploreLink.size(), 205u);
    // Sizes are UTF-8 bytes: this paragraph has 35 characters of three bytes each, 105 in all. It
    // is the text for disabled tools, and the second flag changes nothing while the first is
    // false. With both set, two texts are joined with two bytes between them.
    EXPECT_EQ(screenshot_tools_paragraph(false, true).size(), 105u);
    EXPECT_EQ(screenshot_tools_paragraph(true, false).size(), 2446u);
    EXPECT_EQ(screenshot_tools_paragraph(true, true).size(), 2446u + 2 + 1366u);

    chapters::ChapterContext context;
    context.outline_path = "Orders > List";
    std::vector<docs_store::ChapterChatMessage> history;
    for (int i = 0; i < 20; ++i) history.push_back({"user", "msg" + std::to_string(i), "t", {}});
    RevisionPromptInput input;
    input.product_name = "Acme";
    input.project_root = "/src/acme";
    input.document_language = "en-US";
    // The input holds pointers to context and history, so both must outlive the call that builds
    // the prompt.
    input.context = &context;
    input.node_title = "List";
    input.history = &history;
    input.instruction = "Add a screenshot";
    const std::string prompt = codex_revision_prompt(input);
    const std::size_t task_end = prompt.find("\n\n# 模块节点内容策略\n");
    EXPECT_EQ(task_end, 2670u);
    // The separator is 7 bytes long, so this is where the filled template begins: 2,670 for the
    // task, 2 for the blank line, 1,091 for the content policy and 7 make 3,770.
    const std::size_t template_start = prompt.find("\n\n---\n\n") + 7;
    EXPECT_EQ(template_start, 2670u + 2 + 1091u + 7);
    EXPECT_NE(prompt.find("产品：Acme\n项目根目录：/src/acme\n文档语言：en-US\n\n## 文档输出语言（强制）\n\n- 本次文档语言：English。"),
              std::string::npos);
    // Empty values keep their labels, so the template has the same shape for a node without
    // summary, goal or body.
    EXPECT_NE(prompt.find("节点摘要：\n探索目标：\n"), std::string::npos);
    EXPECT_NE(prompt.find("当前正文：\n\n"), std::string::npos);
    // The last 12 of the 20 messages are kept, msg8 to msg19. Searching for msg7 is reliable
    // because no later name contains it, whereas msg1 would also match msg10.
    EXPECT_EQ(prompt.find("msg7"), std::string::npos);
    EXPECT_NE(prompt.find("msg8"), std::string::npos);
    EXPECT_TRUE(prompt.ends_with("本轮未启用浏览器配图工具。不要编造、猜测或引用工具没有返回的图片地址。\n\n"
                                 "请先判断现有上下文是否足够；不足时在项目内检索必要资料，确认事实后起草或改写当前节点。"
                                 "只返回规定的 JSON 对象。\n"));
}

}  // namespace
}  // namespace qorva::authoring
