/*
 * Runs tables of inputs through the functions that normalize the export options: language, theme,
 * base paths, enabled languages and the archive's file name. Where a function can refuse its
 * input, outcome turns both results into one string, so a row states either the normalized value
 * or the expected error. No files or jobs are involved.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "core/error.hpp"
#include "services/docs_export/build.hpp"
#include "services/docs_export/options.hpp"

namespace qorva::docs_export {
namespace {

// The code an option check refuses with, or the value it returns.
template <class Check>
std::string outcome(Check&& check) {
    try {
        // The prefix keeps a returned value apart from a refusal, which starts with its status
        // number.
        return "ok:" + check();
    } catch (const ApiError& error) {
        return std::to_string(error.status()) + " " + error.code();
    }
}

// The input is optional because absent and empty can differ: a base path that is absent becomes
// "/", while an empty one is refused.
struct OptionCase {
    const char* name;
    std::optional<std::string> input;
    std::string expected;
};

TEST(DocsExportOptions, LanguageIsExactlyOneOfTwoCodesAfterTrimming) {
    const OptionCase cases[] = {
        {"en with blanks", " en\t", "ok:en"},
        {"zh-CN", "zh-CN", "ok:zh-CN"},
        {"ideographic space trimmed", "\u3000zh-CN", "ok:zh-CN"},
        {"empty", "", "400 docs.exportLanguageInvalid"},
        {"capitals", "EN", "400 docs.exportLanguageInvalid"},
        {"lower-case region", "zh-cn", "400 docs.exportLanguageInvalid"},
        {"other language", "fr", "400 docs.exportLanguageInvalid"},
    };
    for (const auto& c : cases) {
        // Dereferencing needs a value in each row, so a row without input can't be added to this
        // table.
        EXPECT_EQ(outcome([&] { return normalize_export_language(*c.input); }), c.expected) << c.name;
    }
}

// After trimming, an empty theme counts as absent and gives dark. The language has no such
// default: there an empty text is refused.
TEST(DocsExportOptions, ThemeDefaultsToDarkAndIsCaseSensitive) {
    const OptionCase cases[] = {
        {"absent", std::nullopt, "ok:dark"},
        {"empty", "", "ok:dark"},
        {"blank", "  ", "ok:dark"},
        {"light padded", " light ", "ok:light"},
        {"capital", "Dark", "400 docs.exportThemeInvalid"},
        {"other", "blue", "400 docs.exportThemeInvalid"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(outcome([&] { return normalize_export_theme(c.input); }), c.expected) << c.name;
    }
}

TEST(DocsExportOptions, BasePathRules) {
    // The limit of 128 bytes includes both slashes: 1 + 126 + 1 = 128 passes, and one more letter
    // is refused.
    const std::string segment_128 = "/" + std::string(126, 'a') + "/";
    const std::string segment_129 = "/" + std::string(127, 'a') + "/";
    ASSERT_EQ(segment_128.size(), 128u);
    // A single dot inside a segment is allowed, as in "/a-b_c.d~e/", but two dots in a row are
    // refused even in the middle of a name. Apart from the root itself, a path needs a slash at
    // both ends and no empty segment.
    const OptionCase cases[] = {
        {"absent", std::nullopt, "ok:/"},
        {"root", "/", "ok:/"},
        {"root padded", " / ", "ok:/"},
        {"one segment", "/docs/", "ok:/docs/"},
        {"two segments", "/acme/docs/", "ok:/acme/docs/"},
        {"url names", "/a-b_c.d~e/", "ok:/a-b_c.d~e/"},
        {"128 bytes", segment_128, "ok:" + segment_128},
        {"129 bytes", segment_129, "400 docs.exportBasePathInvalid"},
        {"empty", "", "400 docs.exportBasePathInvalid"},
        {"no trailing slash", "/docs", "400 docs.exportBasePathInvalid"},
        {"no leading slash", "docs/", "400 docs.exportBasePathInvalid"},
        {"double slash alone", "//", "400 docs.exportBasePathInvalid"},
        {"double slash inside", "/a//b/", "400 docs.exportBasePathInvalid"},
        {"dot segment", "/./", "400 docs.exportBasePathInvalid"},
        {"dot-dot segment", "/../", "400 docs.exportBasePathInvalid"},
        {"dot-dot inside a segment", "/a..b/", "400 docs.exportBasePathInvalid"},
        {"blank in a segment", "/my docs/", "400 docs.exportBasePathInvalid"},
        {"non-ASCII segment", "/文档/", "400 docs.exportBasePathInvalid"},
        {"query character", "/docs?x/", "400 docs.exportBasePathInvalid"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(outcome([&] { return normalize_export_base_path(c.input); }), c.expected) << c.name;
    }
}

TEST(DocsExportOptions, EnabledLanguagesKeepKnownCodesInFirstSeenOrder) {
    using List = std::vector<std::string>;
    EXPECT_EQ(enabled_document_languages(""), List{"zh-CN"});
    // The second entry is trimmed to "en" and dropped as a duplicate, and "fr" is dropped as
    // unknown.
    EXPECT_EQ(enabled_document_languages("en, en ,fr"), List{"en"});
    // When no known code is left, the list falls back to zh-CN and is not empty.
    EXPECT_EQ(enabled_document_languages("fr"), List{"zh-CN"});
    // The extra parentheses are needed because the macro would otherwise split its arguments at
    // the comma inside the braces.
    EXPECT_EQ(enabled_document_languages("en,zh-CN"), (List{"en", "zh-CN"}));
    EXPECT_EQ(enabled_document_languages("EN,zh-CN"), List{"zh-CN"});
}

TEST(DocsExportOptions, ArchiveFileNameIsASlugOfTheName) {
    struct Case {
        const char* name;
        std::string product;
        std::string expected;
    };
    // Forbidden and control characters are dropped, dots and blanks are trimmed from both ends in
    // any mixture, and 60 characters are kept. These are characters, not bytes: 文 and 65 letters
    // become 文 and 59 letters. If nothing remains, "qorva" stands in. The literal with \x7f is
    // split because the c after it would be read as another hex digit.
    const Case cases[] = {
        {"plain", "Acme Web", "Acme Web-docs.zip"},
        {"70 letters keep 60", std::string(70, 'x'), std::string(60, 'x') + "-docs.zip"},
        {"60 characters, not bytes", std::string("文") + std::string(65, 'y'), "文" + std::string(59, 'y') + "-docs.zip"},
        {"slash dropped", "a/b", "ab-docs.zip"},
        {"all forbidden dropped", "a\"*/:<>?\\|b", "ab-docs.zip"},
        {"control characters dropped", "a\tb\x7f" "c", "abc-docs.zip"},
        {"dots and blanks at the ends", " ..Name.. ", "Name-docs.zip"},
        {"blank after dots", ". Name .", "Name-docs.zip"},
        {"empty", "", "qorva-docs.zip"},
        {"only dots", "...", "qorva-docs.zip"},
        {"only dropped", "<>|", "qorva-docs.zip"},
        {"other scripts kept", "文档 Ω", "文档 Ω-docs.zip"},
    };
    for (const auto& c : cases) EXPECT_EQ(docs_archive_file_name(c.product), c.expected) << c.name;
}

// Trailing slashes are ignored, the last segment has to be exactly "docs", and what stands before
// it is the website base: "/acme/docs//" gives "/acme/", and "/docs/" gives "/". The root has no
// such segment and is refused.
TEST(DocsExportOptions, WebsiteBaseComesFromTheDocsBase) {
    const OptionCase cases[] = {
        {"docs at the root", "/docs/", "ok:/"},
        {"docs below a folder", "/acme/docs", "ok:/acme/"},
        {"several trailing slashes", "/acme/docs//", "ok:/acme/"},
        {"root", "/", "400 docs.websiteBasePathInvalid"},
        {"another folder", "/acme/guide/", "400 docs.websiteBasePathInvalid"},
        {"no leading slash", "docs", "400 docs.websiteBasePathInvalid"},
        {"capitals", "/Docs/", "400 docs.websiteBasePathInvalid"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(outcome([&] { return normalize_website_base_path(*c.input); }), c.expected) << c.name;
    }
}

}  // namespace
}  // namespace qorva::docs_export
