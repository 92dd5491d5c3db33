// The gaps kept per outline node: merge, replace, the limit of 100, a
// malformed file left untouched, and which gaps count as limitations.
#include <gtest/gtest.h>

#include "services/docs_store/node_gaps.hpp"
#include "support/test_support.hpp"

namespace qorva::docs_store {
namespace {

namespace fs = std::filesystem;
using qorva::testing::status_and_code_of;

// The fixed 1 matches the second argument of the merge and replace calls below, so the path points
// at the file they write.
fs::path gaps_file(const fs::path& root, std::int64_t node) { return node_gaps_dir(root, 1, node) / "node-gaps.yaml"; }

TEST(NodeGaps, MergeReplaceLimitAndLimitation) {
    qorva::testing::TempDir dir;
    const auto root = dir.path();
    // A blank description is discarded, and with no entry left not even the folder is created.
    merge_node_gaps(root, 1, 5, 9, {{"  ", "r", "stage", true}});
    EXPECT_FALSE(fs::exists(node_gaps_dir(root, 1, 5)));

    // The trimmed description is the key. The third entry therefore overwrites the first in its
    // place, with reason r2 and limiting false, and two records remain.
    merge_node_gaps(root, 1, 5, 9, {{"缺少数据", "r1", "stage", true}, {"b", "r", "ir", false}, {" 缺少数据 ", "r2", "scenario", false}});
    auto records = read_node_gaps_file(gaps_file(root, 5));
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].description, "缺少数据");
    EXPECT_EQ(records[0].reason, "r2");
    EXPECT_FALSE(records[0].limiting);

    std::vector<GapEntry> many;
    for (int i = 0; i < 100; ++i) many.push_back({"gap " + std::to_string(i), "r", "stage", true});
    // Two stored records and 100 new ones make 102. The two oldest fall out, so "gap 0" is now in
    // front.
    merge_node_gaps(root, 1, 5, 10, many);
    records = read_node_gaps_file(gaps_file(root, 5));
    ASSERT_EQ(records.size(), 100u);
    EXPECT_EQ(records.front().description, "gap 0");
    EXPECT_EQ(records.back().session_id, 10);

    // Replacing with an empty list deletes the file; the repeated call shows that a file already
    // gone is no error.
    replace_node_gaps(root, 1, 5, 11, {});
    EXPECT_FALSE(fs::exists(gaps_file(root, 5)));
    replace_node_gaps(root, 1, 5, 11, {});

    // Without a "limiting" member a record counts as limiting, and unknown members are ignored.
    qorva::testing::write_text_file(gaps_file(root, 6),
                                    "- version: 1\n  kind: nodeGapRecord\n  productId: 1\n  nodeId: 6\n  sessionId: 2\n"
                                    "  description: d\n  reason: r\n  source: ir\n  createdAt: t\n  extra: ignored\n");
    EXPECT_TRUE(read_node_gaps_file(gaps_file(root, 6)).at(0).limiting);
    qorva::testing::write_text_file(gaps_file(root, 7), "description: not a list\n");
    // The merge has to fail before it writes, or the unreadable content would be lost.
    EXPECT_EQ(status_and_code_of([&] { merge_node_gaps(root, 1, 7, 1, {{"x", "r", "ir", true}}); }), "500 internal.error");
    EXPECT_EQ(qorva::testing::read_text_file(gaps_file(root, 7)), "description: not a list\n");

    // Each step below changes one field, so a single condition decides each result. The reason is
    // compared after trimming.
    NodeGapRecord record;
    record.description = "d";
    record.reason = " 阶段二调用失败 ";
    EXPECT_FALSE(counts_as_limitation(record));
    record.reason = "r";
    record.description = "返回的探索程式无法通过校验：缺少步骤";
    EXPECT_FALSE(counts_as_limitation(record));
    record.description = "页面没有数据";
    EXPECT_TRUE(counts_as_limitation(record));
    record.limiting = false;
    EXPECT_FALSE(counts_as_limitation(record));
}

}  // namespace
}  // namespace qorva::docs_store
