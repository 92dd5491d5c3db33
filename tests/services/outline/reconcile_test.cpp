// The comparison pieces (match keys, parent paths, claims, the deletion
// test, renumbering) and the merge of a proposal into a stored outline,
// on real docs folders.
#include <gtest/gtest.h>

#include "outline_test_support.hpp"
#include "services/docs_store/chapters.hpp"
#include "services/docs_store/layout.hpp"
#include "services/outline/tree/draft.hpp"
#include "services/outline/versions/compare.hpp"
#include "services/outline/versions/reconcile.hpp"
#include "services/outline/tree/tree_view.hpp"

namespace qorva::outline {
namespace {

namespace fs = std::filesystem;
using testing::by_id;
using testing::home;
using testing::node;
using qorva::testing::TempDir;
using qorva::testing::write_text_file;

// Makes a proposal node without source refs or a summary, so that its match key rests on level,
// kind, parent path and title unless a test adds refs afterwards.
OutlineProposalNode proposal(std::string title, std::vector<OutlineProposalNode> children = {},
                             std::optional<std::int64_t> existing = std::nullopt, std::string kind = "section") {
    OutlineProposalNode out;
    out.existing_id = existing;
    out.kind = std::move(kind);
    out.title = std::move(title);
    out.document_kind = "user";
    out.children = std::move(children);
    return out;
}

TEST(MatchKeys, KeysFollowRefsElsePathAndTitle) {
    // Without refs the key joins level, kind, parent path and title, the title trimmed and lowered
    // in case. Equal titles under different parents therefore have different keys.
    EXPECT_EQ(node_match_key("section", 2, {}, "data", "  Export Report "), "2|section|path:data|export report");
    // With refs, path and title drop out of the key, so a renamed or moved node keeps it as long
    // as level, kind and refs stay equal. The order of the refs counts: {3, 1} and {1, 3} give
    // different keys.
    const auto a = node_match_key("section", 3, {3, 1}, "x", "A");
    const auto b = node_match_key("section", 3, {1, 3}, "y", "B");
    EXPECT_NE(a, b);
    EXPECT_EQ(a, node_match_key("section", 3, {3, 1}, "other/path", "Other title"));
    // The refs are represented by 64 characters after the prefix, whatever their number, so the
    // key does not grow with the list.
    EXPECT_EQ(a.size(), std::string("3|section|refs:").size() + 64);
    // Lowering the case covers letters outside ASCII as well.
    EXPECT_EQ(node_match_key("section", 1, {}, "", " ÄRGER "), node_match_key("section", 1, {}, "", "ärger"));
}

TEST(MatchKeys, ParentPathsSkipTheHomeNode) {
    auto orders = node(2, std::nullopt, 1, " Orders ");
    auto refunds = node(3, 2, 0, "Refund Requests");
    auto scenario = node(4, 3, 0, "Approve");
    auto under_home = node(5, 1, 0, "Welcome");
    auto orphan = node(6, 99, 0, "Lost");
    // The path holds the titles above a node, not its own, trimmed, lowered in case and joined
    // with "/". A top-level node has an empty path, whereas a node whose parent does not exist has
    // no entry at all, so look it up with contains before using at.
    const auto paths = collect_parent_paths({home(1), orders, refunds, scenario, under_home, orphan});
    EXPECT_EQ(paths.at(2), "");
    EXPECT_EQ(paths.at(3), "orders");
    EXPECT_EQ(paths.at(4), "orders/refund requests");
    EXPECT_EQ(paths.at(5), "") << "the home node adds nothing";
    EXPECT_FALSE(paths.contains(6));
}

TEST(MatchKeys, ClaimsById_ThenByKey_FirstInPreOrderWins) {
    // Holds what may still be taken: ids that a proposal can name, and keys that lead to an id. A
    // claim uses the id up, which is why the order in which proposal nodes are visited decides who
    // gets it.
    ClaimState claims;
    claims.allow_claim(7);
    claims.allow_claim(8);
    claims.add_key(node_match_key("section", 1, {}, "", "Seven"), 7);
    claims.add_key(node_match_key("section", 1, {}, "", "Eight"), 8);
    // Node 1 is not opened for claims by id, so the explicit 1 on the proposed home node has no
    // effect and the match comes through this key.
    claims.add_key("home", 1);

    std::vector<PlannedNode> planned;
    flatten_planned_nodes({proposal("Home", {}, 1, "home"),            // the home node is claimed by key only
                           proposal("Renamed", {proposal("Child")}, 7),  // explicit id
                           proposal("Seven"),                          // 7's key left with its claim
                           proposal("Eight", {}, 7),                   // 7 taken: falls back to the key
                           proposal("Eight")},                         // key already taken: new
                          claims, planned);
    // The list is in pre-order, so "Child" takes slot 2 and the later top-level nodes shift by
    // one. The last "Eight" sits in slot 5 but has position 4, its place among the top-level
    // nodes.
    ASSERT_EQ(planned.size(), 6u);
    EXPECT_EQ(planned[0].matched_id, 1);
    EXPECT_EQ(planned[1].matched_id, 7);
    EXPECT_EQ(planned[2].title, "Child");
    EXPECT_EQ(planned[2].parent_index, 1u);
    EXPECT_EQ(planned[2].depth, 2);
    EXPECT_EQ(planned[3].matched_id, std::nullopt);
    EXPECT_EQ(planned[4].matched_id, 8);
    EXPECT_EQ(planned[5].matched_id, std::nullopt);
    EXPECT_EQ(planned[5].position, 4);
}

TEST(Deletion, CandidatesGoOnlyWhenNothingBelowIsKept) {
    auto feature = node(2, 1, 0, "feature");
    auto scenario = node(3, 2, 0, "scenario");
    auto kept_feature = node(4, 1, 1, "kept feature");
    auto referenced = node(5, 4, 0, "referenced");
    auto manual = node(6, std::nullopt, 2, "manual");
    manual.manual = true;
    const NodeMap nodes = index_nodes_by_id({home(1), feature, scenario, kept_feature, referenced, manual});
    const auto children = children_by_parent(nodes);
    // Node 5 is left out of the candidates and so has no say over its parent 4. The home node and
    // the manual node are listed, yet must still be refused.
    const IdSet candidates{1, 2, 3, 4, 6};

    // Stores the answer for each node that was decided. An answer holds just for the same
    // candidates and protected ids, so the memo is cleared whenever one of these changes.
    std::unordered_map<std::int64_t, bool> memo;
    EXPECT_FALSE(can_delete_unreferenced_node(2, nodes, candidates, {3}, children, memo)) << "protected child";
    EXPECT_FALSE(memo.at(3));
    memo.clear();
    EXPECT_TRUE(can_delete_unreferenced_node(2, nodes, candidates, {}, children, memo));
    EXPECT_TRUE(can_delete_unreferenced_node(4, nodes, candidates, {}, children, memo)) << "referenced child ignored";
    EXPECT_FALSE(can_delete_unreferenced_node(1, nodes, candidates, {}, children, memo)) << "home";
    EXPECT_FALSE(can_delete_unreferenced_node(6, nodes, candidates, {}, children, memo)) << "manual";
    // An id that is not in the outline is answered with false instead of an exception.
    EXPECT_FALSE(can_delete_unreferenced_node(99, nodes, candidates, {}, children, memo));

    // A parent loop among candidates is kept rather than looped over.
    const NodeMap loop = index_nodes_by_id({node(10, 11, 0, "a"), node(11, 10, 0, "b")});
    memo.clear();
    EXPECT_FALSE(can_delete_unreferenced_node(10, loop, {10, 11}, {}, children_by_parent(loop), memo));

    // A 10,000-deep chain of candidates is decided without running out of stack.
    std::vector<OutlineNode> deep;
    IdSet all;
    // Ids 100 to 10099 form a single line in which each node is the parent of the next, starting
    // from the top-level node 100.
    for (std::int64_t id = 100; id < 10100; ++id) {
        deep.push_back(node(id, id == 100 ? std::nullopt : std::optional<std::int64_t>(id - 1), 0, "n"));
        all.insert(id);
    }
    const auto deep_map = index_nodes_by_id(deep);
    memo.clear();
    EXPECT_TRUE(can_delete_unreferenced_node(100, deep_map, all, {}, children_by_parent(deep_map), memo));
    memo.clear();
    // Protecting the deepest node must keep all 9,999 nodes above it, so the answer has to travel
    // the whole chain up to 100.
    EXPECT_FALSE(can_delete_unreferenced_node(100, deep_map, all, {10099}, children_by_parent(deep_map), memo));
}

TEST(Renumbering, ProposalOrderThenPreviousOrder) {
    // Two sibling groups are numbered apart: 10, 11 and 5 below node 1, and the top level with the
    // home node, node 1 and the orphan 7.
    NodeMap nodes = index_nodes_by_id({node(10, 1, 5, "a"), node(11, 1, 4, "b"), node(5, 1, 0, "c"), home(2, 9),
                                       node(1, std::nullopt, 3, "parent"), node(7, 99, 1, "orphan", "section", 3)});
    // The map gives the place of nodes that the proposal named. They come first in that order, and
    // the others follow by their old order, so node 5 goes from 0 to 2.
    renumber_outline_tree(nodes, {{10, 0}, {11, 1}});
    EXPECT_EQ(nodes.at(10).order, 0);
    EXPECT_EQ(nodes.at(11).order, 1);
    EXPECT_EQ(nodes.at(5).order, 2);
    EXPECT_EQ(nodes.at(2).order, 0) << "home first";
    EXPECT_EQ(nodes.at(7).order, 1);
    // Behind the home node the old order decides: the orphan had 1 and the parent 3, so they
    // become 1 and 2.
    EXPECT_EQ(nodes.at(1).order, 2);
    EXPECT_EQ(nodes.at(7).level, 1) << "a missing parent makes a top-level node";
    EXPECT_EQ(nodes.at(10).level, 2);
}

// Gives each test its own temporary docs folder, since the test framework builds a new fixture
// object for each one.
class DocsFolder : public ::testing::Test {
protected:
    docs_store::ProjectDocsPaths paths() const { return {dir / "docs", 1}; }

    // Runs one generation: loads the stored outline, merges the proposal into it and writes the
    // result back. Because of that last step a second call sees the first one's result, which the
    // regeneration tests depend on. Pass false when nothing has been stored yet.
    OutlineDocument merge(std::vector<OutlineProposalNode> proposal, bool with_current = true) {
        ReconcileInput input;
        input.paths = paths();
        input.product_id = 1;
        if (with_current) input.current = docs_store::load_docs_outline(paths().root);
        input.proposal = std::move(proposal);
        auto document = reconcile_generated_outline(std::move(input));
        docs_store::initialize_docs_directory(paths().root, document);
        return document;
    }

    void write_chapter(std::int64_t node_id, const std::string& body) {
        docs_store::ChapterRecord chapter;
        chapter.node_id = node_id;
        chapter.status = "succeeded";
        // An empty body leaves the markdown unset, but the chapter file is written all the same.
        // The deletion tests use this to separate having a file from having text.
        if (!body.empty()) chapter.markdown = body;
        docs_store::write_chapter_file(paths(), chapter);
    }

    TempDir dir;
};

TEST_F(DocsFolder, NewDocumentTakesTheNextIds) {
    // Creating a document also moves the stored counter on, so the id counts as used even if the
    // document itself is never written.
    EXPECT_EQ(new_generated_outline_document(paths(), 1).id, 1);
    EXPECT_EQ(docs_store::load_store_state(paths()).next_document_id, 2);

    docs_store::StoreState state;
    // The counter says 5 while a folder for document 9 exists. The new id must lie above both, so
    // it is 10 and the counter moves to 11; trusting the counter alone would later run into the
    // existing folder.
    state.next_document_id = 5;
    docs_store::save_store_state(paths(), state);
    docs_store::initialize_version_directory(docs_store::outline_versions_dir(paths(), 9),
                                             testing::document_with(9, 1, {}));
    const auto document = new_generated_outline_document(paths(), 1);
    EXPECT_EQ(document.id, 10);
    EXPECT_EQ(document.version, 2);
    EXPECT_EQ(document.origin, "generated");
    EXPECT_EQ(document.status, "draft");
    EXPECT_EQ(docs_store::load_store_state(paths()).next_document_id, 11);
}

TEST_F(DocsFolder, FirstGenerationThenRegenerationKeepsIdsAndMarksChanges) {
    const auto first = merge({proposal("Home", {}, std::nullopt, "home"),
                              proposal("Orders", {proposal("Refunds", {proposal("Approve")}), proposal("Export")}),
                              proposal("Users", {proposal("Invite", {proposal("Send")})})},
                             false);
    // The home node, "Orders" with three nodes below it and "Users" with two make 8. In a first
    // generation there is nothing to compare with, so they are marked unchanged and not added.
    ASSERT_EQ(first.nodes.size(), 8u);
    for (const auto& n : first.nodes) EXPECT_EQ(n.change_kind, "unchanged") << n.title;
    EXPECT_EQ(first.nodes.front().kind, "home");
    // Returns the first node with the title, which is enough because titles are unique in this
    // outline, or -1 when there is none.
    const auto id_of = [](const OutlineDocument& document, const std::string& title) {
        for (const auto& n : document.nodes) {
            if (n.title == title) return n.id;
        }
        return std::int64_t{-1};
    };
    EXPECT_EQ(docs_store::load_store_state(paths()).next_node_id, 9) << "ids 1 to 8 handed out, state written once";

    // Users and Orders swap places, Refunds is renamed through its id, a
    // scenario of Users is named in capitals, Export is left out.
    const auto refunds = id_of(first, "Refunds");
    // "Refund requests" gives a new title and so a new key; the explicit id is what ties it to the
    // old node. "SEND" needs no id, as keys ignore case, but it is marked modified because the
    // stored title changes.
    const auto second = merge({proposal("Home", {}, std::nullopt, "home"),
                               proposal("Users", {proposal("Invite", {proposal("SEND")})}),
                               proposal("Orders", {proposal("Refund requests", {proposal("Approve")}, refunds)})});
    EXPECT_EQ(id_of(second, "Home"), id_of(first, "Home"));
    EXPECT_EQ(id_of(second, "Users"), id_of(first, "Users"));
    EXPECT_EQ(id_of(second, "SEND"), id_of(first, "Send"));
    EXPECT_EQ(id_of(second, "Refund requests"), refunds);
    EXPECT_EQ(id_of(second, "Export"), -1) << "left out without a chapter: deleted";
    EXPECT_EQ(by_id(second.nodes, refunds).change_kind, "modified");
    // A match updates the stored node instead of replacing it, so the creation time survives the
    // rename.
    EXPECT_EQ(by_id(second.nodes, refunds).created_at, by_id(first.nodes, refunds).created_at);
    EXPECT_EQ(by_id(second.nodes, id_of(first, "Orders")).change_kind, "unchanged") << "only its place changed";
    EXPECT_EQ(by_id(second.nodes, id_of(first, "Orders")).order, 2);
    EXPECT_EQ(by_id(second.nodes, id_of(first, "Users")).order, 1);
    EXPECT_EQ(by_id(second.nodes, id_of(first, "Send")).change_kind, "modified");
}

// A generation from the project names the source items each node was made
// from; a second reading of the same project gives the same modules other
// item ids (or one scenario more under a module), so their refs keys differ.
// The node standing at the same place under the same title is the same node;
// a node at another place, or of another kind, or with another title, is not.
TEST_F(DocsFolder, ARegenerationWithOtherRefsTakesTheNodesAtTheSamePlaceAndTitle) {
    // Takes the node by value and returns it, so calls can be nested inside a proposal.
    const auto with_refs = [](OutlineProposalNode node, std::vector<std::int64_t> refs) {
        node.source_refs = std::move(refs);
        return node;
    };
    const auto first = merge({proposal("Home", {}, std::nullopt, "home"),
                              with_refs(proposal("Accounts", {with_refs(proposal("Sign in"), {1})}, std::nullopt, "module"), {1}),
                              with_refs(proposal("Task list", {}, std::nullopt, "module"), {2, 3})},
                             false);
    ASSERT_EQ(first.nodes.size(), 4u);
    // Returns all ids with the title, since "Sign in" occurs twice after the second merge and a
    // single result would hide a duplicate.
    const auto id_of = [](const OutlineDocument& document, const std::string& title) {
        std::vector<std::int64_t> ids;
        for (const auto& n : document.nodes) {
            if (n.title == title) ids.push_back(n.id);
        }
        return ids;
    };

    // The refs of "Accounts" go from {1} to {11, 12}, so its old key no longer matches and place
    // and title have to find it.
    const auto second = merge({proposal("Home", {}, std::nullopt, "home"),
                               with_refs(proposal("Accounts", {with_refs(proposal("Sign in"), {11}),
                                                               with_refs(proposal("Sign out"), {12})},
                                                  std::nullopt, "module"),
                                         {11, 12}),
                               proposal("Task list", {}, std::nullopt, "module"),      // no refs this time
                               with_refs(proposal("Reports", {}, std::nullopt, "module"), {2, 3}),  // Task list's refs: a rename
                               with_refs(proposal("Sign in", {}, std::nullopt, "module"), {13})});  // another place: a node of its own
    EXPECT_EQ(id_of(second, "Accounts"), id_of(first, "Accounts")) << "one Accounts, the same node";
    EXPECT_EQ(id_of(second, "Sign in").size(), 2u);
    EXPECT_EQ(by_id(second.nodes, id_of(first, "Sign in")[0]).parent_id, id_of(first, "Accounts")[0])
        << "the scenario under Accounts kept its id";
    // "Task list" stands before "Reports" in the proposal and matches the old node by place and
    // title, yet "Reports" gets it through its refs. Matches by key must therefore be settled for
    // the whole proposal before place and title are tried.
    EXPECT_EQ(id_of(second, "Reports"), id_of(first, "Task list")) << "same refs: the renamed node, taken first";
    ASSERT_EQ(id_of(second, "Task list").size(), 1u);
    EXPECT_NE(id_of(second, "Task list")[0], id_of(first, "Task list")[0]) << "its node was taken by its refs";
    EXPECT_EQ(by_id(second.nodes, id_of(second, "Task list")[0]).change_kind, "added");
    EXPECT_EQ(by_id(second.nodes, id_of(first, "Accounts")[0]).change_kind, "modified") << "its refs changed";
    EXPECT_EQ(id_of(second, "Sign out").size(), 1u);

    // The same answer once more changes nothing: no node is added twice.
    const auto third = merge({proposal("Home", {}, std::nullopt, "home"),
                              with_refs(proposal("Accounts", {with_refs(proposal("Sign in"), {21}),
                                                              with_refs(proposal("Sign out"), {22})},
                                                 std::nullopt, "module"),
                                        {21, 22}),
                              proposal("Task list", {}, std::nullopt, "module"),
                              with_refs(proposal("Reports", {}, std::nullopt, "module"), {2, 3}),
                              with_refs(proposal("Sign in", {}, std::nullopt, "module"), {23})});
    // The size and the markers are checked together: an equal count alone would also come out if
    // one node had been dropped and another added.
    EXPECT_EQ(third.nodes.size(), second.nodes.size());
    for (const auto& n : third.nodes) EXPECT_NE(n.change_kind, "added") << n.title;
}

// "Generate from project" twice with a model that answers the same modules
// without ids, as the generation job shapes them: what it left out restored,
// the draft built, merged. The second run adds no node.
TEST_F(DocsFolder, TheSameAnswerTwiceWithoutIdsAddsNothing) {
    // Builds the modules anew for each run, because restoring writes ids into the list it is
    // given.
    const auto answer = [] {
        ExtractedScenario sign_in;
        sign_in.name = "Sign in";
        sign_in.source_item_ids = {4, 5};
        ExtractedFeature access;
        access.name = "Access";
        access.scenarios = {sign_in};
        ExtractedModule accounts;
        accounts.name = "Accounts";
        accounts.features = {access};
        ExtractedScenario add;
        // This module has no source items and "Accounts" has two, so the repeated answer is tried
        // both with and without refs.
        add.name = "Add a task";
        ExtractedFeature tasks;
        tasks.name = "Tasks";
        tasks.scenarios = {add};
        ExtractedModule list;
        list.name = "Task list";
        list.features = {tasks};
        return std::vector<ExtractedModule>{accounts, list};
    };
    const auto generate = [&] {
        auto modules = answer();
        const auto current = docs_store::load_docs_outline(paths().root);
        // In the first run there is no outline, so the tree is empty and nothing is restored. In
        // the second the repeated titles receive their stored ids here, before the draft is built,
        // and the merge can match by id.
        restore_missed_existing_nodes(modules, build_outline_tree(current ? current->nodes : std::vector<OutlineNode>{}), {});
        return merge(build_draft_outline(modules, "en"), current.has_value());
    };
    const auto first = generate();
    const auto second = generate();
    // The home node plus two modules, each with one feature and one scenario: 1 + 2 * 3 = 7.
    ASSERT_EQ(first.nodes.size(), 7u);
    EXPECT_EQ(second.nodes.size(), first.nodes.size());
    for (const auto& n : second.nodes) EXPECT_EQ(n.change_kind, "unchanged") << n.title;
}

TEST_F(DocsFolder, LeftOutNodesAreKeptWhenAChapterOrTheUserHoldsThem) {
    // Nodes 9 and 10 were made by hand and have the same titles as two nodes of the proposal
    // below, so a match by title would show.
    auto manual = node(9, std::nullopt, 3, "My notes", "module", 1);
    manual.manual = true;
    auto removed = node(7, std::nullopt, 4, "Reused", "section", 1);
    removed.change_kind = "removed";
    auto manual_child = node(10, 9, 0, "my notes", "feature", 2);
    manual_child.manual = true;
    docs_store::initialize_docs_directory(
        paths().root, testing::document_with(1, 1,
                                             {home(1), node(2, std::nullopt, 1, "Orders", "section", 1),
                                              node(3, 2, 0, "Refunds", "section", 2), node(4, 3, 0, "Approve", "section", 3),
                                              node(5, 2, 1, "Export", "section", 2), node(6, 5, 0, "CSV", "section", 3),
                                              removed, manual, manual_child}));
    write_chapter(4, "Written text");  // protects the scenario and, through it, its parents
    write_chapter(6, "");              // a chapter file protects even without text

    // Names neither the home node nor nodes 2 to 6. The home node stays without a marker, and the
    // others are marked removed instead of deleted, because chapters 4 and 6 protect themselves
    // and the nodes above them.
    const auto merged = merge({proposal("Reused", {}, 7), proposal("My notes", {proposal("my notes")})});
    EXPECT_EQ(by_id(merged.nodes, 1).change_kind, "unchanged");
    EXPECT_EQ(by_id(merged.nodes, 1).order, 0) << "the home node stays first";
    for (const std::int64_t id : {2, 3, 4, 5, 6}) EXPECT_EQ(by_id(merged.nodes, id).change_kind, "removed") << id;
    EXPECT_EQ(by_id(merged.nodes, 7).change_kind, "removed") << "a reused removed node keeps its marker";
    EXPECT_EQ(by_id(merged.nodes, 9).change_kind, "unchanged") << "hand-made nodes are never matched or deleted";
    EXPECT_EQ(by_id(merged.nodes, 10).parent_id, 9);
    std::size_t new_nodes = 0;
    for (const auto& n : merged.nodes) {
        // The highest id stored beforehand is 10, so anything above it was created by this merge.
        if (n.id > 10) {
            ++new_nodes;
            EXPECT_EQ(n.change_kind, "added");
        }
    }
    EXPECT_EQ(new_nodes, 2u) << "the proposal's own 'My notes' nodes are new ones";
}

TEST_F(DocsFolder, ScopedMergeMayTakeOverHandMadeNodes) {
    auto manual = node(9, std::nullopt, 1, "Mine", "module", 1);
    manual.manual = true;
    docs_store::initialize_docs_directory(paths().root, testing::document_with(1, 1, {home(1), manual}));
    // The input is put together here because merge() does not set allow_manual_claims, and the
    // result is not written back to the folder.
    ReconcileInput input;
    input.paths = paths();
    input.product_id = 1;
    input.current = docs_store::load_docs_outline(paths().root);
    // Node 9 is stored as a module and proposed as a section under a new title, so nothing but the
    // explicit id can lead to it.
    input.proposal = {proposal("Home", {}, std::nullopt, "home"), proposal("Mine renamed", {}, 9)};
    input.allow_manual_claims = true;
    const auto merged = reconcile_generated_outline(std::move(input));
    EXPECT_EQ(by_id(merged.nodes, 9).title, "Mine renamed");
    // Two nodes in total mean that the hand-made node was taken over and no new one was placed
    // beside it.
    EXPECT_EQ(merged.nodes.size(), 2u);
}

}  // namespace
}  // namespace qorva::outline
