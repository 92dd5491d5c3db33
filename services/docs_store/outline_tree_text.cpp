/*
 * Turns a flat node list into indented text by following parent links down from a starting parent,
 * one recursion per level, with the lines appended to a single string the caller owns. Each level
 * scans the whole list again, so nodes may arrive in any order.
 */
#include "services/docs_store/outline_tree_text.hpp"

#include <algorithm>
#include <tuple>

namespace qorva::docs_store {

std::string normalize_node_level(std::string_view kind, std::int64_t depth) {
    if (kind == "section" || kind.empty()) return depth == 2 ? "feature" : "scenario";
    return std::string(kind);
}

void render_outline_tree_lines(const std::vector<OutlineNode>& nodes, std::optional<std::int64_t> parent,
                               std::size_t depth, bool mark_current, std::int64_t current,
                               const std::unordered_set<std::int64_t>& excluded, std::string& out) {
    // A parent chain that loops would otherwise recurse without end.
    if (depth > 64) return;
    std::vector<const OutlineNode*> children;
    for (const auto& node : nodes) {
        if (node.parent_id == parent && !excluded.count(node.id)) children.push_back(&node);
    }
    std::stable_sort(children.begin(), children.end(), [](const OutlineNode* a, const OutlineNode* b) {
        return std::tie(a->order, a->id) < std::tie(b->order, b->id);
    });
    for (const OutlineNode* child : children) {
        for (std::size_t i = 0; i < depth; ++i) out += "  ";
        out += (mark_current && child->id == current) ? "*" : "-";
        // The indentation comes from the recursion depth but the level name from the stored level:
        // a "section" node with level 2 prints as "feature" even when the walk starts at its
        // parent and depth is 0.
        out += " " + std::to_string(child->id) + " " + child->title + " (" +
               normalize_node_level(child->kind, child->level) + ")\n";
        render_outline_tree_lines(nodes, child->id, depth + 1, mark_current, current, excluded, out);
    }
}

}  // namespace qorva::docs_store
