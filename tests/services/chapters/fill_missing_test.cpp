/*
 * Feeds small outlines to `collect_fill_missing_nodes` and checks which node ids come back and in
 * what order. An outline is a flat list whose tree exists only through parent ids, so list
 * position says nothing about depth. The second argument holds the ids that already have a
 * chapter.
 */
#include <gtest/gtest.h>

#include "services/chapters/batch/fill_missing.hpp"

namespace qorva {
namespace {

docs_store::OutlineNode node(std::int64_t id, std::optional<std::int64_t> parent, std::string kind,
                             std::int64_t sort_order) {
    docs_store::OutlineNode n;
    n.id = id;
    n.parent_id = parent;
    n.kind = std::move(kind);
    n.order = sort_order;
    return n;
}

TEST(FillMissing, WalksDepthFirstWithHomeFirstThenSortOrderThenId) {
    std::vector<docs_store::OutlineNode> nodes = {
        node(10, std::nullopt, "module", 1),  // M
        node(11, 10, "feature", 2),           // F1
        node(12, 10, "feature", 1),           // F2
        node(13, 12, "scenario", 0),
        node(1, std::nullopt, "home", 9),     // home comes first despite its sort order
        node(21, std::nullopt, "module", 5),
        node(20, std::nullopt, "module", 5),  // same sort order: lower id first
    };
    // Under 10, node 12 (order 1) comes before 11 (order 2), and its child 13 is listed before the
    // walk moves on to 11.
    EXPECT_EQ(collect_fill_missing_nodes(nodes, {}), (std::vector<std::int64_t>{1, 10, 12, 13, 11, 20, 21}));
}

TEST(FillMissing, SkipsWrittenRootExcludedAndRemovedNodes) {
    auto excluded = node(30, 2, "feature", 1);
    excluded.excluded = true;
    auto removed = node(40, 2, "feature", 2);
    removed.change_kind = "removed";
    std::vector<docs_store::OutlineNode> nodes = {
        node(0, std::nullopt, "root", 0),
        node(2, 0, "module", 0),  // has a chapter: not listed, children still walked
        node(3, 2, "feature", 0),
        excluded,
        node(31, 30, "scenario", 0),  // hidden with its excluded parent
        removed,
        node(41, 40, "scenario", 0),
    };
    // Only 3 is left: 0 is the root, 2 is written, and 30 and 40 each take their child with them.
    EXPECT_EQ(collect_fill_missing_nodes(nodes, {2}), (std::vector<std::int64_t>{3}));
    EXPECT_TRUE(collect_fill_missing_nodes(nodes, {2, 3}).empty());
    EXPECT_TRUE(collect_fill_missing_nodes({}, {}).empty());
}

TEST(FillMissing, ParentCycleDoesNotLoop) {
    // Id 1 appears again below its own child 2, so following ids alone would circle; each id must
    // be listed once.
    std::vector<docs_store::OutlineNode> nodes = {node(1, std::nullopt, "module", 0), node(2, 1, "feature", 0),
                                          node(1, 2, "feature", 0)};
    EXPECT_EQ(collect_fill_missing_nodes(nodes, {}), (std::vector<std::int64_t>{1, 2}));
}

}  // namespace
}  // namespace qorva
