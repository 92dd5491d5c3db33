/*
 * Builds a docs root whose home chapter and README home text differ in a chosen way, runs
 * repair_docs_home_chapter on it and loads the outline again from disk. The repair may replace a
 * home text that is absent or still the default heading, but not one the user wrote. Its return
 * value must agree with what is found on disk.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "services/docs_export/render.hpp"
#include "services/docs_store/chapters.hpp"
#include "services/docs_store/outline.hpp"
#include "support/test_support.hpp"

namespace qorva::docs_export {
namespace {

using docs_store::OutlineDocument;
using docs_store::OutlineNode;

// A docs root whose home chapter holds `chapter_body` while README.md's home
// text is `readme_home` (as after an edit made outside the chapter).
docs_store::ProjectDocsPaths docs_with(const qorva::testing::TempDir& dir, const std::string& home_title,
                                       std::optional<std::string> chapter_body, std::optional<std::string> readme_home) {
    docs_store::ProjectDocsPaths paths{dir / "docs", 3};
    OutlineNode home;
    home.id = 10;
    home.document_id = 1;
    home.kind = "home";
    home.title = home_title;
    home.created_at = home.updated_at = "2026-01-01T00:00:00.000Z";
    OutlineDocument document;
    document.id = 1;
    document.product_id = 3;
    document.created_at = document.updated_at = "2026-01-01T00:00:00.000Z";
    document.nodes = {home};
    docs_store::initialize_docs_directory(paths.root, document);
    // No value means that no chapter file exists, which is a different case from a chapter holding
    // only blanks.
    if (chapter_body) {
        docs_store::ChapterRecord chapter;
        chapter.node_id = 10;
        chapter.product_id = 3;
        chapter.markdown = chapter_body;
        chapter.created_at = chapter.updated_at = "2026-01-01T00:00:00.000Z";
        docs_store::write_chapter_file(paths, chapter);
    }
    document.home_markdown = std::move(readme_home);
    // The outline is written again after the chapter, so that README.md ends up with readme_home
    // whatever the earlier steps left there.
    docs_store::initialize_docs_directory(paths.root, document);
    return paths;
}

TEST(DocsHomeRepair, TheHomePageFollowsTheHomeChapterUnlessTheUserWroteIt) {
    struct Case {
        const char* name;
        std::string title;
        std::optional<std::string> chapter;
        std::optional<std::string> readme;
        bool repaired;
    };
    // The default heading is "# " and the trimmed title, so the title "  Home " still matches "#
    // Home". A blank chapter repairs nothing, as it would replace a heading with no text.
    const Case cases[] = {
        {"no home text yet", "Home", "# Welcome\n\nBody.", std::nullopt, true},
        {"the default heading", "Home", "# Welcome\n\nBody.", "# Home", true},
        {"the default heading of a padded title", "  Home ", "# Welcome", "# Home", true},
        {"text the user wrote", "Home", "# Welcome", "# My own start page", false},
        {"an empty home chapter", "Home", "   ", "# Home", false},
        {"no home chapter file", "Home", std::nullopt, "# Home", false},
    };
    for (const auto& c : cases) {
        qorva::testing::TempDir dir;
        const auto paths = docs_with(dir, c.title, c.chapter, c.readme);
        EXPECT_EQ(repair_docs_home_chapter(paths), c.repaired) << c.name;
        const auto home = docs_store::load_docs_outline(paths.root)->home_markdown;
        if (c.repaired) {
            EXPECT_NE(home.value_or("").find("# Welcome"), std::string::npos) << c.name;
        } else {
            // The optionals are compared whole, so an unrepaired home text has to come back
            // exactly as it was written.
            EXPECT_EQ(home, c.readme) << c.name;
        }
    }
    qorva::testing::TempDir empty;
    // A docs root that was never created counts as nothing to repair, not as an error.
    EXPECT_FALSE(repair_docs_home_chapter({empty / "docs", 3}));
}

}  // namespace
}  // namespace qorva::docs_export
