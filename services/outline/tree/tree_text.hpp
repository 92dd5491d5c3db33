// The outline as indented text for the agent prompts: the existing outline
// before a generation, and the subtree of a scope node before an adjustment.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "services/outline/tree/tree_view.hpp"

namespace qorva::outline {

// Appends "\n", two spaces per level, "- [id] L<depth> title" and, for a
// non-blank summary, " — " and its words joined by single spaces, for the
// node and its subtree. The home node and nodes marked "removed" are left
// out with everything below them. Returns the number of lines written.
std::size_t render_existing_tree_lines(const OutlineTreeNode& node, std::size_t level, std::string& out);

// The listing of the existing outline, or the fixed texts for no outline
// and for an outline without a listed node.
std::string render_existing_outline_tree(const std::optional<std::vector<OutlineNode>>& nodes);

// The scope lead-in, the scope's title path and its subtree; 404
// "outline.nodeNotFound" when no listed node has the id. Throws ApiError.
std::string render_scope_outline_text(const std::vector<OutlineNode>& nodes, std::int64_t scope_id);

}  // namespace qorva::outline
