/*
 * Checks how product values are read from loose text and how a stored row becomes the JSON view.
 * The first test runs tables of inputs through the parsers, setting the forgiving ones against the
 * strict ones. The second fills a row in memory, converts it once and inspects the result, so no
 * database is involved.
 */
#include "services/products/records/product_view.hpp"

#include <gtest/gtest.h>

namespace qorva {
namespace {

TEST(ProductValueRules, ProjectTypeThemeAndTemplate) {
    // Blanks around the text and letter case are ignored, so " ANDROID " gives Android. Unknown,
    // empty and blank texts give no type rather than a default.
    const std::pair<const char*, std::optional<ProjectType>> types[] = {
        {" ANDROID ", ProjectType::Android}, {"web", ProjectType::Web}, {"Ios", ProjectType::Ios},
        {"harmony", ProjectType::Harmony},   {"desktop", std::nullopt}, {"", std::nullopt}, {"  ", std::nullopt}};
    for (const auto& [text, type] : types) EXPECT_EQ(parse_project_type(text), type) << text;
    EXPECT_EQ(project_type_from_wire("web"), ProjectType::Web);
    // The wire form is matched exactly: neither a capital letter nor a leading blank is forgiven
    // here.
    EXPECT_EQ(project_type_from_wire("Web"), std::nullopt);
    EXPECT_EQ(project_type_from_wire(" ios"), std::nullopt);

    const std::pair<const char*, const char*> themes[] = {{"LIGHT", "light"}, {" dark ", "dark"}, {"blue", "dark"}, {"", "dark"}};
    for (const auto& [text, theme] : themes) EXPECT_EQ(default_docs_theme(text), theme) << text;
    // The parser reports an unknown theme as nothing, while default_docs_theme turns the same
    // "blue" into "dark".
    EXPECT_EQ(parse_docs_theme("blue"), std::nullopt);

    const std::pair<const char*, const char*> templates[] = {
        {"EDITORIAL", "classic"}, {"", "classic"}, {"  ", "classic"}, {"Modern", "modern"}, {" classic ", "classic"}};
    for (const auto& [text, key] : templates) EXPECT_EQ(document_template_or_default(text), key) << text;
}

TEST(ProductView, TwentyOneMembersInOrderWithNullsAndStoredTextsKept) {
    db::ProductRow row;
    row.id = 7;
    row.public_id = "  3f2c  ";
    row.name = "Shop";
    row.project_type = "  Harmony";
    row.document_template = "";
    row.document_theme = "LIGHT";
    row.created_at = "2026-01-02T03:04:05.006Z";
    row.related_info_cipher = "v1.secret";
    row.docs_path = "/hidden";
    const Json view = product_view_from_model(row).to_json();
    std::vector<std::string> keys;
    for (auto it = view.begin(); it != view.end(); ++it) keys.push_back(it.key());
    // Comparing vectors pins the order of the keys as well as their names, so moving a member
    // fails too.
    EXPECT_EQ(keys, (std::vector<std::string>{"id", "publicId", "name", "title", "accessUrl", "environment",
                                              "documentLanguage", "rootPath", "projectType", "documentTemplate",
                                              "documentTheme", "lastPackageId", "iconDataUrl", "homepageUrl",
                                              "publishingSiteId", "publishedSiteId", "languageAlternateUrl",
                                              "hasWebsite", "createdAt", "isDefault", "updatedAt"}));
    // The public id keeps its blanks, while the type, template and theme come out normalized.
    EXPECT_EQ(view["publicId"], "  3f2c  ");
    EXPECT_EQ(view["projectType"], "harmony");
    EXPECT_EQ(view["documentTemplate"], "classic");
    EXPECT_EQ(view["documentTheme"], "light");
    // Members the row leaves unset must still be present, as null.
    for (const char* key : {"rootPath", "lastPackageId", "iconDataUrl", "homepageUrl", "publishingSiteId",
                            "publishedSiteId", "languageAlternateUrl"}) {
        EXPECT_TRUE(view[key].is_null()) << key;
    }
    // The whole text is searched, so the cipher or the docs path would be found under any key.
    EXPECT_EQ(to_json_text(view).find("secret"), std::string::npos);
    EXPECT_EQ(to_json_text(view).find("hidden"), std::string::npos);
}

}  // namespace
}  // namespace qorva
