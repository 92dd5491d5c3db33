// The one order of the children of a parent (and of the top level): the
// home node first, then ascending sortOrder, then ascending id; and the
// renumbering that keeps sortOrder 0, 1, 2 … after nodes leave a parent.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "services/outline/tree/node_tree.hpp"

namespace qorva::outline {

// Sibling order of two nodes.
bool sibling_before(const docs_store::OutlineNode& a, const docs_store::OutlineNode& b);

// Sorts ids of nodes of the document in sibling order, or (without the
// home-node rule) in target-child order. An id that names no node is a
// broken precondition of the caller: the internal error.
void sort_siblings_home_first(std::vector<std::int64_t>& ids, const std::vector<docs_store::OutlineNode>& nodes,
                              const NodeIndex& index);
void sort_siblings_by_order(std::vector<std::int64_t>& ids, const std::vector<docs_store::OutlineNode>& nodes,
                            const NodeIndex& index);

// One more than the largest sortOrder among the nodes with exactly this
// parent (none: the top level, home node included), 0 without any.
std::int64_t next_sibling_sort_order(const std::vector<docs_store::OutlineNode>& nodes,
                                     std::optional<std::int64_t> parent_id);

// Gives the nodes with exactly this parent that are not in `skip` the
// sortOrder 0, 1, 2 … in sibling order; nothing else changes.
void normalize_sibling_order(std::vector<docs_store::OutlineNode>& nodes, std::optional<std::int64_t> parent_id,
                             const IdSet& skip);

}  // namespace qorva::outline
