// The website document: checks, rewriting of older blocks, the launch-banner
// preset and the default website.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "core/error.hpp"
#include "services/website/page_data.hpp"

namespace qorva::website {
namespace {

// The data part is already well formed (object root, array content), so a case built with this
// helper turns on its title, its path or the number of pages.
Json page(std::string title, std::string path) {
    return Json{{"title", std::move(title)},
                {"path", std::move(path)},
                {"data", Json{{"root", Json::object()}, {"content", Json::array()}}}};
}

// Takes arbitrary Json, so a case can put null or bare numbers where the pages belong. The site
// around them is valid, which means a refusal has to come from the pages.
Json site_with_pages(Json pages) {
    return Json{{"root", Json::object()}, {"content", Json::array()}, {"pages", std::move(pages)}};
}

// Counts units, not bytes. "页" takes three bytes in UTF-8, so repeat("页", 60) is 180 bytes but 60
// characters, which lets the title cases tell a character limit from a byte limit.
std::string repeat(std::string_view unit, std::size_t count) {
    std::string out;
    for (std::size_t i = 0; i < count; ++i) out += unit;
    return out;
}

// A wrong shape outside the pages is reported on field "data", anything about the pages on field
// "pages". The page count is judged before the pages themselves: six bare numbers give
// tooManyPages, although none of them is a page. Titles and paths are judged after trimming, so
// "about" and " about " count as duplicates.
TEST(WebsitePageData, Validation) {
    const Json empty_site = Json{{"root", Json::object()}, {"content", Json::array()}};
    const struct {
        std::string name;
        Json data;
        std::string code;  // empty: valid
        // Compared for refused cases alone; a valid case leaves it empty.
        std::string field;
    } cases[] = {
        {"empty site", empty_site, "", ""},
        {"empty pages", site_with_pages(Json::array()), "", ""},
        {"not an object", Json::array(), "product.website.invalid", "data"},
        {"root not object", Json{{"root", 1}, {"content", Json::array()}}, "product.website.invalid", "data"},
        {"content object", Json{{"root", Json::object()}, {"content", Json::object()}}, "product.website.invalid", "data"},
        {"pages null", site_with_pages(nullptr), "product.website.pageInvalid", "pages"},
        {"five pages",
         site_with_pages({page("A", "a"), page("B", "b"), page("C", "c"), page("D", "d"), page("E", "e")}), "", ""},
        {"six pages, broken ones too",
         site_with_pages({1, 2, 3, 4, 5, 6}), "product.website.tooManyPages", "pages"},
        {"60 Chinese characters", site_with_pages({page(repeat("页", 60), "a")}), "", ""},
        {"61 Chinese characters", site_with_pages({page(repeat("页", 61), "a")}), "product.website.pageInvalid", "pages"},
        {"title of spaces", site_with_pages({page("   ", "a")}), "product.website.pageInvalid", "pages"},
        {"title with spaces", site_with_pages({page("  About  ", "about")}), "", ""},
        {"empty path", site_with_pages({page("A", "")}), "product.website.pageInvalid", "pages"},
        {"upper-case path", site_with_pages({page("A", "About")}), "product.website.pageInvalid", "pages"},
        {"49-character path", site_with_pages({page("A", std::string(49, 'a'))}), "product.website.pageInvalid", "pages"},
        {"path judged trimmed", site_with_pages({page("A", "  about ")}), "", ""},
        {"reserved assets", site_with_pages({page("A", "assets")}), "product.website.pageInvalid", "pages"},
        {"reserved pages", site_with_pages({page("A", "pages")}), "product.website.pageInvalid", "pages"},
        {"reserved home", site_with_pages({page("A", "home")}), "product.website.pageInvalid", "pages"},
        {"reserved docs", site_with_pages({page("A", "docs")}), "product.website.pageInvalid", "pages"},
        {"reserved blog", site_with_pages({page("A", "blog")}), "product.website.pageInvalid", "pages"},
        {"duplicate after trimming", site_with_pages({page("A", "about"), page("B", " about ")}),
         "product.website.pageInvalid", "pages"},
        {"page without data", site_with_pages({Json{{"title", "A"}, {"path", "a"}}}), "product.website.pageInvalid",
         "pages"},
        {"page content object",
         site_with_pages({Json{{"title", "A"}, {"path", "a"},
                               {"data", Json{{"root", Json::object()}, {"content", Json::object()}}}}}),
         "product.website.pageInvalid", "pages"},
        {"page not an object", site_with_pages({"about"}), "product.website.pageInvalid", "pages"},
    };
    for (const auto& c : cases) {
        // Adds the case name to a failure message, since the assertions below are shared by the
        // whole table.
        SCOPED_TRACE(c.name);
        if (c.code.empty()) {
            EXPECT_NO_THROW(validate_website_data(c.data));
            continue;
        }
        // A plain try block is used because status, code and field are all read from the caught
        // error. ADD_FAILURE runs only when the call returned normally, and it is not fatal, so
        // the remaining cases still run. An exception of another type is not caught here and would
        // end the test.
        try {
            validate_website_data(c.data);
            ADD_FAILURE() << "accepted";
        } catch (const ApiError& error) {
            EXPECT_EQ(error.status(), 400);
            EXPECT_EQ(error.code(), c.code);
            // An error without a field reads as "" and then fails the comparison, because the
            // refused rows all name a field.
            EXPECT_EQ(error.field().value_or(""), c.field);
        }
    }
}

// The same block is placed on the home page and inside a page, and a single normalize call must
// rewrite both in the same way.
TEST(WebsitePageData, OlderBlockShapesAreRewrittenOnHomeAndPages) {
    const struct {
        std::string name;
        Json props;
        // The complete props after rewriting. Whole objects are compared, so a leftover "code" or
        // "position" member fails the case. "headCode" is listed in its row because it stays,
        // untrimmed, while its trimmed copy "h" fills the empty head. A position other than
        // "head", here a missing one or the number 3, sends the code to bodyEnd.
        Json want;
    } cases[] = {
        {"code in the head", Json{{"code", " <meta> "}, {"position", "head"}},
         Json{{"codes", {{"bodyEnd", ""}, {"head", "<meta>"}}}}},
        {"code without position", Json{{"code", "<script></script>"}},
         Json{{"codes", {{"bodyEnd", "<script></script>"}, {"head", ""}}}}},
        {"code with another position", Json{{"code", "x"}, {"position", 3}}, Json{{"codes", {{"bodyEnd", "x"}, {"head", ""}}}}},
        {"empty codes head takes headCode", Json{{"codes", {{"head", ""}, {"bodyEnd", "b"}}}, {"headCode", "  h  "}},
         Json{{"codes", {{"bodyEnd", "b"}, {"head", "h"}}}, {"headCode", "  h  "}}},
        {"current shape wins over legacy", Json{{"codes", {{"head", "new"}}}, {"code", "old"}, {"position", "head"}},
         Json{{"codes", {{"bodyEnd", ""}, {"head", "new"}}}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Json block = {{"type", "CustomCode"}, {"props", c.props}};
        // Both places that can hold blocks get the block: the site's own content, and the content
        // in the data of its one page.
        Json site = {{"root", Json::object()},
                     {"content", Json::array({block})},
                     {"pages", Json::array({Json{{"title", "A"}, {"path", "a"},
                                                 {"data", {{"root", Json::object()}, {"content", Json::array({block})}}}}})}};
        const Json out = normalize_website_data(site);
        EXPECT_EQ(out["content"][0]["props"], c.want);
        EXPECT_EQ(out["pages"][0]["data"]["content"][0]["props"], c.want);
    }

    // Three kinds of entry in one list: a table in the older shape, a block without props, and a
    // bare number. The table becomes Markdown and loses "columns" and "rows", the Hero comes back
    // unchanged, and the 5 must merely not make the call throw.
    Json table = Json::parse(R"({"root":{},"content":[{"type":"Table","props":{"title":"T",
        "columns":[{"label":"A"}],"rows":[{"cells":[{"text":"1"}]}]}}, {"type":"Hero"}, 5]})");
    const Json out = normalize_website_data(table);
    EXPECT_EQ(out["content"][0]["props"], (Json{{"markdown", "| A |\n| --- |\n| 1 |"}, {"title", "T"}}));
    EXPECT_EQ(out["content"][1], (Json{{"type", "Hero"}}));
    // A document that is not an object is handed back as it came, not refused; refusing it is the
    // task of validate_website_data.
    EXPECT_EQ(normalize_website_data(Json("x")), Json("x"));
}

// Members are added in the order zones, root, content, and theme before siteTitle, but the text
// must list them by name at both levels. Equal documents then give equal text, whatever order
// their members were set in.
TEST(WebsitePageData, StoredTextOrdersMembersByName) {
    Json data = Json::object();
    data["zones"] = Json::object();
    data["root"] = Json{{"props", {{"theme", "light"}, {"siteTitle", "S"}}}};
    data["content"] = Json::array();
    EXPECT_EQ(website_data_text(normalize_website_data(data)),
              R"({"content":[],"root":{"props":{"siteTitle":"S","theme":"light"}},"zones":{}})");
}

// Chinese is the default language, so a test that names none runs through the Chinese texts.
db::ProductRow product_named(std::string name, std::string language = "zh-CN") {
    db::ProductRow product;
    product.id = 1;
    product.name = std::move(name);
    product.document_language = std::move(language);
    return product;
}

// Content starts empty, so a block found after the preset has run was added by it.
Json site_with_banner(const std::string& url) {
    return Json{{"root", {{"props", {{"siteTitle", "S"}, {"launchBannerUrl", url}}}}}, {"content", Json::array()}};
}

// Three outcomes are covered. A matching product with an acceptable URL gets a block and loses the
// launchBannerUrl setting; a matching product with another URL loses the setting and gets no
// block; a different product keeps its data as it was.
TEST(WebsitePageData, LaunchBannerPreset) {
    // Padding and capitals are deliberate: the name has to match whatever its case and surrounding
    // spaces.
    const auto product = product_named("  QORVA_EN ");
    // The quotes in the query show the escaping: x="1" must appear as x=&quot;1&quot; inside the
    // data-url attribute, or the attribute would end early.
    const std::string eligible = "https://launch.qorva.app/tool/abc?x=\"1\"";
    Json data = site_with_banner(eligible);
    apply_launch_banner_preset(product, data);
    EXPECT_FALSE(data["root"]["props"].contains("launchBannerUrl"));
    // Fatal on purpose, since the next lines read content[0].
    ASSERT_EQ(data["content"].size(), 1u);
    EXPECT_EQ(data["content"][0]["props"]["id"], "CustomCode-launch-banner");
    EXPECT_EQ(data["content"][0]["props"]["codes"]["head"],
              "<script defer data-url=\"https://launch.qorva.app/tool/abc?x=&quot;1&quot;\" src=\"" +
                  std::string(kLaunchBannerScriptUrl) + "\"></script>\n");
    // Again on its own result, and with the URL sent once more: still one block.
    Json again = normalize_website_data(data);
    again["root"]["props"]["launchBannerUrl"] = eligible;
    apply_launch_banner_preset(product, again);
    EXPECT_EQ(again["content"].size(), 1u);

    // The URLs depart from the eligible one in scheme, port, user, password, path or host, or are
    // no URL at all. "/tool/../admin" starts with the right prefix as text but resolves to
    // "/admin", so a bare prefix comparison would let it through.
    for (const std::string url :
         {"http://launch.qorva.app/tool/a", "https://launch.qorva.app:8443/tool/a", "https://u@launch.qorva.app/tool/a",
          "https://u:p@launch.qorva.app/tool/a", "https://launch.qorva.app/other/a", "https://evil.example/tool/a",
          "https://launch.qorva.app/tool/../admin", "not a url", ""}) {
        SCOPED_TRACE(url);
        Json refused = site_with_banner(url);
        apply_launch_banner_preset(product, refused);
        EXPECT_FALSE(refused["root"]["props"].contains("launchBannerUrl"));
        EXPECT_TRUE(refused["content"].empty());
    }
    // Scheme and host do not depend on case, and 443 is the standard port of https, so this is the
    // same origin as the plain spelling. Port 8443 above is refused.
    Json default_port = site_with_banner("HTTPS://Launch.Qorva.App:443/tool/a");
    apply_launch_banner_preset(product, default_port);
    EXPECT_EQ(default_port["content"].size(), 1u);

    Json other = site_with_banner(eligible);
    // "qorva_en2" begins with the matching name, so this fails if the comparison is ever loosened
    // to a prefix. The setting must survive here, unlike in the refused cases above.
    apply_launch_banner_preset(product_named("qorva_en2"), other);
    EXPECT_EQ(other["root"]["props"]["launchBannerUrl"], eligible);
    EXPECT_TRUE(other["content"].empty());
}

TEST(WebsitePageData, DefaultWebsite) {
    // Builds a moment in UTC. std::tm counts years from 1900 and months from 0, so June 2025 is
    // stored as 125 and 5. timegm reads the fields as UTC, where mktime would apply the machine's
    // time zone and shift the result.
    const auto at = [](int year, int month, int day, int hour) {
        std::tm t{};
        t.tm_year = year - 1900;
        t.tm_mon = month - 1;
        t.tm_mday = day;
        t.tm_hour = hour;
        return std::chrono::system_clock::from_time_t(timegm(&t));
    };
    // The first entry of the comma-separated list decides, trimmed and without regard to case:
    // "en,zh-CN" is English, "zh-CN,en" is not. "en-US" is not taken as "en", and an empty
    // language gives Chinese.
    const struct {
        std::string language;
        bool english;
    } languages[] = {{"en", true}, {" EN ", true}, {"en,zh-CN", true}, {"zh-CN", false},
                     {"en-US", false}, {"", false}, {"zh-CN,en", false}};
    for (const auto& c : languages) {
        const Json data = default_website_data(product_named("Acme", c.language), at(2025, 6, 1, 0));
        EXPECT_EQ(data["root"]["props"]["docsLabel"], c.english ? "View docs" : "查看文档") << c.language;
        EXPECT_EQ(data["content"][0]["props"]["title"], c.english ? "Welcome to Acme" : "欢迎使用 Acme");
    }
    // The document keeps the name as raw text, because escaping belongs to rendering; escaping
    // here as well would show entities to visitors. The hour matters too: 23:00 UTC on 31 December
    // is still 2025, while a zone eight hours ahead would already say 2026.
    const Json hostile = default_website_data(product_named("<b>&\"'", "en"), at(2025, 12, 31, 23));
    EXPECT_EQ(hostile["root"]["props"]["siteTitle"], "<b>&\"'");
    EXPECT_EQ(hostile["root"]["props"]["footerText"], "\u00a9 2025 <b>&\"'");
    // The other side of the year boundary: midnight UTC on 1 January must give 2026, which a zone
    // west of UTC would miss.
    EXPECT_EQ(default_website_data(product_named("A"), at(2026, 1, 1, 0))["root"]["props"]["footerText"], "\u00a9 2026 A");
    // An empty name is put in as it is. The fixed text around it stays, including the trailing
    // space in "Welcome to ".
    const Json empty = default_website_data(product_named("", "en"), at(2025, 1, 1, 0));
    EXPECT_EQ(empty["root"]["props"]["siteTitle"], "");
    EXPECT_EQ(empty["root"]["props"]["footerText"], "\u00a9 2025 ");
    EXPECT_EQ(empty["content"][0]["props"]["title"], "Welcome to ");
    EXPECT_FALSE(empty.contains("pages"));
    EXPECT_EQ(empty["zones"], Json::object());
    // Fatal, because the checks below index the second and third block.
    ASSERT_EQ(empty["content"].size(), 3u);
    EXPECT_EQ(empty["content"][1]["type"], "FeatureGrid");
    EXPECT_EQ(empty["content"][2]["type"], "CallToAction");
    EXPECT_EQ(empty["content"][1]["props"]["items"].size(), 3u);
    // The generated site has to pass the same check as one that a user sends.
    EXPECT_NO_THROW(validate_website_data(empty));
    EXPECT_TRUE(website_data_text(empty).starts_with(R"({"content":[{"props":{"description":)"));
}

}  // namespace
}  // namespace qorva::website
