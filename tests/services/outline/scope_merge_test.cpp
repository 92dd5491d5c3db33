// Putting an adjusted subtree back: which ids it may keep, what it removes,
// and which existing nodes it lost come back.
#include <gtest/gtest.h>

#include "core/error.hpp"
#include "services/outline/jobs/scope_merge.hpp"

namespace qorva::outline {
namespace {

// Builds a node with kind "section" and document kind "user" fixed; an id of nullopt stands for a
// node that has no existing counterpart.
OutlineProposalNode proposal(std::optional<std::int64_t> id, std::string title,
                             std::vector<OutlineProposalNode> children = {}) {
    OutlineProposalNode out;
    out.existing_id = id;
    out.kind = "section";
    out.title = std::move(title);
    out.document_kind = "user";
    out.children = std::move(children);
    return out;
}

// Puts a parent's id before those of its children and keeps nullopt as a placeholder, so one
// vector comparison checks both the order of the nodes and which of them still have an id.
std::vector<std::optional<std::int64_t>> ids_in_preorder(const OutlineProposalNode& root) {
    std::vector<std::optional<std::int64_t>> out{root.existing_id};
    for (const auto& child : root.children) {
        const auto below = ids_in_preorder(child);
        out.insert(out.end(), below.begin(), below.end());
    }
    return out;
}

// Turns the outcome into a string: the error code, or "read" when parsing succeeds. An exception
// of another type passes through and fails the test.
std::string answer_code(const std::string& text) {
    try {
        parse_outline_adjustment_answer(text, 10, 1, "user");
    } catch (const ApiError& error) {
        return error.code();
    }
    return "read";
}

TEST(ScopeMerge, ReadsTheAnswerWithTheScopeIdAndCleanRemovalIds) {
    const auto [root, removals] = parse_outline_adjustment_answer(
        R"({"removeExistingNodeIds":[0,-3,7,7,5],"node":{"title":"Orders","existingNodeId":99,
            "children":[{"title":"Refunds","children":[{"title":"Refund an order"}]}]}})",
        10, 1, "operations");
    // The scope id passed in wins over the 99 in the answer.
    EXPECT_EQ(root.existing_id, 10);
    EXPECT_EQ(root.document_kind, "operations");
    ASSERT_EQ(root.children.size(), 1u);
    // From [0,-3,7,7,5] the values below 1 drop out, the second 7 merges with the first, and the
    // rest is sorted.
    EXPECT_EQ(removals, (std::vector<std::int64_t>{5, 7}));

    EXPECT_EQ(answer_code("no json at all"), "outline.codexInvalidResult");
    EXPECT_EQ(answer_code(R"({"node":null})"), "outline.codexEmpty");
    // A scope without children counts as empty, just like a null node, while text without JSON
    // gets its own code.
    EXPECT_EQ(answer_code(R"({"node":{"title":"Orders","children":[]}})"), "outline.codexEmpty");
    // A Markdown code fence around the JSON must not make the answer unreadable.
    EXPECT_EQ(answer_code("```json\n{\"node\":{\"title\":\"O\",\"children\":[{\"title\":\"F\",\"children\":[{\"title\":\"S\"}]}]}}\n```"),
              "read");
}

TEST(ScopeMerge, OnlyInScopeIdsSurviveAndEachOnce) {
    auto root = proposal(10, "Scope", {proposal(11, "A", {proposal(11, "A again")}), proposal(99, "Outside"),
                                       proposal(10, "Scope id again"), proposal(12, "B")});
    IdSet seen;
    // The nested second 11 and the out-of-scope 99 lose their ids but stay in the tree as nodes
    // without one, so their content is not lost.
    keep_scoped_existing_ids(root, IdSet{10, 11, 12}, 10, seen);
    EXPECT_EQ(ids_in_preorder(root), (std::vector<std::optional<std::int64_t>>{10, 11, std::nullopt, std::nullopt, 10, 12}));
}

TEST(ScopeMerge, RemovesListedSubtreesAndReplacesTheScope) {
    auto root = proposal(10, "Scope", {proposal(11, "A", {proposal(13, "A1")}), proposal(12, "B", {proposal(14, "B1")})});
    // Removing 12 takes 14 along, and 13 goes from under 11, which leaves 10 and 11. The root's
    // own id is not in the set, and the call returns false.
    EXPECT_FALSE(remove_proposals_in_set(root, IdSet{12, 13}));
    EXPECT_EQ(ids_in_preorder(root), (std::vector<std::optional<std::int64_t>>{10, 11}));
    EXPECT_EQ(count_proposal_nodes(root), 2u);

    std::vector<OutlineProposalNode> outline{proposal(1, "Home"), proposal(2, "M", {proposal(10, "Old scope")})};
    // The match for 10 sits below module 2, so the search has to go deeper than the top level. An
    // unknown id such as 77 returns false.
    EXPECT_TRUE(replace_proposal_by_existing_id(outline, 10, root));
    EXPECT_EQ(outline[1].children[0].title, "Scope");
    EXPECT_FALSE(replace_proposal_by_existing_id(outline, 77, root));
}

TEST(ScopeMerge, PutsBackWhatTheAnswerLostButNotWhatItRemoved) {
    const auto existing = proposal(10, "Scope", {
        proposal(11, "Kept feature", {proposal(21, "Kept task"), proposal(22, "Lost task")}),
        proposal(12, "Lost feature", {proposal(23, "Its task"), proposal(24, "Its removed task")}),
        proposal(13, "Removed feature", {proposal(25, "Under removed")}),
        proposal(14, "Moved feature", {proposal(26, "Left behind")}),
    });
    auto adjusted = proposal(10, "Scope", {proposal(11, "Kept feature", {proposal(21, "Kept task")}),
                                           proposal(std::nullopt, "New", {proposal(14, "Moved feature")})});
    // 13 is listed as removed, so neither it nor 25 below it returns. 14 is already present under
    // the new node, so it is not added again at its old place, and 26 is not restored either.
    const auto restored = restore_missed_scope_nodes(adjusted, existing, IdSet{13, 24});
    // The lost task under its kept feature, and the lost feature with its whole subtree.
    EXPECT_EQ(restored, 1u + 3u);
    EXPECT_EQ(ids_in_preorder(adjusted),
              (std::vector<std::optional<std::int64_t>>{10, 11, 21, 22, std::nullopt, 14, 12, 23, 24}));
}

}  // namespace
}  // namespace qorva::outline
