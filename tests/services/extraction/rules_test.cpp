// Extraction from paths and headings alone.
#include <gtest/gtest.h>

#include "services/extraction/rules.hpp"
#include "support/test_support.hpp"

namespace qorva::extraction {
namespace {

using qorva::testing::repeat;

// The path is the second argument here but the last member in the brace initializer, so keep the
// two orders apart when adding a member.
ExtractionSourceItem item(std::int64_t id, std::string path, std::string title, std::string body,
                          std::string product = "Shop") {
    return {id, std::move(product), std::move(title), std::move(body), std::move(path)};
}

TEST(RuleExtraction, ModuleFeatureAndScenarioFromOneSection) {
    // The body mixes "\r\n" and "\n" and the title is padded. The summary must join the three
    // lines with single spaces, while the scenario takes its name from the first line, which is
    // plain prose and not a step.
    const auto modules = extract_modules_by_rules(
        {item(4, "docs/req/Login.md", " Sign in ", "Users sign in.\r\n1. Open the page\n2. Enter the password")}, "Shop",
        "en");
    ASSERT_EQ(modules.size(), 1u);
    EXPECT_EQ(modules[0].name, "Login");
    EXPECT_EQ(modules[0].summary, "1 features");
    ASSERT_EQ(modules[0].features.size(), 1u);
    const auto& feature = modules[0].features[0];
    EXPECT_EQ(feature.name, "Sign in");
    EXPECT_EQ(feature.summary, "Users sign in. 1. Open the page 2. Enter the password");
    ASSERT_EQ(feature.scenarios.size(), 1u);
    EXPECT_EQ(feature.scenarios[0].name, "Users sign in.");
    EXPECT_EQ(feature.scenarios[0].summary, feature.summary);
    EXPECT_EQ(feature.scenarios[0].source_item_ids, (std::vector<std::int64_t>{4}));
    EXPECT_TRUE(extract_modules_by_rules({}, "Shop", "en").empty());
}

TEST(RuleExtraction, ScenarioNameFromTheFirstStepLine) {
    // One bullet and then one number are stripped, each only when a space follows: "- 12. Fill in
    // the form" loses both, "1.Fill" and "-" lose nothing, "- - item" keeps its second dash, and
    // "12)" does not count as a number. A line that is a heading once its bullet is gone is passed
    // over, so "* # Note" gives way to "Next". With no line left, the feature name plus "main
    // flow" stands in. The cut at 120 counts characters: 步 takes three bytes in UTF-8, so the kept
    // name is 360 bytes long.
    const std::vector<std::pair<std::string, std::string>> cases{
        {"- 12. Fill in the form", "Fill in the form"},
        {"12) Fill", "12) Fill"},
        {"1.Fill", "1.Fill"},
        {"- - item", "- item"},
        {"* # Note\n+ Next", "Next"},
        {"# Overview\n   \n", "Login main flow"},
        {"\n\n  3. Pay  ", "Pay"},
        {"-", "-"},
        {repeat("步", 200), repeat("步", 120)},
    };
    for (const auto& [body, name] : cases) {
        const auto modules = extract_modules_by_rules({item(1, "Login.md", "Login", body)}, "Shop", "en");
        EXPECT_EQ(modules.at(0).features.at(0).scenarios.at(0).name, name) << body;
    }
}

TEST(RuleExtraction, FoldsRepeatedSectionsAndOrdersByBytes) {
    // Items 1 and 4 share path, title and first line, so they fold into one scenario although
    // their full texts differ. Item 1 comes twice and its id must still be listed once.
    const auto modules = extract_modules_by_rules(
        {item(1, "b.md", "Pay", "Pay by card"), item(2, "A.md", "Z", "x"), item(3, "a.md", "Y", "y"),
         item(4, "b.md", "Pay", "Pay by card\nmore words"), item(1, "b.md", "Pay", "Pay by card"),
         item(5, "b.md", "Cart", "")},
        "Shop", "en");
    ASSERT_EQ(modules.size(), 3u);
    // Byte order puts "A" (0x41) before "a" (0x61) before "b", and names that differ in case stay
    // separate modules. Features are ordered too: Cart comes last in the input but first here.
    EXPECT_EQ(modules[0].name, "A");
    EXPECT_EQ(modules[1].name, "a");
    EXPECT_EQ(modules[2].name, "b");
    EXPECT_EQ(modules[2].summary, "2 features");
    ASSERT_EQ(modules[2].features.size(), 2u);
    EXPECT_EQ(modules[2].features[0].name, "Cart");
    EXPECT_EQ(modules[2].features[0].summary, "Cart") << "no words: the feature name";
    EXPECT_EQ(modules[2].features[0].scenarios[0].name, "Cart main flow");
    const auto& pay = modules[2].features[1];
    EXPECT_EQ(pay.summary, "Pay by card") << "the first item's summary";
    ASSERT_EQ(pay.scenarios.size(), 1u);
    EXPECT_EQ(pay.scenarios[0].source_item_ids, (std::vector<std::int64_t>{1, 4}));
}

TEST(RuleExtraction, ModuleNameFallbacksAndScopes) {
    struct Case {
        std::string path;
        std::string item_product;
        std::string expected;
    };
    // The file name without its extension is tried first, then the item's own product, then the
    // product argument. ".notes" is all name and no extension, and "docs/.." has no usable file
    // name. Under openspec the capability or change folder names the module, since "spec" or
    // "proposal" would say nothing about it.
    const std::vector<Case> cases{
        {"docs\\win\\Pay.md", "Shop", "Pay"},
        {".notes", "Shop", ".notes"},
        {"docs/ Cart .md", "Shop", "Cart"},
        {"", " Own ", "Own"},
        {"docs/..", "Own", "Own"},
        {"", "  ", "Arg product"},
        {"openspec/specs/auth/spec.md", "Shop", "auth"},
        {"openspec/changes/add-cart/proposal.md", "Shop", "add-cart"},
    };
    for (const auto& c : cases) {
        const auto modules = extract_modules_by_rules({item(1, c.path, "T", "b", c.item_product)}, "Arg product", "en");
        EXPECT_EQ(modules.at(0).name, c.expected) << c.path;
    }
}

TEST(RuleExtraction, ChineseDocumentLanguageTexts) {
    for (const std::string language : {"zh-CN", "ZH-cn", "zh"}) {
        // The blank title gives the feature its untitled text, but the scenario name is built on
        // "Scenario" instead of that text. The body holds a heading alone, so it offers no step
        // line.
        const auto modules = extract_modules_by_rules({item(1, "m.md", "  ", "# 标题")}, "Shop", language);
        EXPECT_EQ(modules.at(0).summary, "1 个功能") << language;
        EXPECT_EQ(modules.at(0).features.at(0).name, "未命名功能") << language;
        EXPECT_EQ(modules.at(0).features.at(0).scenarios.at(0).name, "Scenario 主要流程") << language;
    }
    // The language is not trimmed, so " zh" counts as not Chinese, and so does the single letter
    // "z".
    for (const std::string language : {"en", "", "z", " zh"}) {
        const auto modules = extract_modules_by_rules({item(1, "m.md", "", "")}, "Shop", language);
        EXPECT_EQ(modules.at(0).summary, "1 features") << language;
        EXPECT_EQ(modules.at(0).features.at(0).name, "Untitled feature") << language;
        EXPECT_EQ(modules.at(0).features.at(0).scenarios.at(0).name, "Scenario main flow") << language;
    }
}

}  // namespace
}  // namespace qorva::extraction
