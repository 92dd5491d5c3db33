// The two messages of a chunk request, byte for byte.
#include <gtest/gtest.h>

#include "services/extraction/prompts.hpp"

namespace qorva::extraction {
namespace {

// The instruction text as lines with their indentation; every line ends with a line feed.
std::string system_text() {
    // Each pair is the number of leading spaces and the text of the line, which keeps the JSON
    // sample's nesting visible. The text is compared exactly, so a changed space or punctuation
    // mark in the prompt fails the test.
    const std::vector<std::pair<int, std::string>> lines{
        {0, "你负责将产品文档整理成三层大纲："},
        {0, "模块 -> 特性 -> 场景。"},
        {0, ""},
        {0, "按正式用户操作指南的章节组织输出，而不是按测试用例、页面元素或操作步骤组织。模块是产品领域，特性是一组相关用户任务，场景是用户可以独立阅读和操作的任务章节。"},
        {0, ""},
        {0, "只返回一个 JSON 对象，结构如下："},
        {0, "{"},
        {2, "\"modules\": ["},
        {4, "{"},
        {6, "\"name\": \"模块名称\","},
        {6, "\"summary\": \"一句话摘要\","},
        {6, "\"features\": ["},
        {8, "{"},
        {10, "\"name\": \"特性名称\","},
        {10, "\"summary\": \"一句话摘要\","},
        {10, "\"scenarios\": ["},
        {12, "{"},
        {14, "\"name\": \"场景名称\","},
        {14, "\"summary\": \"用户做什么，以及产品如何响应\","},
        {14, "\"sourceItemIds\": [1, 2]"},
        {12, "}"},
        {10, "]"},
        {8, "}"},
        {6, "]"},
        {4, "}"},
        {2, "]"},
        {0, "}"},
        {0, ""},
        {0, "规则："},
        {0, "- 只使用所提供来源条目中的事实，绝不编造行为。"},
        {0, "- 如果来源中已有模块和特性名称，保持这些名称稳定。"},
        {0, "- 每个场景必须引用所提供条目中的一个或多个 sourceItemIds。"},
        {0, "- 合并重复名称，不要重复列出。"},
        {0, "- 不要输出测试用例、验收步骤、断言、边界值验证或异常分支。"},
        {0, "- 不要把“前往某个页面/区域”“打开某个页面”“点击某个按钮”“切换页码”“切换页签”“滚动页面”“浏览页面布局”等简单导航或控件操作写成场景。它们只是完成用户任务的步骤，应合并到对应的业务任务中。"},
        {0, "- 场景应描述用户目标和业务结果，例如“查找并筛选可租赁商品”“完成租赁下单”，不要写成“前往商品列表”“切换商品页码”。如果某个特性下的场景都只是导航或控件操作，删除这个特性。"},
        {0, "- 不要返回 Markdown、解释性文字或代码围栏。"},
    };
    std::string out;
    // An empty text with indent 0 becomes a bare line feed, which is how the blank lines between
    // sections arise.
    for (const auto& [indent, text] : lines) out += std::string(static_cast<std::size_t>(indent), ' ') + text + "\n";
    return out;
}

// The label appears once, in the first bullet; the other bullets are the same for both languages.
// The block ends in a line feed, so a prompt without an extra instruction ends there.
std::string rule_block(const std::string& label) {
    return "## 文档输出语言（强制）\n\n- 本次文档语言：" + label +
           "。\n"
           "- 所有用户可见内容必须使用该语言，包括目录标题、摘要、章节正文、步骤、列表、表头、图注、状态说明和给用户的提示。\n"
           "- 项目资料、需求、界面或已有正文可能使用其他语言。必须先理解原意，再翻译成文档语言，不得因为源资料是中文、英文或其他语言就跟随其输出语言。\n"
           "- 代码、命令、文件路径、API、变量名、产品专有名词和无法准确翻译的原始界面文案保留原文；其周围的解释性文字仍使用文档语言。\n"
           "- 除非用户明确要求引用原文，否则不得整段照抄与文档语言不一致的内容。\n";
}

TEST(ExtractionPrompts, SystemPromptByLanguageAndInstruction) {
    struct Case {
        std::string language;
        std::optional<std::string> instruction;
        std::string label;
        std::string tail;
    };
    // Language codes match regardless of case and outer spaces, so " EN " gives English. Anything
    // else listed here, including "ja", the lone letter "e" and an empty code, falls back to 简体中文.
    // An instruction is trimmed at both ends but keeps its inner line breaks, and one made only of
    // whitespace adds no heading at all.
    const std::vector<Case> cases{
        {"en-US", std::nullopt, "English", ""},
        {" EN ", std::string(" \n\t "), "English", ""},
        {"zh-CN", std::string("\n\n  Prefer short names.\nKeep ids.  \n\n"), "简体中文",
         "\n\nAdditional instructions from the selected model:\nPrefer short names.\nKeep ids."},
        {"ja", std::nullopt, "简体中文", ""},
        {"e", std::nullopt, "简体中文", ""},
        {"", std::nullopt, "简体中文", ""},
    };
    for (const auto& c : cases) {
        // system_text already ends in a line feed, so the two that follow leave two blank lines
        // before the language sentence. The same happens between the rule block and a non-empty
        // tail.
        const auto expected = system_text() + "\n\nWrite names and summaries in the product document language: " +
                              c.label + ".\n\n" + rule_block(c.label) + c.tail;
        EXPECT_EQ(extraction_system_prompt(c.language, c.instruction), expected) << "[" << c.language << "]";
    }
    // Two leading line feeds, 48 characters of heading and one closing line feed make 51.
    EXPECT_EQ(std::string("\n\nAdditional instructions from the selected model:\n").size(), 51u);
}

TEST(ExtractionPrompts, ChunkPromptInsertsItemsVerbatim) {
    ExtractionChunk chunk;
    chunk.index = 0;
    // The braces in the label, the product argument and a title look like template placeholders.
    // They must come out unchanged, so inserted text is not scanned again for placeholders.
    chunk.source_label = "Shop, {{PRODUCT_NAME}}";
    // The values are positional: id, product name, title, body, path. Four of them are strings, so
    // reordering the struct's members would still compile and put texts in the wrong places.
    chunk.items = {{-12, "Shop", "Sign in {{PRODUCT_NAME}}", "line one\n</sourceItem>\nline <b>", "docs/a \"b\".md"},
                   {7, "Shop", "Empty", "", "docs/c.md"}};
    // Nothing is escaped: quotes in a path, a closing sourceItem tag and <b> in a body all pass
    // through. The zero-based index 0 is shown as 1, and an empty body still takes up its own
    // blank line.
    EXPECT_EQ(render_extraction_chunk_prompt("Shop {{SOURCE_LABEL}}", chunk),
              "产品：Shop {{SOURCE_LABEL}}\n"
              "分块：1\n"
              "来源：Shop, {{PRODUCT_NAME}}\n"
              "\n"
              "来源条目：\n"
              "\n"
              "<sourceItem id=\"-12\" path=\"docs/a \"b\".md\">\n"
              "Title: Sign in {{PRODUCT_NAME}}\n"
              "line one\n</sourceItem>\nline <b>\n"
              "</sourceItem>\n"
              "\n"
              "<sourceItem id=\"7\" path=\"docs/c.md\">\n"
              "Title: Empty\n"
              "\n"
              "</sourceItem>\n"
              "\n");
    // Index 79, the last one under the cap of 80 chunks, is shown as 80. The line feeds in the
    // searched text make it match a whole line, not part of a longer number.
    chunk.index = 79;
    EXPECT_NE(render_extraction_chunk_prompt("Shop", chunk).find("\n分块：80\n"), std::string::npos);
}

}  // namespace
}  // namespace qorva::extraction
