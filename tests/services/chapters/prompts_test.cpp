// The chapter prompt, the writer's system text, and both sides of the
// context extraction agent: its prompt, its schema and the reading of its answer.
#include <gtest/gtest.h>

#include "core/error.hpp"
#include "core/json.hpp"
#include "services/chapters/generation/chapter_prompt.hpp"
#include "services/chapters/context/extraction_prompt.hpp"
#include "services/chapters/chapter_test_support.hpp"
#include "core/text.hpp"

namespace qorva::chapters {
namespace {

using testing::node;

// Fails when the action returns normally and otherwise compares the error's code. The status must
// be 502 whatever the code, so an unusable agent answer is reported alike in each case.
void expect_error(const std::function<void()>& action, const std::string& code) {
    try {
        action();
        ADD_FAILURE() << "expected " << code;
    } catch (const ApiError& error) {
        EXPECT_EQ(error.code(), code);
        EXPECT_EQ(error.status(), 502);
    }
}

// The blank lines around the text and the newline after the tree are deliberate input for the
// trimming checks. Requirements are left unset and the related context is empty, which shows how
// each of them is rendered when absent.
ChapterContext sample_context() {
    ChapterContext context;
    context.text = "\n Product context\nName: Acme\n\n";
    context.outline_tree = "- [模块] Orders  ← 当前章节\n";
    context.node_kind = "module";
    context.related_context = "";
    return context;
}

TEST(ChapterPrompt, TemplateFilledOnce) {
    auto context = sample_context();
    // The product name itself contains a placeholder. It must come out as written, so values
    // already inserted must not be scanned again for placeholders.
    const auto prompt = render_chapter_prompt(context, "Acme {{OUTLINE_TREE}}");
    EXPECT_EQ(prompt,
              "为产品 Acme {{OUTLINE_TREE}} 撰写本章节。\n\n## 章节类型\n\nsection（普通章节）\n\n## 产品与章节上下文\n\n"
              "Product context\nName: Acme\n\n## 目录结构\n\n以下是整份帮助文档的目录树，方括号表示层级，`← 当前章节` "
              "标出本次要写的节点。用它判断哪些内容属于当前章节、哪些应留给子节点或其他模块。\n\n- [模块] Orders  ← 当前章节"
              "\n\n## 需求\n\nNo directly linked requirement items were found.\n\n## 相关上下文\n\n\n\n"
              "附带截图时，将其视为实际 UI 的证据。不要在章节中提及需求 ID、来源元数据、提示词、模型或本指令。\n");
    // The kind is matched exactly: a capital letter or a trailing blank is enough to make "home"
    // an ordinary section.
    for (const auto& [kind, expected] : std::vector<std::pair<std::string, std::string>>{
             {"home", "home（首页）"}, {"Home", "section（普通章节）"}, {"home ", "section（普通章节）"}}) {
        context.node_kind = kind;
        EXPECT_NE(render_chapter_prompt(context, "A").find("\n\n" + expected + "\n\n"), std::string::npos) << kind;
    }
}

TEST(ExtractionPrompt, SchemaFileText) {
    const auto schema = context_schema_text();
    EXPECT_EQ(schema.size(), 765u);
    EXPECT_TRUE(schema.ends_with("}\n"));
    const auto value = parse_json_strict(schema);
    // The schema asks the agent for all four fields, while the reader further down also accepts an
    // answer without sources and gaps.
    EXPECT_EQ(value["required"], Json::array({"summary", "context", "sources", "gaps"}));
    EXPECT_EQ(value["properties"]["sources"]["items"]["properties"]["startLine"]["type"],
              Json::array({"integer", "null"}));
    // Pins the indentation too, since the agent is handed this text itself and not a re-serialised
    // form.
    EXPECT_NE(schema.find("\n          \"path\": {\"type\": \"string\"},\n"), std::string_view::npos);
}

TEST(ExtractionPrompt, ScopeValuesAndExistingText) {
    db::ProductRow product;
    product.name = "Acme";
    product.document_language = "en-US";
    ChapterContext context = sample_context();
    context.outline_path = "Orders / Create";
    context.product_context = "  Product context\nName: Acme  ";
    docs_store::ChapterRecord chapter = testing::queued_chapter(3);

    struct Case {
        const char* name;
        std::string kind;
        std::int64_t level;
        std::string scope;
    };
    // The kind "home" wins over the level, even at level 3. Otherwise the level decides: a
    // "scenario" node at level 2 is still labelled a feature, and only the one at level 4 is a
    // scenario.
    const Case cases[] = {
        {"home at any level", "home", 3, "首页"},
        {"level 0 is a module", "module", 0, "模块"},
        {"level 2", "scenario", 2, "功能"},
        {"level 4", "scenario", 4, "场景"},
    };
    for (const auto& c : cases) {
        auto n = node(1, std::nullopt, 0, "Title", c.kind);
        n.level = c.level;
        const auto prompt = render_context_extraction_prompt(product, n, chapter, context, "/work/acme");
        EXPECT_NE(prompt.find("当前节点层级是 **" + c.scope + "**"), std::string::npos) << c.name;
        EXPECT_NE(prompt.find("- 节点层级：" + c.scope + "\n"), std::string::npos) << c.name;
    }

    auto feature = node(3, 2, 0, "Create order", "feature", 2);
    feature.exploration_goal = "node goal";
    // The chapter has no goal of its own yet, so the node's is used. Once the chapter sets one,
    // further down, it takes precedence.
    auto prompt = render_context_extraction_prompt(product, feature, chapter, context, "/work/acme");
    EXPECT_NE(prompt.find("- 探索目标：node goal\n"), std::string::npos);
    EXPECT_NE(prompt.find("- 项目根目录：/work/acme\n"), std::string::npos);
    EXPECT_NE(prompt.find("## 文档输出语言（强制）\n\n- 本次文档语言：English。"), std::string::npos);
    EXPECT_NE(prompt.find("不得整段照抄与文档语言不一致的内容。\n- 节点路径：Orders / Create\n"), std::string::npos);
    EXPECT_NE(prompt.find("## 当前已有关联背景\n\nProduct context\nName: Acme\n\n"), std::string::npos);
    // An empty chapter body is shown as "(none)", so the section is not left blank.
    EXPECT_NE(prompt.find("\n\n(none)\n\n## 输出要求"), std::string::npos);
    chapter.exploration_goal = "chapter goal";
    // One character over the limit: 20000 are kept and the notice follows on its own line.
    chapter.markdown = std::string(20001, 'x');
    prompt = render_context_extraction_prompt(product, feature, chapter, context, "/work/acme");
    EXPECT_NE(prompt.find("- 探索目标：chapter goal\n"), std::string::npos);
    EXPECT_NE(prompt.find(std::string(20000, 'x') + "\n[内容已截断]\n"), std::string::npos);
}

TEST(ExtractionAnswer, ReadingAndRendering) {
    // The three sources cover the line ranges: 12 and 30 give ":12-30", a null start drops the
    // range even though an end is set, and a start of -3 without an end gives ":-3". Blank notes
    // and blank gaps are left out, but the blank in " c.md" is kept.
    const std::string good = R"({"summary":" Covers orders. ","context":"## Flow\nCreate.","sources":[)"
                             R"({"path":"docs/a.md","startLine":12,"endLine":30,"note":" spec "},)"
                             R"({"path":"b.md","startLine":null,"endLine":30,"note":"  "},)"
                             R"({"path":" c.md","startLine":-3,"endLine":null,"note":""}],)"
                             R"("gaps":[""," ","x"]})";
    const auto extracted = format_extracted_context(good);
    EXPECT_EQ(extracted.summary, "智能体上下文：Covers orders.");
    EXPECT_EQ(extracted.markdown,
              "## Flow\nCreate.\n\n## 取证来源\n- `docs/a.md:12-30`：spec\n- `b.md`\n- ` c.md:-3`\n\n\n## 上下文缺口\n- x\n");

    const std::string bare = R"({"summary":"s","context":" c "})";
    EXPECT_EQ(format_extracted_context(bare).markdown, "c");
    // A code fence or prose around the object does not change the result.
    EXPECT_EQ(format_extracted_context("```json\n" + bare + "\n```"), format_extracted_context(bare));
    EXPECT_EQ(format_extracted_context("Here it is: " + bare + " Done."), format_extracted_context(bare));
    // An array is read by position: summary, context, sources, gaps, with each source as path,
    // start, end and note.
    EXPECT_EQ(format_extracted_context(R"(["s","c",[["p.md",1,2,"n"]],[]])").markdown, "c\n\n## 取证来源\n- `p.md:1-2`：n\n");
    // 24001 characters are cut to 24000 plus the notice; exactly 24000, checked next, pass
    // unchanged.
    EXPECT_EQ(format_extracted_context(R"({"summary":"s","context":")" + std::string(24001, 'y') + "\"}").markdown,
              std::string(24000, 'y') + "\n[内容已截断]");
    EXPECT_EQ(format_extracted_context(R"({"summary":"s","context":")" + std::string(24000, 'y') + "\"}").markdown,
              std::string(24000, 'y'));

    // Prose after the object is accepted only without a closing brace; this stray one makes the
    // answer invalid.
    expect_error([&] { format_extracted_context(bare + " then }"); }, "context.codexInvalidResult");
    // A blank summary makes the answer invalid, while a blank context, on the next line, counts as
    // empty and has its own code.
    expect_error([] { format_extracted_context(R"({"summary":"  ","context":"good"})"); }, "context.codexInvalidResult");
    expect_error([] { format_extracted_context(R"({"summary":"s","context":"  "})"); }, "context.codexEmpty");
    expect_error([] { format_extracted_context(R"({"summary":"s","summary":"t","context":"c"})"); },
                 "context.codexInvalidResult");
    // Sources may be absent, but when present an object in place of the list is refused.
    expect_error([] { format_extracted_context(R"({"summary":"s","context":"c","sources":{}})"); },
                 "context.codexInvalidResult");
    expect_error([] { format_extracted_context(R"({"context":"c"})"); }, "context.codexInvalidResult");
    expect_error([] { format_extracted_context(""); }, "context.codexInvalidResult");

    // The limit counts characters, not bytes: each of these takes three bytes in UTF-8, yet a
    // limit of 2 keeps two whole ones.
    EXPECT_EQ(truncate_chars_with_notice("页页页", 2), "页页\n[内容已截断]");
    EXPECT_EQ(truncate_chars_with_notice("页页", 2), "页页");
}

}  // namespace
}  // namespace qorva::chapters
