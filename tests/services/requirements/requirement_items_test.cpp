// Stable requirement ids and hashes, and the spec classification words.
#include <gtest/gtest.h>

#include <tuple>

#include "core/sha256.hpp"
#include "project_folder/project_documents.hpp"
#include "support/test_support.hpp"
#include "services/requirements/requirement_items.hpp"
#include "services/requirements/requirement_list.hpp"

namespace qorva {
namespace {

TEST(RequirementIds, StableRangeAndHash) {
    EXPECT_EQ(requirement_content_hash("a", "b", "c"), sha256_hex(std::string("a\0b\0c", 5)));
    const auto id = stable_requirement_id("qorva.requirement.v1", {"1", "sdd-directory:project:/p", "a.md", "1"});
    EXPECT_EQ(id, stable_requirement_id("qorva.requirement.v1", {"1", "sdd-directory:project:/p", "a.md", "1"}));
    EXPECT_NE(id, stable_requirement_id("qorva.requirement.v1", {"1", "sdd-directory:project:/p/", "a.md", "1"}));
    // The separator stands before each part: moving a byte across it changes the id.
    EXPECT_NE(stable_requirement_id("l", {"ab", "c"}), stable_requirement_id("l", {"a", "bc"}));
    for (int i = 0; i < 200; ++i) EXPECT_GE(stable_requirement_id("x", {std::to_string(i)}), 1);
}

TEST(RequirementIds, SddKindWords) {
    EXPECT_EQ(parse_sdd_kind("  SPEC-KIT "), SddKind::SpecKit);
    EXPECT_EQ(parse_sdd_kind("SpecKit"), SddKind::SpecKit);
    EXPECT_EQ(parse_sdd_kind("openspec"), SddKind::OpenSpec);
    EXPECT_EQ(parse_sdd_kind("common"), std::nullopt);
    EXPECT_EQ(parse_sdd_kind(""), std::nullopt);
}

TEST(RequirementIds, ParseIds) {
    EXPECT_EQ(parse_requirement_ids(" 12 ,abc,, -4, +7 ,0"), (std::vector<std::int64_t>{12, 7}));
    EXPECT_TRUE(parse_requirement_ids("x,").empty());
}

// A Markdown file's opening (front matter, the text under its level-1
// heading) is an item of its own numbered 0; the items of its deeper
// headings keep the numbers and identifiers they had when the opening was
// in no item (the table below holds those identifiers as they were).
TEST(RequirementIds, AnOpeningItemLeavesTheOtherItemsIdentifiersAsTheyWere) {
    testing::TempDir dir;
    testing::write_text_file(dir / "guide.md",
                             "---\ntitle: Guide\n---\n# Install\nDownload the installer first.\n"
                             "## Configure\nOpen the settings.\n## Run\nStart it.\n");
    testing::write_text_file(dir / "notes.md", "Plain notes without a heading.\n");
    db::ProductRow row;
    row.id = 7;
    row.name = "Shop";
    const auto items = describe_requirement_source(row, "/p", read_project_documents(dir.path().string()));
    std::vector<std::tuple<std::string, std::string, std::uint64_t, std::int64_t>> got;
    for (const auto& item : items) got.emplace_back(item.source_path, item.title, item.section_index, item.id);
    const std::vector<std::tuple<std::string, std::string, std::uint64_t, std::int64_t>> expected = {
        {"guide.md", "Install", 0, stable_requirement_id("qorva.requirement.v1", {"7", "sdd-directory:project:/p", "guide.md", "0"})},
        // As the reading before the opening was kept numbered them.
        {"guide.md", "Configure", 1, 328904343320225184},
        {"guide.md", "Run", 2, 7549265944577326971},
        {"notes.md", "notes", 1, 6776675618592536797},
    };
    EXPECT_EQ(got, expected);
    ASSERT_EQ(items.size(), 4u);
    EXPECT_EQ(items[0].body, "---\ntitle: Guide\n---\n\nDownload the installer first.");
    EXPECT_EQ(std::tie(items[0].line_start, items[0].line_end), std::make_tuple(1u, 5u));
}

}  // namespace
}  // namespace qorva
