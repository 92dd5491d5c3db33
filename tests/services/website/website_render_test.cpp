// Website blocks and whole pages rendered to HTML.
#include <gtest/gtest.h>

#include <string>

#include "services/website/render.hpp"

namespace qorva::website {
namespace {

// Base and docs have the same type, so swapping them in a call would still compile; the two names
// keep the calls readable.
const std::optional<std::string> kNoBase;
const std::optional<std::string> kNoDocs;

// Fills in the surroundings that most block tests do not care about: no base, no docs address, and
// "/pages/" as the prefix for pages.
std::string block(const Json& value, const std::optional<std::string>& base = kNoBase,
                  const std::optional<std::string>& docs = kNoDocs, std::string_view pages = "/pages/") {
    return render_website_block(value, base, docs, pages);
}

Json typed(std::string type, Json props) { return Json{{"type", std::move(type)}, {"props", std::move(props)}}; }

// A block that cannot be drawn yields an empty string, not an empty section or an exception. Type
// names match exactly, so "hero" and "Hero " with a trailing space are both unknown.
TEST(WebsiteBlockRender, UnknownOrMalformedBlocksRenderNothing) {
    // The last two have a known type but nothing to show: Markdown without a table, and an image
    // address of spaces. They carry an id to prove that an id alone does not bring out a wrapper
    // element.
    const Json cases[] = {
        typed("hero", {{"title", "x"}}), typed("Hero ", {{"title", "x"}}), typed("Custom", {{"title", "x"}}),
        Json{{"type", "Hero"}}, Json{{"type", "Hero"}, {"props", Json::array()}}, Json{{"type", 3}, {"props", Json::object()}},
        typed("Table", {{"markdown", "no table"}, {"id", "t"}}), typed("ImageBlock", {{"src", "   "}, {"id", "i"}}),
    };
    for (const auto& c : cases) EXPECT_EQ(block(c), "") << c.dump();
}

TEST(WebsiteBlockRender, HeroLayoutAndLinks) {
    // Compares the full output, white space included: 18 spaces before the heading and 16 before
    // the closing tags. Missing eyebrow, description and buttons must leave no trace, not even a
    // blank line.
    EXPECT_EQ(block(typed("Hero", {{"title", "A & B"}})),
              "<section class=\"site-hero\"><div class=\"site-container hero-inner\">\n" + std::string(18, ' ') +
                  "<h1>A &amp; B</h1>\n" + std::string(16, ' ') + "</div></section>");
    // A label is enough for a button; without an address it points to "#".
    EXPECT_NE(block(typed("Hero", {{"primaryLabel", "Docs"}})).find("<a class=\"site-button primary\" href=\"#\">Docs</a>"),
              std::string::npos);
    // With a docs address given, the "/docs/" prefix is swapped for it and the rest is kept:
    // "/docs/intro" becomes "/p/docs/" plus "intro".
    const std::string docs = block(typed("Hero", {{"primaryLabel", "Docs"}, {"primaryHref", "/docs/intro"}}), kNoBase,
                                   std::string("/p/docs/"));
    EXPECT_NE(docs.find("href=\"/p/docs/intro\""), std::string::npos);
}

TEST(WebsiteBlockRender, ButtonLinks) {
    // Special prefixes come before the general base. "/docs" and "/docs/" both lead to the docs
    // address when there is one, and "/pages/" and "/site-pages/" both map to the pages prefix.
    // Without a docs address, "/docs/" is joined to the base like another path: "/preview/7/" plus
    // "docs/". "/docsx" is an ordinary path that merely starts with the same letters.
    const struct {
        std::optional<std::string> base;
        std::optional<std::string> docs;
        std::string link;
        std::string want;
    } cases[] = {
        {kNoBase, std::string("/site/docs/"), "/docs/", "/site/docs/"},
        {kNoBase, std::string("/site/docs/"), "/docs", "/site/docs/"},
        {kNoBase, kNoDocs, "/pages/about", "/site/pages/about"},
        {kNoBase, kNoDocs, "/site-pages/about", "/site/pages/about"},
        {std::string("/preview/7/"), kNoDocs, "/docs/", "/preview/7/docs/"},
        {std::string("/preview/7/"), kNoDocs, "/docsx", "/preview/7/docsx"},
        {kNoBase, kNoDocs, " javascript:alert(1) ", "#"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(resolve_block_href(c.base, c.docs, "/site/pages/", c.link), c.want) << c.link;
    }
}

// Pins the white space that stays where a heading would be: a line of 18 spaces. Someone tidying
// the templates will see this test fail even though the page looks the same.
TEST(WebsiteBlockRender, SectionsWithoutHeadings) {
    for (const std::string type : {"Faq", "Steps", "Stats", "Table"}) {
        // Shared by the four types because a Table without a readable table renders nothing; the
        // others are drawn here without items.
        Json props = {{"markdown", "a|b\n-|-\n1|2"}};
        const std::string html = block(typed(type, props));
        EXPECT_NE(html.find(">\n" + std::string(18, ' ') + "\n"), std::string::npos) << type << html;
    }
    // FeatureGrid differs: its heading wrapper stays in place, empty.
    EXPECT_NE(block(typed("FeatureGrid", Json::object())).find("<div class=\"section-heading\"></div>"), std::string::npos);
}

TEST(WebsiteBlockRender, ItemsAndOptions) {
    // The middle item is not an object and is left out, but it still uses up its number. Numbers
    // follow the position in the list, so the third item is 03 and 02 appears nowhere.
    const std::string steps = block(typed("Steps", {{"items", Json::array({Json{{"title", "a"}}, "x", Json{{"title", "b"}}})}}));
    EXPECT_NE(steps.find("<span class=\"step-number\">01</span>"), std::string::npos);
    EXPECT_NE(steps.find("<span class=\"step-number\">03</span>"), std::string::npos);
    EXPECT_EQ(steps.find("<span class=\"step-number\">02</span>"), std::string::npos);
    // Option values are case-sensitive; "LG" is unknown and falls back to the medium spacing.
    EXPECT_NE(block(typed("Divider", {{"spacing", "LG"}})).find("site-divider-md"), std::string::npos);
    // The value must be text. The number 5 gives an empty strong element, while the label beside
    // it is still shown.
    EXPECT_NE(block(typed("Stats", {{"items", Json::array({Json{{"value", 5}, {"label", "x"}}})}}))
                  .find("<strong></strong><span>x</span>"),
              std::string::npos);
    // With a role but no author, the space that separates the two remains in front of the span.
    EXPECT_NE(block(typed("Quote", {{"role", "CEO"}})).find("<figcaption> <span>CEO</span></figcaption>"), std::string::npos);

    // Text, null and negative widths fall back to 600. Positive numbers are rounded and capped at
    // the largest 32-bit value: 700.5 gives 701 and 1e12 gives 4294967295. 0.3 counts as positive,
    // so it rounds to 0 and does not take the default.
    const struct {
        Json width;
        std::uint32_t want;
    } widths[] = {{"800", 600}, {-5, 600}, {1e12, 4294967295u}, {0.3, 0}, {700.5, 701}, {nullptr, 600}};
    for (const auto& w : widths) EXPECT_EQ(image_block_max_width(Json{{"maxWidth", w.width}}), w.want) << w.width.dump();
    // The value is not trimmed before matching, so " left" is unknown and becomes "center".
    EXPECT_EQ(image_block_align(Json{{"align", " left"}}), "center");
    EXPECT_EQ(image_block_align(Json{{"align", "right"}}), "right");

    // The text "false" is not the boolean false, so the lightbox stays on. The id is cleaned in
    // two ways: the section drops the space and keeps "#", giving "ImageBlock-1#x", while the
    // popover name drops both, giving "ImageBlock-1x".
    const std::string lightbox = block(typed("ImageBlock", {{"src", "https://e.example/a.png"}, {"enableLightbox", "false"},
                                                            {"id", "Image Block-1#x"}}));
    EXPECT_NE(lightbox.find("popovertarget=\"image-lightbox-ImageBlock-1x\""), std::string::npos);
    EXPECT_NE(lightbox.find("<section class=\"site-section\" id=\"ImageBlock-1#x\">"), std::string::npos);
    EXPECT_EQ(block(typed("ImageBlock", {{"src", "https://e.example/a.png"}, {"enableLightbox", false}})).find("popover"),
              std::string::npos);
}

TEST(WebsiteBlockRender, AnchorIds) {
    // Leading hashes and all white space go: "## Intro  Part" becomes "IntroPart".
    EXPECT_NE(block(typed("Divider", {{"anchor", "## Intro  Part"}})).find("<div class=\"site-divider site-divider-md\" role=\"separator\" id=\"IntroPart\">"),
              std::string::npos);
    const std::string long_anchor = block(typed("Divider", {{"anchor", std::string(100, 'a')}}));
    // The closing quote in the searched text makes the length exact; an id of 81 characters would
    // not match.
    EXPECT_NE(long_anchor.find("id=\"" + std::string(80, 'a') + "\""), std::string::npos);
    // The anchor was given but nothing is left of it after cleaning. The element then gets no id
    // at all, and the block's own id does not step in.
    EXPECT_EQ(block(typed("Divider", {{"anchor", "##"}, {"id", "fallback"}})).find(" id="), std::string::npos);
    // Without an anchor the block's id is used, escaped for its place inside an attribute.
    EXPECT_NE(block(typed("Divider", {{"id", "\"><script>"}})).find("id=\"&quot;&gt;&lt;script&gt;\""), std::string::npos);
}

// Runs hostile text through the text and link settings of thirteen block types and looks for raw
// remains in the result. A new block type, or a new setting on an old one, should be added to the
// lists here, or it goes unchecked.
TEST(WebsiteBlockRender, EveryTextIsEscaped) {
    // Holds a tag, both kinds of quote and an ampersand. The quotes stand side by side so that one
    // search for the pair reveals text that reached the output unescaped.
    const std::string evil = "<img src=x onerror=alert(1)>\"'&";
    // Would close the attribute it is written into and open a script element.
    const std::string link = "\"><script>alert(1)</script>";
    const Json item = {{"title", evil}, {"description", evil}, {"question", evil}, {"answer", evil}, {"value", evil}, {"label", evil}};
    // One props object serves the whole list, with each type picking the members it knows. The
    // body puts the text in a paragraph, a list item and a heading; the content adds table cells
    // and a link inside a cell.
    const Json props = {{"eyebrow", evil}, {"title", evil}, {"description", evil}, {"primaryLabel", evil},
                        {"primaryHref", link}, {"secondaryLabel", evil}, {"secondaryHref", link}, {"items", Json::array({item})},
                        {"body", evil + "\n- " + evil + "\n# " + evil}, {"content", evil + "\n\n| " + evil + " | b |\n|-|-|\n| [" + evil + "](" + link + ") | x |"},
                        {"buttonLabel", evil}, {"buttonHref", link}, {"quote", evil}, {"author", evil}, {"role", evil},
                        {"src", link}, {"alt", evil}, {"caption", evil}, {"imageSrc", link}, {"imageAlt", evil},
                        {"markdown", "| " + evil + " |\n|-|\n| " + evil + " |"}, {"anchor", evil}};
    for (const std::string type : {"Hero", "FeatureGrid", "RichText", "MarkdownContent", "CallToAction", "ImageBlock",
                                   "Stats", "Steps", "Faq", "Quote", "TwoColumn", "Table", "Divider"}) {
        const std::string html = block(typed(type, props));
        // Needed for the checks below to mean something: they look for text that must be absent,
        // and an empty result would pass them all.
        EXPECT_FALSE(html.empty()) << type;
        EXPECT_EQ(html.find("<img src=x"), std::string::npos) << type;
        EXPECT_EQ(html.find("<script"), std::string::npos) << type;
        EXPECT_EQ(html.find("\"'"), std::string::npos) << type;
    }
}

TEST(WebsiteMarkdown, Subset) {
    // Headings are shifted down one level, so "#" gives h2 and "###" gives h4, while four hashes
    // remain ordinary text. A plain line ends a list without a blank line between them. ":" alone
    // is no valid delimiter cell, so "a|b" over ":|-" stays a paragraph. Emphasis and links are
    // not interpreted in paragraphs.
    const struct {
        std::string text;
        std::string want;
    } cases[] = {
        {"a\nb", "<p>a<br>b</p>"},
        {"- x\nplain", "<ul><li>x</li></ul><p>plain</p>"},
        {"# one\n## two\n### three\n#### four", "<h2>one</h2><h3>two</h3><h4>three</h4><p>#### four</p>"},
        {"a|b\n:|-", "<p>a|b<br>:|-</p>"},
        {"*em* [x](https://e)", "<p>*em* [x](https://e)</p>"},
        {"- a\r\n- b\r\n\r\nc", "<ul><li>a</li><li>b</li></ul><p>c</p>"},
    };
    for (const auto& c : cases) EXPECT_EQ(render_website_markdown(c.text), c.want) << c.text;
    // No blank lines surround the table, so the parser must close the paragraph before it and
    // start a new one at "after". ":-:" centres the first column; the second has no alignment and
    // therefore no class.
    const std::string table = render_website_markdown("before\n| A | B |\n| :-: | - |\n| 1 | 2 |\nafter");
    EXPECT_TRUE(table.starts_with("<p>before</p><div class=\"site-table-wrap\">")) << table;
    EXPECT_NE(table.find("<th scope=\"col\" class=\"align-center\">A</th><th scope=\"col\">B</th>"), std::string::npos);
    EXPECT_TRUE(table.ends_with("</table></div><p>after</p>")) << table;
}

TEST(WebsiteTableCell, Links) {
    // Unlike paragraphs, table cells do turn links into anchors. The https address opens in a new
    // tab, the local "/docs/" does not. A refused address leaves its Markdown source visible as
    // text instead of making a link to "#", and an unclosed bracket is plain text.
    const struct {
        std::string text;
        std::string want;
    } cases[] = {
        {"see [site](https://e.example) now",
         "<td>see <a class=\"site-table-link\" href=\"https://e.example\" target=\"_blank\" rel=\"noopener noreferrer\">site</a> now</td>"},
        {"[doc](/docs/)", "<td><a class=\"site-table-link\" href=\"/docs/\">doc</a></td>"},
        {"[x](JavaScript:alert(1)) y", "<td>[x](JavaScript:alert(1)) y</td>"},
        {"[open", "<td>[open</td>"},
        {"a<b", "<td>a&lt;b</td>"},
    };
    for (const auto& c : cases) EXPECT_EQ(render_table_cell("td", c.text, ColumnAlign::none, ""), c.want) << c.text;
}

db::ProductRow product(std::string name = "Acme", std::string language = "zh-CN") {
    db::ProductRow row;
    row.id = 7;
    row.name = std::move(name);
    row.document_language = std::move(language);
    return row;
}

// Only the first page is fit for the navigation. The others have a blank title, a path starting
// with a hyphen, a path with a capital, and data without content. The navigation test depends on
// these four staying broken.
Json site_with_pages() {
    return Json::parse(R"({"root":{"props":{"siteTitle":"Site"}},"content":[{"type":"Hero","props":{"title":"Home"}}],
      "pages":[{"title":"Pricing","path":"pricing","data":{"root":{},"content":[]}},
               {"title":"  ","path":"blank","data":{"root":{},"content":[]}},
               {"title":"Bad","path":"-a","data":{"root":{},"content":[]}},
               {"title":"Upper","path":"Pricing","data":{"root":{},"content":[]}},
               {"title":"NoContent","path":"nc","data":{"root":{}}}]})");
}

// Calls name just the request fields they need. Designated initializers must follow the order in
// which the struct declares its members, so reordering the struct can stop these calls from
// compiling.
std::string page(const db::ProductRow& row, const Json& site, WebsitePageRequest request = {}) {
    return render_website_page(row, site, request);
}

// With an empty root, the title and the footer fall back to the product name, the theme to light,
// and the docs label to the product's language. The base is given without outer slashes and must
// still produce "/preview/7/docs/".
TEST(WebsitePageRender, FallbacksWithoutSettings) {
    const std::string html = page(product(), Json{{"root", Json::object()}, {"content", Json::array()}}, {.base = "preview/7"});
    EXPECT_TRUE(html.starts_with("<!doctype html>\n<html lang=\"zh-CN\" data-theme=\"light\">")) << html.substr(0, 80);
    EXPECT_TRUE(html.ends_with("</html>"));
    EXPECT_NE(html.find("<title>Acme</title>"), std::string::npos);
    EXPECT_NE(html.find("<a class=\"site-nav-docs\" href=\"/preview/7/docs/\">查看文档</a>"), std::string::npos);
    EXPECT_NE(html.find("<span class=\"site-footer-text\"><span>Acme</span></span>"), std::string::npos);
    EXPECT_NE(html.find("src=\"/preview/7/website-assets/qorva-logo.png\""), std::string::npos);
}

TEST(WebsitePageRender, Bases) {
    // An empty base, a lone slash, a doubled slash and a ".." segment all end up as the site root.
    // A base that cannot be used is replaced as a whole, not repaired piece by piece.
    for (const std::string base : {"", "/", "a//b", "/x/../y/"}) {
        const std::string html = page(product(), site_with_pages(), {.base = base});
        EXPECT_NE(html.find("<a href=\"/\" class=\"site-nav-current\""), std::string::npos) << base;
        EXPECT_NE(html.find("src=\"/website-assets/qorva-logo.png\""), std::string::npos) << base;
    }
    // The normal form starts and ends with a slash, so an address is made by simply appending to
    // it.
    EXPECT_EQ(normalize_website_base("preview/7"), "/preview/7/");
    EXPECT_EQ(normalize_website_base(" /preview/7/ "), "/preview/7/");
}

TEST(WebsitePageRender, NavigationAndDocsLink) {
    const std::string home = page(product(), site_with_pages(), {.base = "/preview/7/"});
    // Searched as one unbroken string: home, Pricing, then the docs link. A malformed page that
    // slipped into the navigation would stand between the last two and break the match.
    EXPECT_NE(home.find("<a href=\"/preview/7/\" class=\"site-nav-current\" aria-current=\"page\">首页</a>"
                        "<a href=\"/preview/7/pages/pricing/\">Pricing</a><a class=\"site-nav-docs\""),
              std::string::npos)
        << home;
    // A path that matches no page marks no entry as current, not even home. The first and last
    // occurrence of the class name coincide when it appears at most once.
    const std::string unknown = page(product(), site_with_pages(), {.current_path = std::string("nowhere")});
    EXPECT_EQ(unknown.find("site-nav-current"), unknown.rfind("site-nav-current")) << "only the style sheet names it";
    // The request holds a pointer into this object, so the site must stay alive until rendering is
    // done.
    const Json site = site_with_pages();
    const std::string pricing = page(product(), site,
                                     {.page_data = &site["pages"][0]["data"], .page_title = std::string("Pricing"),
                                      .current_path = std::string("pricing")});
    EXPECT_NE(pricing.find("<a href=\"/pages/pricing/\" class=\"site-nav-current\" aria-current=\"page\">Pricing</a>"),
              std::string::npos);
    EXPECT_NE(pricing.find("<title>Pricing \u00b7 Site</title>"), std::string::npos);

    // A docs address that is set but blank becomes "#"; the default docs address is for a setting
    // that is missing.
    Json blank_docs = {{"root", {{"props", {{"docsHref", "  "}}}}}, {"content", Json::array()}};
    EXPECT_NE(page(product(), blank_docs).find("<a class=\"site-nav-docs\" href=\"#\">"), std::string::npos);
    Json long_title = site_with_pages();
    // 70 characters are cut to 60. The ">" and "</a>" around the searched text prove that nothing
    // more follows.
    long_title["pages"][0]["title"] = std::string(70, 'x');
    EXPECT_NE(page(product(), long_title).find(">" + std::string(60, 'x') + "</a>"), std::string::npos);
}

TEST(WebsitePageRender, LanguageThemeAndFavicon) {
    // The first language in the list sets the lang attribute, and "EN" is written in lower case.
    EXPECT_NE(page(product("Acme", "EN, zh-CN"), site_with_pages()).find("<html lang=\"en\""), std::string::npos);
    EXPECT_NE(page(product("Acme", "zh-CN,en"), site_with_pages()).find("<html lang=\"zh-CN\""), std::string::npos);
    // Without an icon the favicon is a drawing kept in a percent-encoded address: %23 is "#" in
    // front of the two dark colours, and "%3EZ%3C%2Ftext%3E" reads ">Z</text>", the first letter
    // of the product name.
    const std::string dark = page(product("Zeta"), Json{{"root", {{"props", {{"theme", "dark"}}}}}, {"content", Json::array()}});
    EXPECT_NE(dark.find("data-theme=\"dark\""), std::string::npos);
    EXPECT_NE(dark.find("%23101512"), std::string::npos);
    EXPECT_NE(dark.find("%23f1f6f3"), std::string::npos);
    EXPECT_NE(dark.find("%3EZ%3C%2Ftext%3E"), std::string::npos);
    // Theme names are case-sensitive, so "Dark" falls back to light.
    EXPECT_NE(page(product(), Json{{"root", {{"props", {{"theme", "Dark"}}}}}, {"content", Json::array()}})
                  .find("data-theme=\"light\""),
              std::string::npos);
    auto with_icon = product();
    with_icon.icon_data_url = "data:image/png;base64,AAAA";
    // "qorva-asset/bad" is not a usable asset name, so the product's icon serves as the logo as
    // well as the favicon.
    const std::string iconed = page(with_icon, Json{{"root", {{"props", {{"logo", "qorva-asset/bad"}}}}}, {"content", Json::array()}});
    EXPECT_NE(iconed.find("<link rel=\"icon\" href=\"data:image/png;base64,AAAA\">"), std::string::npos);
    EXPECT_NE(iconed.find("class=\"site-brand-logo\" src=\"data:image/png;base64,AAAA\""), std::string::npos);
    // A well-formed asset name is turned into an address under the base, in "website-assets/".
    const std::string asset_logo = page(product(), Json{{"root", {{"props", {{"logo", "qorva-asset/0123456789abcdef0123456789abcdef.png"}}}}},
                                                        {"content", Json::array()}}, {.base = "/preview/7/"});
    EXPECT_NE(asset_logo.find("src=\"/preview/7/website-assets/0123456789abcdef0123456789abcdef.png\""), std::string::npos);
}

TEST(WebsitePageRender, FooterLinks) {
    const struct {
        std::string href;
        std::string want;  // empty: no footer link
    } cases[] = {
        {"JaVaScRiPt:alert(1)", ""},
        {"file:///etc/passwd", ""},
        {"https://beian.example/", "<a href=\"https://beian.example/\" target=\"_blank\" rel=\"noopener noreferrer\">ICP</a>"},
        {"HTTPS://beian.example/", "<a href=\"HTTPS://beian.example/\">ICP</a>"},
    };
    for (const auto& c : cases) {
        const Json site = {{"root", {{"props", {{"footerLinkText", "ICP"}, {"footerLinkHref", c.href}}}}}, {"content", Json::array()}};
        const std::string html = page(product(), site);
        // Cuts off what comes before the footer, so that similar markup higher up cannot satisfy
        // the checks. If the class were missing, find would return npos and substr would throw,
        // which also fails the test.
        const std::string footer = html.substr(html.find("site-footer-text"));
        if (c.want.empty()) {
            // A refused address removes the link together with its label; the footer closes right
            // after the product name.
            EXPECT_NE(footer.find("<span>Acme</span></span>"), std::string::npos) << c.href;
        } else {
            EXPECT_NE(footer.find("<span>Acme</span>" + c.want + "</span>"), std::string::npos) << c.href;
        }
    }
}

// Two opposite rules meet on one page: custom code is written out as the user entered it, while
// names, titles and footer text are escaped.
TEST(WebsitePageRender, CustomCodeAndHostileNames) {
    // The second block has a string for props and must be passed over without disturbing the code
    // of the first.
    const Json site = Json::parse(R"({"root":{"props":{"siteTitle":"<script>x</script>","footerText":"</footer>"}},
      "content":[{"type":"CustomCode","props":{"codes":{"head":"<meta name=\"x\">","bodyEnd":"<script>ok()</script>"}}},
                 {"type":"CustomCode","props":"not an object"}]})");
    const std::string html = page(product("<b>\"'&"), site);
    // Head code comes after the page's own styles, so its rules can override them. Body code comes
    // after the page content, directly before the closing tag.
    EXPECT_NE(html.find("</style>\n<meta name=\"x\">\n  </head>"), std::string::npos);
    EXPECT_NE(html.find("</div>\n<script>ok()</script>\n  </body>"), std::string::npos);
    EXPECT_EQ(html.find("<script>x</script>"), std::string::npos);
    EXPECT_EQ(html.find("<b>\"'&"), std::string::npos);
    // Shows the name in escaped form, so the search above for the raw name cannot pass merely
    // because the name was left out.
    EXPECT_NE(html.find("&lt;b&gt;&quot;&#39;&amp; 帮助中心与产品文档"), std::string::npos);
    EXPECT_EQ(html.find("</footer></span>"), std::string::npos);
    // nothing from another host unless the user's own code says so
    EXPECT_EQ(html.find("src=\"http"), std::string::npos);
    EXPECT_EQ(html.find("href=\"http"), std::string::npos);
}

TEST(WebsiteLanguageLinks, Links) {
    const LanguageAlternateSite site{"en", "English", std::string("https://e.example/en/"), true};
    // Joining keeps a single slash where both sides have one, and adds slashes where they are
    // missing, as "docs" shows two lines below.
    EXPECT_EQ(render_language_switch_anchor("https://e.example/en/", "/pages/pricing/", ""),
              "https://e.example/en/pages/pricing/");
    EXPECT_EQ(render_language_switch_anchor("https://e.example", "docs", "/guide/"), "https://e.example/docs/guide/");
    // The page path is trimmed of its slashes and placed under "pages/", so "/pricing/" becomes
    // ".../en/pages/pricing/".
    const auto link = language_switch_link(site, std::string("/pricing/"), "#");
    EXPECT_TRUE(link.available);
    EXPECT_EQ(link.href, "https://e.example/en/pages/pricing/");
    // With the last member false, the link leads to the start of the other site even though a page
    // path is given. The missing final slash is added.
    EXPECT_EQ(language_switch_link({"en", "English", std::string("https://e.example/en"), false}, std::string("p"), "#").href,
              "https://e.example/en/");
    // A language without an address is marked unavailable and takes the fallback address. Its HTML
    // is empty, so no dead link appears in the navigation.
    const auto unpublished = language_switch_link({"en", "English", std::nullopt, true}, std::nullopt, "/fallback/");
    EXPECT_FALSE(unpublished.available);
    EXPECT_EQ(unpublished.href, "/fallback/");
    EXPECT_EQ(language_switch_link_html(unpublished, "x"), "");
    // The name is written twice, as the aria-label and as visible text, and its quote is escaped
    // in both places, as is the ampersand in the address.
    EXPECT_EQ(language_switch_link_html({"zh-CN", "中\"文", "https://e/?a=1&b=2", true}, "site-nav-language"),
              "<a class=\"site-nav-language\" data-language-alternate=\"zh-CN\" href=\"https://e/?a=1&amp;b=2\" "
              "lang=\"zh-CN\" aria-label=\"中&quot;文\"><span>中&quot;文</span></a>");
}

}  // namespace
}  // namespace qorva::website
