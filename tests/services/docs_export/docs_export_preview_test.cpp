#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "services/docs_export/preview.hpp"

namespace qorva::docs_export {
namespace {

using Strings = std::vector<std::string>;

TEST(DocsPreviewLookup, MarkdownCandidates) {
    struct Case {
        const char* path;
        Strings expected;
    };
    const Case cases[] = {
        {"guide/README.md", {"guide/README.md", "guide.md", "chapters/guide.md"}},
        {"12.md", {"12.md", "chapters/12.md"}},
        {"chapters/_sidebar.md", {"chapters/_sidebar.md", "_sidebar.md"}},
        {"a/b/_navbar.md", {"a/b/_navbar.md", "_navbar.md"}},
        {"README.md", {"README.md"}},
        {"_404.md", {"_404.md"}},
        {"a/b/README.md", {"a/b/README.md", "a/b.md"}},
        {"_x/README.md", {"_x/README.md", "_x.md"}},
        {"/12.md", {"12.md", "chapters/12.md"}},
        {"", {"", "chapters/"}},
    };
    for (const auto& c : cases) EXPECT_EQ(preview_markdown_candidates(c.path), c.expected) << c.path;
}

TEST(DocsPreviewLookup, EmptyChapterAnswerInBothLanguages) {
    const std::string chinese = "<div data-qorva-empty-chapter hidden></div>\n\n# 暂无内容\n\n该章节还没有生成内容。\n";
    const std::string english =
        "<div data-qorva-empty-chapter hidden></div>\n\n# No content yet\n\nThis chapter has not been generated yet.\n";
    struct Case {
        const char* language;
        const std::string& expected;
    };
    const Case cases[] = {{"zh-CN", chinese}, {"ZH", chinese}, {"zH-tw", chinese}, {"en", english},
                          {"z", english},     {"", english},   {"fr", english}};
    for (const auto& c : cases) EXPECT_EQ(empty_chapter_markdown(c.language), c.expected) << c.language;

    EXPECT_EQ(first_document_language(" , en ,zh-CN"), "en");
    EXPECT_EQ(first_document_language(" , "), "zh-CN");
    EXPECT_EQ(first_document_language("fr"), "fr");
}

TEST(WebsiteAssetName, LowerCaseHexStemAndImageExtension) {
    const std::string stem = "0123456789abcdef0123456789abcdef";
    struct Case {
        std::string name;
        bool valid;
    };
    const Case cases[] = {
        {stem + ".png", true},  {stem + ".jpg", true},   {stem + ".gif", true},         {stem + ".webp", true},
        {stem + ".PNG", false}, {stem + ".jpeg", false}, {stem.substr(1) + ".png", false}, {stem + "0.png", false},
        {"g" + stem.substr(1) + ".png", false}, {stem + ".png.png", false},
        {"0123456789abcdefABCDEF0123456789.png", false}, {"0123456789ABCDEF0123456789ABCDEF.png", false},
    };
    for (const auto& c : cases) EXPECT_EQ(is_website_asset_name(c.name), c.valid) << c.name;
}

TEST(DocsPreviewLookup, RequestOrigin) {
    struct Case {
        const char* name;
        std::optional<std::string_view> forwarded_proto;
        std::optional<std::string_view> host;
        std::string expected;
    };
    const Case cases[] = {
        {"nothing", std::nullopt, std::nullopt, "http://127.0.0.1:9001"},
        {"host and forwarded https", "https, http", "docs.local:8080", "https://docs.local:8080"},
        {"capitals are not https", "HTTPS", "a", "http://a"},
        {"host with a slash", std::nullopt, "evil.com/x", "http://127.0.0.1:9001"},
        {"host with a quote", std::nullopt, "a\"onload=x", "http://127.0.0.1:9001"},
        {"IPv6 host", std::nullopt, "[::1]:9001", "http://[::1]:9001"},
        {"non-ASCII host", std::nullopt, "dóc", "http://127.0.0.1:9001"},
    };
    for (const auto& c : cases) EXPECT_EQ(preview_request_origin(c.forwarded_proto, c.host), c.expected) << c.name;
}

TEST(DocsPreviewLookup, ImageLinksBecomePreviewAddresses) {
    const std::string o = "http://h";
    struct Case {
        const char* name;
        std::string markdown;
        std::string file;
        std::string expected;
    };
    const Case cases[] = {
        {"sibling folder", "![a](12.assets/shot.png)", "chapters/12.md",
         "![a](http://h/preview/5/chapters/12.assets/shot.png)"},
        {"parent with query", "![a](../assets/a.png?x=1)", "chapters/12.md", "![a](http://h/preview/5/assets/a.png?x=1)"},
        {"title after a blank stays", "![a](b.png \"t\")", "README.md", "![a](http://h/preview/5/b.png \"t\")"},
        {"two images", "![a](a.png) and ![b](b.png)", "README.md",
         "![a](http://h/preview/5/a.png) and ![b](http://h/preview/5/b.png)"},
        {"angle brackets", "![a](<a.png>)", "README.md", "![a](http://h/preview/5/a.png)"},
        {"scheme", "![a](https://x/a.png)", "README.md", "![a](https://x/a.png)"},
        {"data", "![a](data:image/png;base64,AA)", "README.md", "![a](data:image/png;base64,AA)"},
        {"absolute", "![a](/a.png)", "README.md", "![a](/a.png)"},
        {"fragment", "![a](#x)", "README.md", "![a](#x)"},
        {"empty", "![a]()", "README.md", "![a]()"},
        {"climbs above the root", "![a](../../x.png)", "chapters/12.md", "![a](../../x.png)"},
        {"plain link untouched", "[a](b.png)", "README.md", "[a](b.png)"},
        {"unterminated target", "![a](b.png", "README.md", "![a](b.png"},
        {"backslash segments", "![a](img\\b.png)", "chapters/1.md", "![a](http://h/preview/5/chapters/img/b.png)"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(rewrite_preview_image_links(c.markdown, c.file, 5, o), c.expected) << c.name;
    }
}

TEST(DocsPreviewLookup, PlainRelativePaths) {
    for (const char* ok : {"README.md", "chapters/1.md", "assets/a b.png", "a..b/c"}) {
        EXPECT_TRUE(is_plain_relative_path(ok)) << ok;
    }
    for (const char* bad : {"", "../x", "a/../b", "./a", "a/./b", "a//b", "/abs", "a\\b", "C:x", "a/", ".."}) {
        EXPECT_FALSE(is_plain_relative_path(bad)) << bad;
    }
}

}  // namespace
}  // namespace qorva::docs_export
