/*
 * Defines one comparison for siblings and uses it both to sort id lists and to renumber nodes in
 * place. The id sorts go through a NodeIndex that must match the node list, while the two
 * functions that take a parent id scan the list directly and need no index. Renumbering changes
 * the order field alone, so an existing index stays usable afterwards.
 */
#include "services/outline/tree/sibling_order.hpp"

#include <algorithm>
#include <tuple>

#include "core/error.hpp"
#include "services/outline/tree/node_rules.hpp"

namespace qorva::outline {
namespace {

const OutlineNode& node_of(std::int64_t id, const std::vector<OutlineNode>& nodes, const NodeIndex& index) {
    const auto at = index.position(id);
    if (!at) throw internal_error_from("sibling id " + std::to_string(id) + " is not a node of the document");
    return nodes[*at];
}

template <class Before>
void sort_ids(std::vector<std::int64_t>& ids, const std::vector<OutlineNode>& nodes, const NodeIndex& index,
              Before before) {
    // An unknown id throws here, before anything has moved. The comparison below dereferences the
    // position unchecked, and with a single id it might not run at all.
    for (const auto id : ids) node_of(id, nodes, index);  // every id must be a node before sorting
    std::stable_sort(ids.begin(), ids.end(), [&](std::int64_t a, std::int64_t b) {
        return before(nodes[*index.position(a)], nodes[*index.position(b)]);
    });
}

}  // namespace

bool sibling_before(const OutlineNode& a, const OutlineNode& b) {
    const bool a_home = is_home_node(a);
    const bool b_home = is_home_node(b);
    // If both or neither are home nodes, order and then id decide, so the comparison stays
    // consistent even with two home nodes.
    if (a_home != b_home) return a_home;
    return std::tie(a.order, a.id) < std::tie(b.order, b.id);
}

void sort_siblings_home_first(std::vector<std::int64_t>& ids, const std::vector<OutlineNode>& nodes,
                              const NodeIndex& index) {
    sort_ids(ids, nodes, index, sibling_before);
}

void sort_siblings_by_order(std::vector<std::int64_t>& ids, const std::vector<OutlineNode>& nodes,
                            const NodeIndex& index) {
    sort_ids(ids, nodes, index,
             [](const OutlineNode& a, const OutlineNode& b) { return std::tie(a.order, a.id) < std::tie(b.order, b.id); });
}

std::int64_t next_sibling_sort_order(const std::vector<OutlineNode>& nodes, std::optional<std::int64_t> parent_id) {
    std::optional<std::int64_t> largest;
    for (const auto& node : nodes) {
        // Comparing the optionals makes an empty parent_id match just the nodes without a parent.
        if (node.parent_id == parent_id && (!largest || node.order > *largest)) largest = node.order;
    }
    // Orders 0 and 4 give 5, so gaps are not filled; a largest order of -3 gives -2.
    return largest ? saturating_next(*largest) : 0;
}

void normalize_sibling_order(std::vector<OutlineNode>& nodes, std::optional<std::int64_t> parent_id,
                             const IdSet& skip) {
    std::vector<OutlineNode*> group;
    for (auto& node : nodes) {
        // The pointers refer into nodes, which must not grow or shrink until the numbers are
        // written.
        if (node.parent_id == parent_id && !skip.contains(node.id)) group.push_back(&node);
    }
    std::stable_sort(group.begin(), group.end(),
                     [](const OutlineNode* a, const OutlineNode* b) { return sibling_before(*a, *b); });
    // Orders 2, 5 and 9 become 0, 1 and 2. Skipped nodes keep their old number, which may now
    // equal a new one.
    for (std::size_t i = 0; i < group.size(); ++i) group[i]->order = static_cast<std::int64_t>(i);
}

}  // namespace qorva::outline
