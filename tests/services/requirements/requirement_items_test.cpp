// Stable requirement ids and hashes, and the spec classification words.
#include <gtest/gtest.h>

#include "core/sha256.hpp"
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

}  // namespace
}  // namespace qorva
