// One id index and one parent→children index over a document's node list,
// and the subtree walks built on them. Every walk is iterative and remembers
// the nodes it has seen, so a parent loop or a very deep chain in a
// hand-edited file still gives an answer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "services/docs_store/outline.hpp"

namespace qorva::outline {

using IdSet = std::unordered_set<std::int64_t>;

// Positions into the node list it was built from; rebuild after nodes are
// added or removed (changing fields of nodes keeps it valid).
class NodeIndex {
public:
    explicit NodeIndex(const std::vector<docs_store::OutlineNode>& nodes);

    // The position of the first node with this id.
    std::optional<std::size_t> position(std::int64_t id) const;
    // The nodes whose stored parent id is exactly `parent` (none: the nodes
    // without parent), in list order.
    const std::vector<std::size_t>& children(std::optional<std::int64_t> parent) const;

private:
    std::unordered_map<std::int64_t, std::size_t> by_id_;
    std::unordered_map<std::int64_t, std::vector<std::size_t>> by_parent_;
    std::vector<std::size_t> top_level_;
    std::vector<std::size_t> none_;
};

// The id itself first, then its descendants level by level, children in
// list order.
std::vector<std::int64_t> collect_subtree_ids(const std::vector<docs_store::OutlineNode>& nodes,
                                              const NodeIndex& index, std::int64_t node_id);
// Levels below the node: 0 without children.
std::int64_t subtree_height(const std::vector<docs_store::OutlineNode>& nodes, const NodeIndex& index,
                            std::int64_t node_id);
// The node gets `depth`, each descendant its parent's depth + 1.
void assign_subtree_depth(std::vector<docs_store::OutlineNode>& nodes, const NodeIndex& index, std::int64_t node_id,
                          std::int64_t depth);
// Ids of the nodes whose parent id is `node_id`, in list order.
std::vector<std::int64_t> collect_child_nodes(const std::vector<docs_store::OutlineNode>& nodes,
                                              const NodeIndex& index, std::int64_t node_id);
// Removes every node whose id is in the set; the others keep their order.
void remove_nodes_by_id(std::vector<docs_store::OutlineNode>& nodes, const IdSet& ids);

}  // namespace qorva::outline
