// The nested form of an outline, built from its flat node list in sibling
// order, and what is read off it: title paths, subtrees and proposals.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "services/outline/tree/node_rules.hpp"
#include "services/outline/tree/proposal.hpp"

namespace qorva::outline {

// The outline has three levels below the home node; only a hand-edited file
// can nest deeper. The tree stops there, so neither building nor answering
// it (nor the JSON reader of a client, limited to 128 nesting levels) can
// run out of stack.
inline constexpr std::size_t kMaxTreeDepth = 32;

struct OutlineTreeNode {
    OutlineNode node;                       // document_kind normalised
    std::vector<std::int64_t> source_refs;  // parsed from node.source_refs
    std::vector<OutlineTreeNode> children;  // sibling order
};

// Roots are nodes without a parent or whose parent is not in the list.
// Nodes no root reaches (a parent loop) and nodes more than kMaxTreeDepth
// levels down are left out.
std::vector<OutlineTreeNode> build_outline_tree(const std::vector<OutlineNode>& nodes);

// Pre-order copies of every node, each with its subtree.
std::vector<OutlineTreeNode> flatten_outline_tree(const std::vector<OutlineTreeNode>& roots);
// First node with the id in pre-order.
const OutlineTreeNode* find_tree_node(const std::vector<OutlineTreeNode>& roots, std::int64_t id);
// Titles from a root down to the node, both included.
std::optional<std::vector<std::string>> collect_title_path(const std::vector<OutlineTreeNode>& roots,
                                                           std::int64_t id);
// The title path joined with " / ".
std::optional<std::string> scope_path_text(const std::vector<OutlineNode>& nodes, std::int64_t id);

OutlineProposalNode tree_node_to_proposal(const OutlineTreeNode& node);
std::vector<OutlineProposalNode> outline_to_proposals(const std::vector<OutlineNode>& nodes);

// A JSON array of integers, or the empty list for anything else.
std::vector<std::int64_t> parse_source_refs(std::string_view text);
// Compact JSON array: "[]", "[1,2]".
std::string source_refs_json(const std::vector<std::int64_t>& refs);

}  // namespace qorva::outline
