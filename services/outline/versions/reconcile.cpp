/*
 * Merges a proposed outline into the current one in memory. Existing nodes are first registered as
 * claimable, then the proposal is flattened into a list of plans, each of which updates the node
 * it matched or creates a new one. Nodes that no plan placed are then deleted or kept with a
 * marker, and the tree is renumbered and sorted back into the document. The `positions` map links
 * these stages: it holds the id of each placed node.
 */
#include "services/outline/versions/reconcile.hpp"

#include <algorithm>
#include <tuple>

#include "core/clock.hpp"
#include "services/outline/tree/node_rules.hpp"
#include "services/outline/tree/tree_view.hpp"

namespace qorva::outline {
namespace {

// The position is not compared, so a node that just changes places among its siblings still counts
// as unchanged.
bool same_as_existing(const OutlineNode& existing, const PlannedNode& plan, const std::optional<std::int64_t>& parent,
                      const std::vector<std::int64_t>& refs) {
    return existing.parent_id == parent && existing.level == plan.depth && existing.title == plan.title &&
           existing.summary == plan.summary && existing.kind == plan.kind &&
           existing.document_kind == plan.document_kind && parse_source_refs(existing.source_refs) == refs;
}

// Overwrites the fields that same_as_existing compares, so that comparison has to come first.
// updated_at is renewed even when nothing differs.
void place(OutlineNode& node, const PlannedNode& plan, const std::optional<std::int64_t>& parent,
           const std::vector<std::int64_t>& refs) {
    node.parent_id = parent;
    node.title = plan.title;
    node.kind = plan.kind;
    node.document_kind = plan.document_kind;
    node.summary = plan.summary;
    node.level = plan.depth;
    node.order = plan.position;
    node.source_refs = source_refs_json(refs);
    node.updated_at = utc_now_text();
}

}  // namespace

OutlineDocument reconcile_generated_outline(ReconcileInput input) {
    OutlineDocument document = input.current ? std::move(*input.current)
                                             : new_generated_outline_document(input.paths, input.product_id);
    // Noted before any node is added: in a first outline the new nodes are "unchanged", since
    // there was nothing to add them to.
    const bool had_nodes = !document.nodes.empty();

    NodeMap nodes = index_nodes_by_id(document.nodes);
    const auto parent_paths = collect_parent_paths(document.nodes);
    ClaimState claims;
    for (const auto& node : document.nodes) {
        // A hand-made node skipped here cannot be matched, so it turns up among the missing nodes
        // below and is handled there.
        if (node.manual && !input.allow_manual_claims) continue;
        if (is_home_node(node)) {
            claims.add_key("home", node.id);
            continue;
        }
        claims.allow_claim(node.id);
        const auto path = parent_paths.find(node.id);
        const auto parent_path = path == parent_paths.end() ? std::string() : path->second;
        const auto refs = parse_source_refs(node.source_refs);
        claims.add_key(node_match_key(node.kind, node.level, refs, parent_path, node.title), node.id);
        // The second key leaves out the source refs, so a node whose refs changed from 3, 5 to 3,
        // 8 can still be found by kind, level, parent path and title.
        claims.add_place_key(node_match_key(node.kind, node.level, {}, parent_path, node.title), node.id);
    }

    std::vector<PlannedNode> planned;
    flatten_planned_nodes(input.proposal, claims, planned);

    // Created at the first new node, because its constructor scans the documents and chapters on
    // disk.
    std::optional<NodeIdAllocator> allocator;
    std::vector<std::int64_t> planned_ids;
    planned_ids.reserve(planned.size());
    std::unordered_map<std::int64_t, std::int64_t> positions;
    for (const auto& plan : planned) {
        // Relies on parents standing before their children in `planned`, and on both branches
        // below adding one id per plan. A plan with parent_index 0 gets the id that the first plan
        // received.
        const std::optional<std::int64_t> parent =
            plan.parent_index ? std::optional(planned_ids[*plan.parent_index]) : std::nullopt;
        if (plan.matched_id) {
            auto& node = nodes.at(*plan.matched_id);
            // A plan without refs keeps those the node already has.
            const auto refs = plan.source_refs.empty() ? parse_source_refs(node.source_refs) : plan.source_refs;
            const bool unchanged = same_as_existing(node, plan, parent, refs);
            if (node.change_kind != "removed") node.change_kind = unchanged ? "unchanged" : "modified";
            place(node, plan, parent, refs);
            planned_ids.push_back(node.id);
        } else {
            if (!allocator) allocator.emplace(input.paths);
            OutlineNode node;
            node.id = allocator->take();
            node.document_id = document.id;
            node.change_kind = had_nodes ? "added" : "unchanged";
            place(node, plan, parent, plan.source_refs);
            node.created_at = node.updated_at;
            planned_ids.push_back(node.id);
            nodes.insert_or_assign(node.id, std::move(node));
        }
        positions[planned_ids.back()] = plan.position;
    }
    // The ids are used up even if saving fails later, as with one-at-a-time allocation.
    if (allocator && !input.preview) allocator->commit();

    // Also holds hand-made nodes that were not claimable, and the home node when no plan took it.
    IdSet missing;
    for (const auto& [id, node] : nodes) {
        if (!positions.contains(id)) missing.insert(id);
    }
    const auto protected_ids = collect_chapter_protected_ids(input.paths, missing);
    // Built after the plans were placed, so a child that moved to another parent no longer counts
    // under its old one.
    const auto children = children_by_parent(nodes);
    std::unordered_map<std::int64_t, bool> memo;
    IdSet deleted;
    for (const auto id : missing) {
        if (can_delete_unreferenced_node(id, nodes, missing, protected_ids, children, memo)) {
            // Collected first and erased after the loop, so each check still sees the full node
            // map.
            deleted.insert(id);
            continue;
        }
        auto& node = nodes.at(id);
        const std::string target = node.manual || is_home_node(node) ? "unchanged" : "removed";
        // A node already marked in an earlier run keeps its old updated_at.
        if (node.change_kind != target) {
            node.change_kind = target;
            node.updated_at = utc_now_text();
        }
    }
    for (const auto id : deleted) nodes.erase(id);

    renumber_outline_tree(nodes, positions);
    document.nodes.clear();
    document.nodes.reserve(nodes.size());
    for (auto& [id, node] : nodes) document.nodes.push_back(std::move(node));
    // The id settles ties between nodes under different parents: ids 7 and 12, both at level 2 and
    // order 1, come out as 7, then 12.
    std::sort(document.nodes.begin(), document.nodes.end(), [](const OutlineNode& a, const OutlineNode& b) {
        return std::tie(a.level, a.order, a.id) < std::tie(b.level, b.order, b.id);
    });
    document.updated_at = utc_now_text();
    return document;
}

}  // namespace qorva::outline
