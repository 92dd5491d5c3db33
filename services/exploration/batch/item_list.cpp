/*
 * Turns a loaded outline into the ordered items of a batch. build_batch_item_list settles the
 * excluded ids first, then collects candidates below the chosen root by following parent links
 * through the flat node list, and finally filters them by exclusion and by remaining scope.
 * create_batch_items numbers what is left, so it belongs after the filters. The functions share no
 * state beyond the arguments they pass on.
 */
#include "services/exploration/batch/item_list.hpp"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

#include "core/error.hpp"
#include "services/exploration/start/exclusion.hpp"

namespace qorva::exploration {
namespace {

using Node = docs_store::OutlineNode;

// The pointer refers into `nodes` and holds only while that vector is neither changed nor
// destroyed. With duplicate ids the first node wins; an unknown id gives null.
const Node* find_first_node(const OutlineNodes& nodes, std::int64_t id) {
    const auto found = std::find_if(nodes.begin(), nodes.end(), [&](const Node& node) { return node.id == id; });
    return found == nodes.end() ? nullptr : &*found;
}

}  // namespace

// A known kind outranks the depth: "feature" at depth 3 stays "feature", while an unknown kind at
// depth 2 becomes "feature" and at depth 5 comes back as it was.
std::string normalize_batch_node_kind(std::string_view kind, std::int64_t depth) {
    if (kind == "home" || kind == "root" || kind == "module" || kind == "feature" || kind == "scenario") {
        return std::string(kind);
    }
    switch (depth) {
        case 1: return "module";
        case 2: return "feature";
        case 3: return "scenario";
        default: return std::string(kind);
    }
}

void push_batch_item(const Node& node, std::vector<BatchItemCandidate>& out) {
    out.push_back({node.id, normalize_batch_node_kind(node.kind, node.level), node.title});
}

namespace {

// Each call scans the whole node list for the children of one parent and recurses into containers.
// `entered` is shared by the whole walk, so a container is expanded at most once.
void collect_features_below(const OutlineNodes& nodes, std::optional<std::int64_t> parent,
                            std::vector<BatchItemCandidate>& out, std::unordered_set<std::int64_t>& entered) {
    std::vector<const Node*> children;
    for (const auto& node : nodes) {
        // An empty `parent` matches just the nodes without a parent. An excluded or removed node
        // also hides everything below it, because the walk doesn't pass through it.
        if (node.parent_id != parent || node.excluded || node.change_kind == "removed") continue;
        children.push_back(&node);
    }
    // Equal order values fall back to the id, so the same outline gives the same item order
    // whatever order its nodes were loaded in.
    std::stable_sort(children.begin(), children.end(), [](const Node* a, const Node* b) {
        return a->order != b->order ? a->order < b->order : a->id < b->id;
    });
    for (const Node* child : children) {
        const auto kind = normalize_batch_node_kind(child->kind, child->level);
        // A feature ends the descent, so features nested in a feature are not collected. Scenarios
        // and home nodes are dropped together with their subtrees; the remaining kinds are treated
        // as containers.
        if (kind == "feature") {
            push_batch_item(*child, out);
        } else if (kind != "scenario" && kind != "home") {
            // Parent links that loop would otherwise recurse for ever.
            if (!entered.insert(child->id).second) continue;
            collect_features_below(nodes, child->id, out, entered);
        }
    }
}

}  // namespace

void collect_feature_items(const OutlineNodes& nodes, std::optional<std::int64_t> parent,
                           std::vector<BatchItemCandidate>& out) {
    std::unordered_set<std::int64_t> entered;
    // The starting node counts as entered, so a parent loop leading back to it does not expand it
    // a second time.
    if (parent) entered.insert(*parent);
    collect_features_below(nodes, parent, out, entered);
}

std::vector<BatchItemCandidate> collect_batch_items(const OutlineNodes& nodes, std::optional<std::int64_t> root_node_id) {
    std::vector<BatchItemCandidate> out;
    if (root_node_id) {
        const Node* root = find_first_node(nodes, *root_node_id);
        if (root == nullptr) throw not_found("outline.nodeNotFound");
        const auto kind = normalize_batch_node_kind(root->kind, root->level);
        if (kind == "root" || kind == "module") {
            // A container contributes the features below it and is no item itself.
            collect_feature_items(nodes, root->id, out);
        } else if (kind == "feature" || kind == "scenario") {
            // A scenario becomes an item only when it is named as the root here, since the walk
            // itself collects nothing but features.
            push_batch_item(*root, out);
        } else {
            throw bad_request("exploration.batchUnsupportedLevel");
        }
    } else {
        // Without a root id the first node stored as "root" is the start. If there is none, the
        // walk begins at the nodes that have no parent.
        const auto root = std::find_if(nodes.begin(), nodes.end(), [](const Node& node) { return node.kind == "root"; });
        collect_feature_items(nodes, root == nodes.end() ? std::nullopt : std::optional(root->id), out);
    }
    std::unordered_set<std::int64_t> seen;
    // Keeps the first candidate for each node id and the order of the rest, so an outline that
    // repeats an id does not yield two items for it.
    std::erase_if(out, [&](const BatchItemCandidate& candidate) { return !seen.insert(candidate.node_id).second; });
    return out;
}

void drop_excluded_batch_candidates(std::vector<BatchItemCandidate>& candidates, const ExcludedIds& excluded) {
    std::erase_if(candidates, [&](const BatchItemCandidate& c) { return excluded.contains(c.node_id); });
}

void drop_batch_candidates_without_scope(std::vector<BatchItemCandidate>& candidates, const OutlineNodes& nodes,
                                         const ExcludedIds& excluded) {
    std::erase_if(candidates, [&](const BatchItemCandidate& c) {
        const Node* node = find_first_node(nodes, c.node_id);
        return node == nullptr || collect_scope_nodes(nodes, *node, excluded).empty();
    });
}

// An unknown node or an empty scope counts as lacking nothing. For a scope of 4 and 5 with only 4
// written the result is true, because 5 is still open.
bool batch_candidate_lacks_chapter(const OutlineNodes& nodes, const ExcludedIds& excluded,
                                   const std::set<std::int64_t>& written, std::int64_t node_id) {
    const Node* node = find_first_node(nodes, node_id);
    if (node == nullptr) return false;
    const auto scope = collect_scope_nodes(nodes, *node, excluded);
    if (scope.empty()) return false;
    if (written.empty()) return true;
    return std::any_of(scope.begin(), scope.end(), [&](const ScopeNode& s) { return !written.contains(s.id); });
}

BatchItemList build_batch_item_list(const OutlineNodes& nodes, std::optional<std::int64_t> root_node_id,
                                    const std::vector<std::int64_t>& excluded_node_ids,
                                    const std::optional<std::vector<std::int64_t>>& included_node_ids,
                                    const std::optional<std::string>& notes) {
    BatchItemList list;
    list.excluded = collect_excluded_node_ids(nodes, excluded_node_ids, notes);
    // An absent list means no restriction, whereas a present but empty one excludes every node
    // that is not of kind "root".
    if (included_node_ids) {
        std::unordered_map<std::int64_t, const Node*> by_id;
        for (const auto& node : nodes) by_id.emplace(node.id, &node);
        // Ancestors join the set, descendants do not. Including scenario 9 below feature 5 and
        // module 2 adds 5 and 2; without that, feature 5 would be excluded and scenario 9 would
        // have no item to be explored in.
        std::unordered_set<std::int64_t> included(included_node_ids->begin(), included_node_ids->end());
        for (const auto id : *included_node_ids) {
            const auto found = by_id.find(id);
            if (found == by_id.end()) continue;
            // Each ancestor joins once, so a cycle in the parent links ends the walk.
            for (auto parent = found->second->parent_id; parent;) {
                const auto ancestor = by_id.find(*parent);
                // Stopping at a parent already in the set loses nothing: its own ancestors are
                // covered by the walk that added it or by its own turn in the list.
                if (ancestor == by_id.end() || !included.insert(*parent).second) break;
                parent = ancestor->second->parent_id;
            }
        }
        for (const auto& node : nodes) {
            if (node.kind != "root" && !included.contains(node.id)) list.excluded.insert(node.id);
        }
    }
    // Collection does not look at `list.excluded`, so the filters have to follow it. Excluded
    // candidates go first, which spares computing a scope for them.
    list.candidates = collect_batch_items(nodes, root_node_id);
    drop_excluded_batch_candidates(list.candidates, list.excluded);
    drop_batch_candidates_without_scope(list.candidates, nodes, list.excluded);
    return list;
}

std::vector<ExplorationBatchItem> create_batch_items(const std::vector<BatchItemCandidate>& candidates,
                                                     const std::string& batch_id) {
    std::vector<ExplorationBatchItem> items;
    items.reserve(candidates.size());
    for (std::size_t i = 0; i < candidates.size(); ++i) {
        ExplorationBatchItem item;
        // Ids and positions count from 1 over the filtered list, so they have no gaps: batch "b"
        // with three candidates gets "b-1", "b-2" and "b-3".
        item.id = batch_id + "-" + std::to_string(i + 1);
        item.position = static_cast<std::int64_t>(i + 1);
        item.node_id = candidates[i].node_id;
        item.node_kind = candidates[i].kind;
        item.title = candidates[i].title;
        item.status = "pending";
        items.push_back(std::move(item));
    }
    return items;
}

}  // namespace qorva::exploration
