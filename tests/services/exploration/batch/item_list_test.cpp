// The feature list of a batch over small outlines: order, root kinds,
// exclusions, included ids, scope and the missing-only test.
#include "services/exploration/batch/item_list.hpp"

#include <gtest/gtest.h>

#include "core/error.hpp"
#include "support/test_support.hpp"

namespace qorva::exploration {
namespace {

// The default kind "section" says nothing by itself, and the depth then decides what the node
// counts as. F1 in the sample is made this way: at depth 2 it is treated as a feature.
docs_store::OutlineNode node(std::int64_t id, std::optional<std::int64_t> parent, std::int64_t depth,
                             std::int64_t order, std::string title, std::string kind = "section") {
    docs_store::OutlineNode n;
    n.id = id;
    n.parent_id = parent;
    n.level = depth;
    n.order = order;
    n.title = std::move(title);
    n.kind = std::move(kind);
    return n;
}

// Home 1; module M1 (10, order 2) with F1 (11, scenarios 111, 112); module M2
// (20, order 1) with F2 (21, order 5, scenario 211) and F3 (22, order 4, no scenarios).
OutlineNodes sample() {
    // The nodes are deliberately not in reading order: M1 comes before M2 and F2 before F3,
    // against their order values. A result of 22, 21, 11 therefore proves sorting. The tests also
    // address nodes by index (2 is F1, 5 is M2, 6 is F2), so moving an entry breaks them.
    return {node(1, std::nullopt, 0, 0, "首页", "home"),
            node(10, std::nullopt, 1, 2, "M1", "module"),
            node(11, 10, 2, 0, "F1"),
            node(111, 11, 3, 0, "S1", "scenario"),
            node(112, 11, 3, 1, "S2", "scenario"),
            node(20, std::nullopt, 1, 1, "M2", "module"),
            node(21, 20, 2, 5, "F2", "feature"),
            node(211, 21, 3, 0, "S3", "scenario"),
            node(22, 20, 2, 4, "F3", "feature")};
}

// Keeps the order of the candidates, so comparing the ids checks the sequence as well as the
// selection.
std::vector<std::int64_t> ids(const std::vector<BatchItemCandidate>& candidates) {
    std::vector<std::int64_t> out;
    for (const auto& c : candidates) out.push_back(c.node_id);
    return out;
}

using qorva::testing::status_and_code_of;

// The kinds home, root and feature are kept whatever the depth. A generic or empty kind is named
// after its depth: 1 gives module, 2 feature and 3 scenario. At other depths it is returned
// unchanged, as "section" is at depth 4.
TEST(BatchItemList, KindNormalisation) {
    struct Case {
        std::string kind;
        std::int64_t depth;
        std::string out;
    };
    for (const auto& c : std::vector<Case>{{"home", 2, "home"},
                                           {"root", 3, "root"},
                                           {"feature", 1, "feature"},
                                           {"section", 1, "module"},
                                           {"", 2, "feature"},
                                           {"section", 3, "scenario"},
                                           {"section", 4, "section"},
                                           {"Feature", 0, "Feature"}}) {
        EXPECT_EQ(normalize_batch_node_kind(c.kind, c.depth), c.out) << c.kind << "@" << c.depth;
    }
}

// Without a root, the features of all modules are collected; a module gives its features, and a
// feature or scenario gives just itself. The home node exists but cannot be a root, which is a
// 400, whereas an unknown id is a 404.
TEST(BatchItemList, RootsOfEachKind) {
    auto nodes = sample();
    // M3 has order 3, so its features come after those of M2 (order 1) and M1 (order 2).
    nodes.push_back(node(30, std::nullopt, 1, 3, "M3", "module"));
    nodes.push_back(node(31, 30, 2, 0, "F4", "feature"));
    nodes.push_back(node(32, 30, 2, 0, "F5", "feature"));  // same order as F4: by id
    struct Case {
        std::optional<std::int64_t> root;
        std::string outcome;
        std::vector<std::int64_t> ids;
    };
    const std::vector<Case> cases = {
        {std::nullopt, "ok", {22, 21, 11, 31, 32}},  // each module's features before the next module
        {20, "ok", {22, 21}},
        {21, "ok", {21}},
        {111, "ok", {111}},
        {1, "400 exploration.batchUnsupportedLevel", {}},
        {999, "404 outline.nodeNotFound", {}},
    };
    for (const auto& c : cases) {
        // Starts empty for each case and is assigned only if the call returns, so the error cases
        // also match their empty id list.
        std::vector<BatchItemCandidate> got;
        EXPECT_EQ(status_and_code_of([&] { got = collect_batch_items(nodes, c.root); }), c.outcome);
        EXPECT_EQ(ids(got), c.ids);
    }
    EXPECT_EQ(collect_batch_items(nodes, 111)[0].kind, "scenario");
}

// Covers the two ways an outline narrows the list: a node of kind "root", and nodes that are
// flagged as excluded or marked as removed. Node 7 has the generic kind and counts as a feature
// because of its depth.
TEST(BatchItemList, RootNodeAndFlaggedOrRemovedNodes) {
    auto nodes = sample();
    nodes.push_back(node(5, std::nullopt, 0, 9, "Root", "root"));
    nodes.push_back(node(6, 5, 1, 0, "Under root", "module"));
    nodes.push_back(node(7, 6, 2, 0, "FR"));
    // With a node of kind "root", only the features below it are collected.
    EXPECT_EQ(ids(collect_batch_items(nodes, std::nullopt)), (std::vector<std::int64_t>{7}));

    // A fresh sample is needed, since the added root node would otherwise keep hiding the features
    // outside it.
    nodes = sample();
    nodes[2].excluded = true;                 // F1 flagged
    nodes[6].change_kind = "removed";         // F2 removed
    EXPECT_EQ(ids(collect_batch_items(nodes, std::nullopt)), (std::vector<std::int64_t>{22}));
    // A feature root is taken as it is, but the pipeline then drops it.
    EXPECT_EQ(ids(collect_batch_items(nodes, 11)), (std::vector<std::int64_t>{11}));
    EXPECT_TRUE(build_batch_item_list(nodes, 11, {}, std::nullopt, std::nullopt).candidates.empty());
    nodes = sample();
    // The flag works downwards: 21 and 22 are not flagged themselves, yet only the feature of M1
    // remains.
    nodes[5].excluded = true;  // module M2 flagged hides its features
    EXPECT_EQ(ids(collect_batch_items(nodes, std::nullopt)), (std::vector<std::int64_t>{11}));
}

// Nodes 1 and 2 name each other as parent, so following the links from feature 3 goes 2, 1, 2 and
// so on. The walk has to notice nodes it has already visited, or this test would never finish.
TEST(BatchItemList, LoopingParentLinksEnd) {
    OutlineNodes nodes{node(1, 2, 1, 0, "A", "module"), node(2, 1, 1, 0, "B", "module"), node(3, 2, 2, 0, "F")};
    EXPECT_EQ(ids(collect_batch_items(nodes, 1)), (std::vector<std::int64_t>{3}));
}

// A feature with scenarios stays as long as one of them is in scope. Excluding 111 keeps F1 and
// excluding 111 and 112 drops it. F3 has no scenarios and is judged by its own id.
TEST(BatchItemList, ExclusionsIncludedIdsAndScope) {
    const auto nodes = sample();
    struct Case {
        std::string name;
        std::vector<std::int64_t> excluded;
        std::optional<std::vector<std::int64_t>> included;
        std::vector<std::int64_t> ids;
    };
    // An absent included list means no restriction, while an empty one selects nothing. Naming 21
    // alone also yields nothing, because its scenario 211 is not named and so falls out of scope,
    // taking F2 with it.
    const std::vector<Case> cases = {
        {"nothing filtered", {}, std::nullopt, {22, 21, 11}},
        {"both scenarios of F1 excluded", {111, 112}, std::nullopt, {22, 21}},
        {"one scenario of F1 excluded", {111}, std::nullopt, {22, 21, 11}},
        {"module excluded", {20}, std::nullopt, {11}},
        {"unknown ids are harmless", {999}, std::nullopt, {22, 21, 11}},
        {"F2 with its scenario included", {}, std::vector<std::int64_t>{21, 211}, {21}},
        {"F2 alone loses its scenario", {}, std::vector<std::int64_t>{21}, {}},
        {"F3 without scenarios alone", {}, std::vector<std::int64_t>{22}, {22}},
        {"empty included list", {}, std::vector<std::int64_t>{}, {}},
    };
    for (const auto& c : cases) {
        const auto list = build_batch_item_list(nodes, std::nullopt, c.excluded, c.included, std::nullopt);
        EXPECT_EQ(ids(list.candidates), c.ids) << c.name;
    }
    const auto list = build_batch_item_list(nodes, std::nullopt, {}, std::vector<std::int64_t>{21, 211}, std::nullopt);
    // An included list is turned into exclusions: what it does not name is excluded, down to F3 in
    // the same module.
    for (const std::int64_t id : {1, 10, 11, 111, 112, 22}) EXPECT_TRUE(list.excluded.contains(id)) << id;
    // Module 20 is not in the included list either, but it is the parent of 21. Excluding it would
    // hide the very feature that was asked for.
    for (const std::int64_t id : {20, 21, 211}) EXPECT_FALSE(list.excluded.contains(id)) << id;
}

// A feature with scenarios lacks a chapter as long as one scenario in scope is unwritten, so {111}
// is not enough for node 11. Without scenarios the feature's own chapter counts, and an unknown
// node lacks nothing.
TEST(BatchItemList, MissingChapterTest) {
    const auto nodes = sample();
    struct Case {
        std::int64_t node;
        std::set<std::int64_t> written;
        bool lacks;
    };
    for (const auto& c : std::vector<Case>{{11, {111}, true},
                                           {11, {111, 112}, false},
                                           {11, {}, true},
                                           {22, {22}, false},
                                           {22, {21}, true},
                                           {999, {}, false}}) {
        EXPECT_EQ(batch_candidate_lacks_chapter(nodes, {}, c.written, c.node), c.lacks) << c.node;
    }
    // With both scenarios excluded, nothing is left to write, so the answer is false even though
    // no chapter exists.
    EXPECT_FALSE(batch_candidate_lacks_chapter(nodes, {111, 112}, {}, 11));  // empty scope
}

// The item id is the batch id followed by the position, which starts at 1. Candidate 100, at index
// 0, becomes "exploration-batch-3-1-1" with position 1.
TEST(BatchItemList, ItemsNumberedFromOne) {
    std::vector<BatchItemCandidate> candidates;
    for (std::int64_t i = 0; i < 5; ++i) candidates.push_back({100 + i, "feature", "F" + std::to_string(i)});
    const auto items = create_batch_items(candidates, "exploration-batch-3-1");
    ASSERT_EQ(items.size(), 5u);
    for (std::size_t i = 0; i < items.size(); ++i) {
        EXPECT_EQ(items[i].id, "exploration-batch-3-1-" + std::to_string(i + 1));
        EXPECT_EQ(items[i].position, static_cast<std::int64_t>(i + 1));
        EXPECT_EQ(items[i].node_id, candidates[i].node_id);
        EXPECT_EQ(items[i].status, "pending");
        EXPECT_FALSE(items[i].session_id || items[i].started_at || items[i].message);
    }
}

}  // namespace
}  // namespace qorva::exploration
