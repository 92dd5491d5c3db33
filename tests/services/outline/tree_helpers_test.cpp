// Sibling order, the subtree walks, the node text rules and the nested tree
// with its prompt listings, with the examples their rules give.
#include <gtest/gtest.h>

#include "outline_test_support.hpp"
#include "core/error.hpp"
#include "services/outline/tree/node_rules.hpp"
#include "services/outline/tree/sibling_order.hpp"
#include "services/outline/tree/tree_text.hpp"
#include "services/outline/tree/tree_view.hpp"

namespace qorva::outline {
namespace {

using testing::home;
using testing::node;

// Lets success and failure share one string comparison: "ok" when nothing is thrown, otherwise the
// code of the ApiError. Other exception types are not caught and fail the test.
std::string code_of(const std::function<void()>& call) {
    try {
        call();
    } catch (const ApiError& error) {
        return error.code();
    }
    return "ok";
}

// A chain of `length` nodes, each the parent of the next.
std::vector<OutlineNode> chain(std::int64_t length) {
    std::vector<OutlineNode> nodes;
    for (std::int64_t id = 1; id <= length; ++id) {
        // Node 1 gets no parent and is the root; each later node hangs under the id just before
        // it, so list order and depth agree.
        nodes.push_back(node(id, id == 1 ? std::nullopt : std::optional<std::int64_t>(id - 1), 0, "n" + std::to_string(id)));
    }
    return nodes;
}

TEST(SiblingOrder, SortsHomeFirstThenOrderThenId) {
    // Each input has two expected orders because the two sorters treat the home node differently:
    // one puts it in front, the other gives it no special place.
    struct Case {
        const char* name;
        std::vector<OutlineNode> nodes;
        std::vector<std::int64_t> home_first;
        std::vector<std::int64_t> by_order;
    };
    // Home node 2 has order 5 and still precedes node 1 with order 0 in the first expectation, but
    // follows it in the second. The kind "Home" gets no such lead, since the match is
    // case-sensitive.
    const std::vector<Case> cases{
        {"home with a larger order", {node(1, std::nullopt, 0, "m"), home(2, 5)}, {2, 1}, {1, 2}},
        {"equal orders by id", {node(31, std::nullopt, 4, "a"), node(12, std::nullopt, 4, "b")}, {12, 31}, {12, 31}},
        {"negative order first", {node(1, std::nullopt, 0, "a"), node(2, std::nullopt, -1, "b")}, {2, 1}, {2, 1}},
        {"home in other letter case is no home",
         {node(1, std::nullopt, 0, "m"), node(2, std::nullopt, 5, "h", "Home")}, {1, 2}, {1, 2}},
    };
    for (const auto& c : cases) {
        const NodeIndex index(c.nodes);
        auto ids = testing::ids_of(c.nodes);
        sort_siblings_home_first(ids, c.nodes, index);
        EXPECT_EQ(ids, c.home_first) << c.name;
        // The first sort changed ids in place, so they are read again; otherwise the second sorter
        // would start from an already sorted list.
        ids = testing::ids_of(c.nodes);
        sort_siblings_by_order(ids, c.nodes, index);
        EXPECT_EQ(ids, c.by_order) << c.name;
    }
    const std::vector<OutlineNode> nodes{node(1, std::nullopt, 0, "a")};
    // Id 9 has no node behind it, and sorting must report that as an error instead of placing it
    // somewhere.
    std::vector<std::int64_t> unknown{1, 9};
    EXPECT_EQ(code_of([&] { sort_siblings_home_first(unknown, nodes, NodeIndex(nodes)); }), "internal.error");
}

TEST(SiblingOrder, NormalizesAndAppends) {
    std::vector<OutlineNode> nodes{node(8, 1, 3, "a"), node(4, 1, 3, "b"), node(2, 1, 9, "c"), node(7, 5, 3, "d"),
                                   node(6, 1, 1, "skipped")};
    // Under parent 1, nodes 4 and 8 tie at order 3, so the lower id goes first: 4 gets 0, 8 gets
    // 1, and 2 drops from 9 to 2. Node 6 is skipped and takes no number, which is why its order 1
    // now also belongs to 8.
    normalize_sibling_order(nodes, 1, {6});
    EXPECT_EQ(testing::by_id(nodes, 4).order, 0);
    EXPECT_EQ(testing::by_id(nodes, 8).order, 1);
    EXPECT_EQ(testing::by_id(nodes, 2).order, 2);
    EXPECT_EQ(testing::by_id(nodes, 6).order, 1) << "skipped nodes keep their order, even a taken one";
    EXPECT_EQ(testing::by_id(nodes, 7).order, 3) << "other parents are untouched";

    const std::vector<OutlineNode> children{node(1, 3, 0, "a"), node(2, 3, 7, "b"), node(4, 3, 2, "c"), home(5, 9)};
    // The result is the largest order plus one, not the number of children or the order of the
    // last one listed: 0, 7 and 2 give 8. A parent without children starts at 0.
    EXPECT_EQ(next_sibling_sort_order(children, 3), 8);
    EXPECT_EQ(next_sibling_sort_order(children, 99), 0);
    EXPECT_EQ(next_sibling_sort_order(children, std::nullopt), 10) << "the home node counts at the top level";
}

TEST(NodeTree, SubtreeWalks) {
    // module 1 with features 2 and 3 (list order), scenario 4 under 2.
    std::vector<OutlineNode> nodes{node(1, std::nullopt, 0, "m"), node(3, 1, 1, "f2"), node(4, 3, 0, "s"),
                                   node(2, 1, 0, "f1")};
    // Moves scenario 4 from feature 3 to feature 2 before the index is built, so the index is made
    // from the final shape.
    nodes[2].parent_id = 2;
    const NodeIndex index(nodes);
    // Node 3 comes before 2 although its order is larger, because these walks follow the position
    // in the list and do not sort siblings.
    EXPECT_EQ(collect_subtree_ids(nodes, index, 1), (std::vector<std::int64_t>{1, 3, 2, 4}));
    EXPECT_EQ(collect_subtree_ids(nodes, index, 4), (std::vector<std::int64_t>{4}));
    // Height counts the steps down to the deepest node: 1 to 2 to 4 is 2, and a leaf has 0.
    EXPECT_EQ(subtree_height(nodes, index, 1), 2);
    EXPECT_EQ(subtree_height(nodes, index, 4), 0);
    EXPECT_EQ(collect_child_nodes(nodes, index, 1), (std::vector<std::int64_t>{3, 2}));
    // The start node gets the given level and its child one more, so 2 becomes 5 and 4 becomes 6.
    assign_subtree_depth(nodes, index, 2, 5);
    EXPECT_EQ(testing::by_id(nodes, 2).level, 5);
    EXPECT_EQ(testing::by_id(nodes, 4).level, 6);
    // Runs last because it shrinks the list that the index was built from.
    remove_nodes_by_id(nodes, {3, 4});
    EXPECT_EQ(testing::ids_of(nodes), (std::vector<std::int64_t>{1, 2}));
}

TEST(NodeTree, LoopsAndDeepChainsEnd) {
    // Each node is the other's parent, so a walk that did not remember visited ids would never
    // finish. Both ids are expected once, and the height stops at 1.
    std::vector<OutlineNode> loop{node(1, 2, 0, "a"), node(2, 1, 0, "b")};
    const NodeIndex loop_index(loop);
    EXPECT_EQ(collect_subtree_ids(loop, loop_index, 1), (std::vector<std::int64_t>{1, 2}));
    EXPECT_EQ(subtree_height(loop, loop_index, 1), 1);
    // There is nothing to compare here; the check is that the call returns.
    assign_subtree_depth(loop, loop_index, 1, 1);

    // Long enough that a walk making one nested call per level would need 10000 stack frames. The
    // root starts at level 1, so the last node ends at 10000, while the height, which leaves out
    // the root, is 9999.
    auto deep = chain(10000);
    const NodeIndex index(deep);
    EXPECT_EQ(subtree_height(deep, index, 1), 9999);
    EXPECT_EQ(collect_subtree_ids(deep, index, 1).size(), 10000u);
    assign_subtree_depth(deep, index, 1, 1);
    EXPECT_EQ(deep.back().level, 10000);
}

TEST(NodeRules, TextLimitsCountCharacters) {
    const auto chinese = [](std::size_t n) {
        std::string out;
        // This character takes three bytes in UTF-8, so 120 of them are 360 bytes. A limit of 120
        // counted in bytes would refuse that title.
        for (std::size_t i = 0; i < n; ++i) out += "目";
        return out;
    };
    struct Case {
        std::function<void()> call;
        std::string code;
    };
    // Each limit is tried at its last allowed length and one above it: 120 and 121, 600 and 601,
    // 2000 and 2001. The blank title includes the ideographic space U+3000, which has to be
    // trimmed like ordinary white space.
    const std::vector<Case> cases{
        {[&] { validate_node_title(chinese(120)); }, "ok"},
        {[&] { validate_node_title(chinese(121)); }, "outline.titleTooLong"},
        {[&] { validate_node_title(" \t\u3000 "); }, "outline.titleRequired"},
        {[&] { validate_node_summary(std::string(600, 'a')); }, "ok"},
        {[&] { validate_node_summary(std::string(601, 'a')); }, "outline.summaryTooLong"},
        {[&] { validate_exploration_goal(std::string(2000, 'a')); }, "ok"},
        {[&] { validate_exploration_goal(std::string(2001, 'a')); }, "outline.goalTooLong"},
    };
    // The cases carry no names, so the index is printed to tell which one failed.
    for (std::size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(code_of(cases[i].call), cases[i].code) << i;
    EXPECT_EQ(validate_node_title("  Orders  "), "Orders");
    // A blank summary is allowed and becomes no value, unlike a blank title, which is an error.
    EXPECT_EQ(validate_node_summary(std::string(" \u3000 ")), std::nullopt);
    EXPECT_EQ(validate_node_summary(std::nullopt), std::nullopt);
    EXPECT_EQ(validate_exploration_goal(std::string(" goal ")), "goal");
}

TEST(NodeRules, KindsAndDocumentKinds) {
    EXPECT_TRUE(is_home_node(home(1)));
    EXPECT_FALSE(is_home_node(node(1, std::nullopt, 0, "h", "Home")));
    // A null pointer is a valid argument and counts as no home node, so callers can pass a failed
    // lookup straight on.
    EXPECT_FALSE(is_home_node(nullptr));
    EXPECT_EQ(requested_node_kind(std::nullopt), std::nullopt);
    EXPECT_EQ(requested_node_kind(std::string("")), std::nullopt);
    // "section" is treated like a missing or empty kind: it yields no requested kind, while
    // "feature" is passed through.
    EXPECT_EQ(requested_node_kind(std::string("section")), std::nullopt);
    EXPECT_EQ(requested_node_kind(std::string("feature")), "feature");
    EXPECT_EQ(level_kind(1), "module");
    EXPECT_EQ(level_kind(2), "feature");
    EXPECT_EQ(level_kind(3), "scenario");

    // Case and surrounding spaces do not matter, several spellings map to one kind, and text that
    // matches none of them, such as "admin" or the empty string, becomes "user".
    const std::vector<std::pair<std::string, std::string>> kinds{
        {" OPERATIONS ", "operations"}, {"OPS", "operations"}, {"operation", "operations"},
        {"Secondary-Development", "developer"}, {"development", "developer"}, {"secondarydevelopment", "developer"},
        {"admin", "user"}, {"", "user"}, {"user", "user"}};
    for (const auto& [text, kind] : kinds) EXPECT_EQ(normalize_document_kind(text), kind) << text;
    EXPECT_EQ(document_kind_or_fallback("   ", "operations"), "operations");
    // The fallback is for blank text. "admin" is not blank, so it goes through normalization and
    // ends as "user", not as the given "operations".
    EXPECT_EQ(document_kind_or_fallback("admin", "operations"), "user");
    EXPECT_EQ(document_kind_or_fallback("Developer", "operations"), "developer");
}

TEST(OutlineTree, BuildsInSiblingOrderAndSkipsLoops) {
    auto a = node(1, std::nullopt, 2, "A");
    auto b = node(9, std::nullopt, 1, "B");
    auto c = node(4, std::nullopt, 1, "C");
    // Parent 99 does not exist, and the node is expected among the roots so that it stays visible.
    // Nodes 20 and 21 name each other as parent, so no root leads to them and they drop out.
    auto orphan = node(7, 99, 0, "orphan");
    auto loop_a = node(20, 21, 0, "x");
    auto loop_b = node(21, 20, 0, "y");
    auto child = node(8, 1, 0, "child");
    child.document_kind = " Ops ";
    child.source_refs = "[3, 5]";
    // Unreadable references must give an empty list and an empty document kind must give "user",
    // without failing the build of the whole tree.
    a.source_refs = "not json";
    a.document_kind = "";
    const auto tree = build_outline_tree({a, b, c, home(3, 5), orphan, loop_a, loop_b, child});
    std::vector<std::int64_t> roots;
    for (const auto& root : tree) roots.push_back(root.node.id);
    // Home node 3 leads despite its order 5, then 7 with order 0, then 4 and 9, which tie at order
    // 1 and go by id, and last 1 with order 2.
    EXPECT_EQ(roots, (std::vector<std::int64_t>{3, 7, 4, 9, 1}));
    const auto* built_child = find_tree_node(tree, 8);
    ASSERT_NE(built_child, nullptr);
    EXPECT_EQ(built_child->node.document_kind, "operations");
    EXPECT_EQ(built_child->source_refs, (std::vector<std::int64_t>{3, 5}));
    EXPECT_TRUE(find_tree_node(tree, 1)->source_refs.empty());
    EXPECT_EQ(find_tree_node(tree, 1)->node.document_kind, "user");
    EXPECT_EQ(find_tree_node(tree, 20), nullptr);
    // Eight nodes went in: five are roots, one is the child, and the two in the loop are left out.
    EXPECT_EQ(flatten_outline_tree(tree).size(), 6u);

    // The conversion to proposals keeps the same rules: home first, the node id carried over as
    // existing_id, and document kind and references already normalized.
    const auto proposals = outline_to_proposals({a, home(3, 5), child});
    ASSERT_EQ(proposals.size(), 2u);
    EXPECT_EQ(proposals[0].kind, "home");
    EXPECT_EQ(proposals[1].existing_id, 1);
    ASSERT_EQ(proposals[1].children.size(), 1u);
    EXPECT_EQ(proposals[1].children[0].document_kind, "operations");
    EXPECT_EQ(proposals[1].children[0].source_refs, (std::vector<std::int64_t>{3, 5}));
}

TEST(OutlineTree, DeepChainStopsAtTheDepthGuard) {
    const auto tree = build_outline_tree(chain(10000));
    ASSERT_EQ(tree.size(), 1u);
    // A chain has one node per level, so the node count equals the depth at which building stops.
    // The rest of the 10000 nodes is cut off without an error.
    EXPECT_EQ(flatten_outline_tree(tree).size(), kMaxTreeDepth);
}

TEST(OutlineTree, TitlePathsAndPromptListings) {
    auto module = node(12, std::nullopt, 1, "Orders", "section", 1);
    // The line break and the extra spaces must shrink to single spaces, because each node takes
    // one line in the listing.
    module.summary = "  Create and\n track ";
    auto feature = node(15, 12, 0, "Refunds", "section", 2);
    auto removed = node(16, 12, 1, "Old", "section", 2);
    removed.change_kind = "removed";
    // This node is not marked as removed itself; it has to vanish from the listing because its
    // parent is.
    auto hidden = node(17, 16, 0, "Hidden scenario", "section", 3);
    auto blank = node(18, 15, 0, "Approve", "section", 3);
    blank.summary = " \n ";
    const std::vector<OutlineNode> nodes{home(1), module, feature, removed, hidden, blank};

    EXPECT_EQ(scope_path_text(nodes, 15), "Orders / Refunds");
    // An unknown id gives no path here, whereas the scope listing further down throws for the same
    // id.
    EXPECT_EQ(scope_path_text(nodes, 99), std::nullopt);
    // No outline at all and an outline with nothing to list give different texts, so the prompt
    // can tell a first generation from an existing outline whose modules are all gone.
    EXPECT_EQ(render_existing_outline_tree(std::nullopt), "无（首次生成，没有已有大纲）");
    EXPECT_EQ(render_existing_outline_tree(std::vector<OutlineNode>{home(1), removed}), "无（现有大纲没有需要保留的模块）");
    // Home is left out, each level adds two spaces of indent, and the dash appears when a summary
    // has text, so the blank one of 18 leaves none.
    EXPECT_EQ(render_existing_outline_tree(nodes),
              "现有大纲目录树（仅含 id、标题、层级、摘要；缩进表示层级）：\n- 格式：`[id] L层级 标题 — 摘要`"
              "\n- [12] L1 Orders — Create and track\n  - [15] L2 Refunds\n    - [18] L3 Approve");
    // Indentation starts again at the scope node, but the level stays the real one: 15 is not
    // indented and still reads L2.
    EXPECT_EQ(render_scope_outline_text(nodes, 15),
              "本次只调整以下范围节点及其下级，范围外的目录不会被替换。\n范围路径：Orders / Refunds"
              "\n\n范围内现有目录树（仅含 id、标题、层级、摘要；缩进表示层级）：\n- 格式：`[id] L层级 标题 — 摘要`"
              "\n- [15] L2 Refunds\n  - [18] L3 Approve");
    EXPECT_EQ(code_of([&] { render_scope_outline_text(nodes, 99); }), "outline.nodeNotFound");
}

TEST(OutlineTree, SourceRefsText) {
    EXPECT_EQ(parse_source_refs(" [1, 2] "), (std::vector<std::int64_t>{1, 2}));
    // The whole text has to be an array of integers that fit 64 bits. Trailing text, a fraction,
    // an object, a quoted number or an overflow rejects all of it, so the 1 and 2 before the stray
    // x are not kept.
    for (const char* bad : {"[1, 2] x", "[1.5]", "{}", "", "[\"1\"]", "[99999999999999999999]"}) {
        EXPECT_TRUE(parse_source_refs(bad).empty()) << bad;
    }
    EXPECT_EQ(source_refs_json({1, 2}), "[1,2]");
    EXPECT_EQ(source_refs_json({}), "[]");
}

}  // namespace
}  // namespace qorva::outline
