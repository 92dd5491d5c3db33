/*
 * Builds lookup tables from ids and parent ids to list positions, and answers subtree questions by
 * walking them breadth-first. The walks take both the node list and its index, which must belong
 * together, since positions are used on the list without a further check. An unknown start id is
 * no error: it counts as a node without children unless some node names it as parent.
 */
#include "services/outline/tree/node_tree.hpp"

#include <algorithm>
#include <deque>

namespace qorva::outline {

using docs_store::OutlineNode;

NodeIndex::NodeIndex(const std::vector<OutlineNode>& nodes) {
    by_id_.reserve(nodes.size());
    for (std::size_t i = 0; i < nodes.size(); ++i) {
        // With duplicate ids the first node keeps the entry, but the later ones are still listed
        // under their parents below.
        by_id_.try_emplace(nodes[i].id, i);
        // A node whose parent id matches no node is not top level; it is found only by asking for
        // that parent id.
        if (nodes[i].parent_id) by_parent_[*nodes[i].parent_id].push_back(i);
        else top_level_.push_back(i);
    }
}

std::optional<std::size_t> NodeIndex::position(std::int64_t id) const {
    const auto found = by_id_.find(id);
    if (found == by_id_.end()) return std::nullopt;
    return found->second;
}

const std::vector<std::size_t>& NodeIndex::children(std::optional<std::int64_t> parent) const {
    if (!parent) return top_level_;
    const auto found = by_parent_.find(*parent);
    // The reference points into the index, so it must not outlive it; none_ stands in for a
    // missing entry and stays empty.
    return found == by_parent_.end() ? none_ : found->second;
}

std::vector<std::int64_t> collect_subtree_ids(const std::vector<OutlineNode>& nodes, const NodeIndex& index,
                                              std::int64_t node_id) {
    std::vector<std::int64_t> out{node_id};
    IdSet seen{node_id};
    // `out` doubles as the queue: every id is expanded once, in the order found.
    for (std::size_t next = 0; next < out.size(); ++next) {
        for (const auto child : index.children(out[next])) {
            if (seen.insert(nodes[child].id).second) out.push_back(nodes[child].id);
        }
    }
    return out;
}

std::int64_t subtree_height(const std::vector<OutlineNode>& nodes, const NodeIndex& index, std::int64_t node_id) {
    std::deque<std::pair<std::int64_t, std::int64_t>> queue{{node_id, 0}};
    IdSet seen{node_id};
    std::int64_t height = 0;
    while (!queue.empty()) {
        // The pair is copied, so id and level stay valid after the pop.
        const auto [id, level] = queue.front();
        queue.pop_front();
        height = std::max(height, level);
        for (const auto child : index.children(id)) {
            // Ids already seen are not queued again, which ends a parent loop: with 1 under 2 and
            // 2 under 1, the height from 1 is 1.
            if (seen.insert(nodes[child].id).second) queue.emplace_back(nodes[child].id, level + 1);
        }
    }
    return height;
}

void assign_subtree_depth(std::vector<OutlineNode>& nodes, const NodeIndex& index, std::int64_t node_id,
                          std::int64_t depth) {
    std::deque<std::pair<std::int64_t, std::int64_t>> queue{{node_id, depth}};
    IdSet seen{node_id};
    while (!queue.empty()) {
        const auto [id, level] = queue.front();
        queue.pop_front();
        // Writing levels during the walk is fine because the index depends on ids and parent ids
        // alone.
        if (const auto at = index.position(id)) nodes[*at].level = level;
        for (const auto child : index.children(id)) {
            if (seen.insert(nodes[child].id).second) queue.emplace_back(nodes[child].id, level + 1);
        }
    }
}

std::vector<std::int64_t> collect_child_nodes(const std::vector<OutlineNode>& nodes, const NodeIndex& index,
                                              std::int64_t node_id) {
    std::vector<std::int64_t> out;
    // No seen set is used here, so a node that is its own parent is listed as its own child.
    for (const auto child : index.children(node_id)) out.push_back(nodes[child].id);
    return out;
}

void remove_nodes_by_id(std::vector<OutlineNode>& nodes, const IdSet& ids) {
    // Descendants outside the set stay and keep their parent id; to drop a whole subtree, pass all
    // ids from collect_subtree_ids.
    std::erase_if(nodes, [&](const OutlineNode& node) { return ids.contains(node.id); });
}

}  // namespace qorva::outline
