// The assistant's answer rebuilt into safe page data, the project material
// summary and the agent's prompt.
#include <gtest/gtest.h>

#include <string>

#include "services/website/assistant.hpp"
#include "services/website/assistant_result.hpp"

namespace qorva::website {
namespace {

// The name is what blank or missing titles fall back to, and the language picks the default
// labels, so "Acme" and "查看文档" in the expectations below come from here.
db::ProductRow assistant_product(std::string language = "zh-CN") {
    db::ProductRow row;
    row.id = 3;
    row.name = "Acme";
    row.document_language = std::move(language);
    return row;
}

const Json kEmptyPage = Json{{"root", Json::object()}, {"content", Json::array()}};

// An empty id leaves the key out altogether, which makes the normalizer invent one.
Json hero(std::string id = "") {
    Json props = {{"title", "T"}};
    if (!id.empty()) props["id"] = id;
    return Json{{"type", "Hero"}, {"props", props}};
}

// The normalizer returns either a page or a reason as a string. A reason is recorded as a test
// failure with its text, so callers can treat the result as a page.
Json normalized(const Json& candidate, const Json& current = kEmptyPage, const db::ProductRow& row = assistant_product()) {
    auto result = normalize_assistant_page_data(candidate, current, row);
    if (std::holds_alternative<std::string>(result)) {
        ADD_FAILURE() << std::get<std::string>(result);
        return Json::object();
    }
    return std::get<Json>(result);
}

TEST(WebsiteAssistantResult, SiteSettings) {
    const Json current = {{"root", {{"props", {{"siteTitle", "Current"}, {"logo", "qorva-asset/a.png"}, {"theme", "dark"},
                                               {"footerText", "Foot"}}}}},
                          {"content", Json::array()}};
    // Each value takes a different path: a blank siteTitle becomes the product name rather than
    // "Current", an empty footerText stays empty, a blank logo keeps the current one, and script
    // links are replaced whatever their letter case, by "/docs/" for docsHref and by nothing for
    // footerLinkHref.
    const Json candidate_props = {{"siteTitle", "   "}, {"footerText", ""}, {"docsHref", "javascript:alert(1)"},
                                  {"footerLinkHref", "JaVaScRiPt:x"}, {"theme", "Dark"}, {"logo", " "}, {"extra", 1}};
    const Json out = normalized(Json{{"root", {{"props", candidate_props}}}, {"content", {hero()}}}, current);
    // Comparing the whole object also proves that the unknown "extra" is dropped and that the
    // missing labels are filled in.
    EXPECT_EQ(out["root"]["props"], (Json{{"docsHref", "/docs/"}, {"docsLabel", "查看文档"}, {"footerLinkHref", ""},
                                          {"footerLinkText", ""}, {"footerText", ""}, {"logo", "qorva-asset/a.png"},
                                          {"siteTitle", "Acme"}, {"theme", "dark"}}));
    EXPECT_EQ(out["zones"], Json::object());

    // Without a root on either side: the product's defaults.
    const Json bare = normalized(Json{{"content", {hero()}}}, kEmptyPage, assistant_product(" EN "));
    // The language " EN " still selects the English label, so spaces and case do not matter there.
    // A missing footerText takes the product name, unlike the empty one above, which was kept.
    EXPECT_EQ(bare["root"]["props"]["siteTitle"], "Acme");
    EXPECT_EQ(bare["root"]["props"]["footerText"], "Acme");
    EXPECT_EQ(bare["root"]["props"]["docsLabel"], "View docs");
    EXPECT_EQ(bare["root"]["props"]["theme"], "light");
    EXPECT_EQ(bare["root"]["props"]["logo"], "");
}

TEST(WebsiteAssistantResult, FailuresAndCustomCode) {
    // Success gives an empty string, so a page accepted by mistake fails the comparison with the
    // expected message.
    const auto reason = [](const Json& candidate, const Json& current) {
        auto result = normalize_assistant_page_data(candidate, current, assistant_product());
        return std::holds_alternative<std::string>(result) ? std::get<std::string>(result) : std::string();
    };
    EXPECT_EQ(reason(Json{{"content", Json::object()}}, kEmptyPage), "智能体返回的页面数据缺少 content 数组");
    // A candidate that is not even an object gets the same reason as one whose content has the
    // wrong type.
    EXPECT_EQ(reason(Json::array(), kEmptyPage), "智能体返回的页面数据缺少 content 数组");
    EXPECT_EQ(reason(Json{{"content", Json::array()}}, kEmptyPage), "AI 没有返回可用的页面区块");

    const Json own_code = {{"type", "CustomCode"}, {"props", {{"codes", {{"head", "<meta name=\"own\">"}}}}}};
    const Json current = {{"root", Json::object()}, {"content", {own_code}}};
    // The same empty content that was refused above passes here, because the current page's
    // CustomCode block is carried over and leaves one block to show. Its missing id is built from
    // the lowercased type and the position.
    const Json only_code = normalized(Json{{"content", Json::array()}}, current);
    ASSERT_EQ(only_code["content"].size(), 1u);
    EXPECT_EQ(only_code["content"][0]["props"]["codes"]["head"], "<meta name=\"own\">");
    EXPECT_EQ(only_code["content"][0]["props"]["id"], "customcode-0");

    // A candidate block typed exactly "CustomCode" is discarded in favour of the page's own. The
    // spaced type is trimmed and kept instead, with its single "code" string moved to
    // codes.bodyEnd.
    const Json theirs = {{"type", "CustomCode"}, {"props", {{"codes", {{"head", "<script src=\"https://x\"></script>"}}}}}};
    const Json spaced = {{"type", " CustomCode "}, {"props", {{"code", "<b>"}}}};
    const Json out = normalized(Json{{"content", {theirs, hero(), spaced}}}, current);
    ASSERT_EQ(out["content"].size(), 3u);
    EXPECT_EQ(out["content"][0]["type"], "Hero");
    EXPECT_EQ(out["content"][1]["type"], "CustomCode") << "a type with spaces is rebuilt like any block";
    EXPECT_EQ(out["content"][1]["props"]["codes"]["bodyEnd"], "<b>");
    EXPECT_EQ(out["content"][2]["props"]["codes"]["head"], "<meta name=\"own\">") << "the page's own code comes last";
    // Searching the whole dump shows that the discarded script is not kept in any other property
    // either.
    EXPECT_EQ(out.dump().find("https://x"), std::string::npos);
}

TEST(WebsiteAssistantResult, BlockIdsAndKinds) {
    // The second "intro" becomes "intro-2" because "intro-1" is already taken, the block without
    // an id gets "hero-3" from its position, and "#Top Section!" loses the characters an id may
    // not hold. The last four are dropped: a type in the wrong case, an unknown type, props that
    // are not an object, and a bare string.
    Json content = Json::array({hero("intro-1"), hero("intro"), hero("intro"), hero(), hero("#Top Section!"),
                                Json{{"type", "hero"}, {"props", Json::object()}}, Json{{"type", "Banner"}, {"props", Json::object()}},
                                Json{{"type", "Hero"}, {"props", Json::array()}}, "text"});
    const Json out = normalized(Json{{"content", content}});
    std::vector<std::string> ids;
    for (const auto& block : out["content"]) ids.push_back(block["props"]["id"]);
    EXPECT_EQ(ids, (std::vector<std::string>{"intro-1", "intro", "intro-2", "hero-3", "TopSection"}));
    // A block leaves with its full set of properties: those the candidate did not send are present
    // as empty strings.
    EXPECT_EQ(out["content"][0]["props"],
              (Json{{"anchor", ""}, {"blockName", ""}, {"description", ""}, {"eyebrow", ""}, {"id", "intro-1"},
                    {"primaryHref", ""}, {"primaryLabel", ""}, {"secondaryHref", ""}, {"secondaryLabel", ""}, {"title", "T"}}));

    // Only the first 60 elements count, even when some of them are dropped.
    Json many = Json::array({Json{{"type", "Banner"}, {"props", Json::object()}}});
    for (int i = 0; i < 59; ++i) many.push_back(hero());
    // One Banner and 59 heroes fill the 60 places, so this Divider is the 61st and is cut.
    // Dropping the Banner does not make room for it: 59 blocks remain, ending with a Hero.
    many.push_back(Json{{"type", "Divider"}, {"props", Json::object()}});
    const Json cut = normalized(Json{{"content", many}});
    EXPECT_EQ(cut["content"].size(), 59u);
    EXPECT_EQ(cut["content"].back()["type"], "Hero");
}

TEST(WebsiteAssistantResult, PropertyRules) {
    Json items = Json::array();
    for (int i = 0; i < 15; ++i) items.push_back(Json{{"title", "t" + std::to_string(i)}});
    // A blank description counts as empty, so this item has nothing to show and is dropped. With
    // the string at index 1 gone too, the first survivor is "t2".
    items[0] = Json{{"title", ""}, {"description", "  "}};
    items[1] = "a string";
    const Json content = Json::array({
        Json{{"type", "ImageBlock"}, {"props", {{"src", "data:text/html,<script>"}, {"enableLightbox", "false"}, {"maxWidth", 1e12}}}},
        Json{{"type", "ImageBlock"}, {"props", {{"src", "DATA:IMAGE/PNG;base64,AA"}, {"align", " left"}}}},
        Json{{"type", "ImageBlock"}, {"props", {{"src", "img"}}}},
        Json{{"type", "FeatureGrid"}, {"props", {{"items", items}}}},
        Json{{"type", "Divider"}, {"props", {{"spacing", "LG"}}}},
        Json{{"type", "TwoColumn"}, {"props", {{"imagePosition", " left"}, {"buttonHref", "vbscript:x"}, {"imageSrc", "file:///etc/passwd"}}}},
        Json{{"type", "Table"}, {"props", {{"columns", {{{"label", "A"}}}}, {"rows", {{{"cells", {{{"text", "1"}}}}}}}}}},
        Json{{"type", "Quote"}, {"props", {{"quote", std::string(5000, 'q')}}}},
    });
    const Json out = normalized(Json{{"content", content}});
    const auto props = [&](std::size_t i) { return out["content"][i]["props"]; };
    EXPECT_EQ(props(0)["src"], "");
    // The string "false" is not read as a boolean, so the property falls back to true.
    EXPECT_EQ(props(0)["enableLightbox"], true);
    // 1e12 is clamped to 4294967295, the largest unsigned 32-bit value.
    EXPECT_EQ(props(0)["maxWidth"], 4294967295u);
    // The image data scheme is recognised in any case and the text is kept as sent, whereas
    // data:text/html above is emptied.
    EXPECT_EQ(props(1)["src"], "DATA:IMAGE/PNG;base64,AA");
    // Choices must match exactly: " left" with its space and "LG" in capitals below are not
    // corrected but replaced by the default.
    EXPECT_EQ(props(1)["align"], "center");
    EXPECT_EQ(props(2)["src"], "img");
    ASSERT_EQ(props(3)["items"].size(), 10u) << "12 looked at, an empty one and a string dropped";
    EXPECT_EQ(props(3)["items"][0], (Json{{"description", ""}, {"title", "t2"}}));
    EXPECT_EQ(props(4)["spacing"], "md");
    EXPECT_EQ(props(5)["imagePosition"], "right");
    EXPECT_EQ(props(5)["buttonHref"], "");
    EXPECT_EQ(props(5)["imageSrc"], "");
    // A table sent as columns and rows is rewritten as Markdown: header line, separator, then one
    // line per row. The structured form does not remain beside it.
    EXPECT_EQ(props(6)["markdown"], "| A |\n| --- |\n| 1 |");
    EXPECT_FALSE(props(6).contains("columns"));
    EXPECT_EQ(props(7)["quote"].get<std::string>().size(), 4000u);
}

TEST(WebsiteAssistantMaterial, SummaryBudgetAndEmptyFallback) {
    EXPECT_EQ(summarize_project_material({}), "（暂无项目资料摘要，可根据当前页面和用户要求调整。）");
    RequirementItem blank;
    blank.source_path = "a.md";
    // An item with a path but no title or body adds nothing, so the summary is the same as for no
    // items.
    EXPECT_EQ(summarize_project_material({blank}), "（暂无项目资料摘要，可根据当前页面和用户要求调整。）");
    RequirementItem item;
    item.source_path = "docs/spec.md";
    item.title = "  Shipping  ";
    item.body = std::string(1500, 'x');
    const std::string one = summarize_project_material({item});
    // The title is trimmed and the body cut from 1500 to 1200 characters.
    EXPECT_EQ(one, "- [docs/spec.md] Shipping\n" + std::string(1200, 'x') + "\n");
    const std::vector<RequirementItem> many(20, item);
    const std::string all = summarize_project_material(many);
    std::size_t lines = 0;
    // Each entry opens with "- [", which the x-filled bodies cannot contain, so counting that
    // marker counts entries.
    for (std::size_t at = all.find("- ["); at != std::string::npos; at = all.find("- [", at + 1)) ++lines;
    EXPECT_EQ(lines, 14u) << "16,000 characters of entries: 13 whole ones and the cut 14th";
    // An entry is 26 characters of heading line, 1200 of body and a newline, 1227 in all. Thirteen
    // make 15951, which leaves the 14th only its heading and a few characters of body. The bound
    // allows one extra character per entry.
    EXPECT_LE(all.size(), 16000u + lines);
}

TEST(WebsiteAgentPrompt, HistoryLanguageAndImages) {
    const Json data = {{"content", Json::array()}, {"root", Json::object()}};
    const std::string plain = website_agent_prompt(assistant_product("en"), "/p", "/p/docs", data, "Home", "/", {}, "Do it", {});
    // The language appears twice in the prompt, as the raw code here and as the name "English" in
    // the instruction checked next.
    EXPECT_NE(plain.find("\n\n---\n\n产品：Acme\n项目根目录：/p\n文档目录：/p/docs\n文档语言：en\n"), std::string::npos) << plain;
    EXPECT_NE(plain.find("- 本次文档语言：English。"), std::string::npos);
    EXPECT_NE(plain.find("最近对话：\n（无）\n"), std::string::npos);
    EXPECT_NE(plain.find("当前页面 Puck 数据（JSON）：\n{\"content\":[],\"root\":{}}\n"), std::string::npos);
    // Without images the attachment heading is left out entirely, while an empty history still
    // prints its heading with "（无）".
    EXPECT_EQ(plain.find("附件（按顺序）"), std::string::npos);

    ChatImageAttachment image;
    image.label = "Image1";
    image.description = "用户随本轮消息粘贴的图片";
    const std::string with = website_agent_prompt(assistant_product(), "/p", "/p/docs", data, "首页", "/",
                                                  {{"assistant", "done"}, {"user", "more"}}, "Do it", {image});
    // Roles are written as Chinese speaker names, one line per message in the order given.
    EXPECT_NE(with.find("最近对话：\n助手：done\n用户：more\n"), std::string::npos);
    // Checking the end of the prompt, not just its presence, fixes the attachment list and its
    // closing request as the last thing the agent reads.
    EXPECT_TRUE(with.ends_with("\n\n附件（按顺序）：\n- Image1：用户随本轮消息粘贴的图片\n请结合图片内容和用户指令完成本次修改。")) << with;
}

}  // namespace
}  // namespace qorva::website
