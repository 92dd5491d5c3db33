/*
 * Nests a flat node list by parent id and serves lookups and conversions on the nested form.
 * build_outline_tree sorts the roots and each sibling group, then copies the nodes downward, so
 * the result holds no pointer into the input. Flattening and lookup by id walk it with an explicit
 * stack; the path search and the conversion to proposals recurse, which is bounded because the
 * builder limits the depth.
 */
#include "services/outline/tree/tree_view.hpp"

#include <algorithm>
#include <unordered_map>

#include "config/config.hpp"
#include "core/json.hpp"
#include "services/outline/tree/node_tree.hpp"
#include "services/outline/tree/sibling_order.hpp"

namespace qorva::outline {
namespace {

using Groups = std::unordered_map<std::int64_t, std::vector<const OutlineNode*>>;

// Several home nodes (never written by this system) order by id among themselves.
bool tree_before(const OutlineNode* a, const OutlineNode* b) {
    if (is_home_node(*a) && is_home_node(*b)) return a->id < b->id;
    return sibling_before(*a, *b);
}

// The raw source_refs text stays in out.node beside the parsed list. Text that does not parse
// gives an empty list, so one bad node does not stop the whole tree.
OutlineTreeNode tree_node_of(const OutlineNode& node) {
    OutlineTreeNode out;
    out.node = node;
    out.node.document_kind = normalize_document_kind(node.document_kind);
    out.source_refs = parse_source_refs(node.source_refs);
    return out;
}

// Depth-guarded: at most kMaxTreeDepth frames.
void build_children(OutlineTreeNode& parent, const Groups& groups, IdSet& built, std::size_t depth) {
    // Roots are built with depth 1, so a node on level 32 is still listed but gets no children.
    if (depth >= kMaxTreeDepth) return;
    const auto group = groups.find(parent.node.id);
    if (group == groups.end()) return;
    for (const auto* child : group->second) {
        // The reference holds during the recursion, which adds only below built_child; the next
        // emplace_back on this vector may move the element.
        auto& built_child = parent.children.emplace_back(tree_node_of(*child));
        // The node is listed before this test, so a second entry with an id already built still
        // appears, but without children. That also ends a loop made by duplicate ids.
        if (built.insert(child->id).second) build_children(built_child, groups, built, depth + 1);
    }
}

// On success `path` holds the titles down to the node; on failure it is back to what it was on
// entry. This lets siblings and roots share one vector.
bool find_path(const OutlineTreeNode& node, std::int64_t id, std::vector<std::string>& path) {
    path.push_back(node.node.title);
    if (node.node.id == id) return true;
    for (const auto& child : node.children) {
        if (find_path(child, id, path)) return true;
    }
    path.pop_back();
    return false;
}

}  // namespace

std::vector<OutlineTreeNode> build_outline_tree(const std::vector<OutlineNode>& nodes) {
    IdSet ids;
    for (const auto& node : nodes) ids.insert(node.id);
    std::vector<const OutlineNode*> roots;
    Groups groups;
    for (const auto& node : nodes) {
        // A parent id missing from the list makes the node a root, so a partial list still shows
        // it. A node naming itself as parent lands in its own group, which no root leads to.
        if (node.parent_id && ids.contains(*node.parent_id)) groups[*node.parent_id].push_back(&node);
        else roots.push_back(&node);
    }
    // Stable, so nodes that compare equal keep their order from the list.
    std::stable_sort(roots.begin(), roots.end(), tree_before);
    for (auto& [parent, group] : groups) std::stable_sort(group.begin(), group.end(), tree_before);

    std::vector<OutlineTreeNode> out;
    IdSet built;
    for (const auto* root : roots) {
        auto& node = out.emplace_back(tree_node_of(*root));
        if (built.insert(root->id).second) build_children(node, groups, built, 1);
    }
    return out;
}

// A node is copied again inside each of its ancestors: a chain of three nodes gives three entries
// holding 3 + 2 + 1 = 6 nodes.
std::vector<OutlineTreeNode> flatten_outline_tree(const std::vector<OutlineTreeNode>& roots) {
    std::vector<OutlineTreeNode> out;
    std::vector<const OutlineTreeNode*> stack;
    for (auto it = roots.rbegin(); it != roots.rend(); ++it) stack.push_back(&*it);
    while (!stack.empty()) {
        const auto* node = stack.back();
        stack.pop_back();
        out.push_back(*node);
        for (auto it = node->children.rbegin(); it != node->children.rend(); ++it) stack.push_back(&*it);
    }
    return out;
}

// The result points into `roots` and is valid only while that vector is left unchanged; null when
// the id is not there.
const OutlineTreeNode* find_tree_node(const std::vector<OutlineTreeNode>& roots, std::int64_t id) {
    std::vector<const OutlineTreeNode*> stack;
    for (auto it = roots.rbegin(); it != roots.rend(); ++it) stack.push_back(&*it);
    while (!stack.empty()) {
        const auto* node = stack.back();
        stack.pop_back();
        if (node->node.id == id) return node;
        for (auto it = node->children.rbegin(); it != node->children.rend(); ++it) stack.push_back(&*it);
    }
    return nullptr;
}

std::optional<std::vector<std::string>> collect_title_path(const std::vector<OutlineTreeNode>& roots,
                                                           std::int64_t id) {
    std::vector<std::string> path;
    for (const auto& root : roots) {
        if (find_path(root, id, path)) return path;
    }
    return std::nullopt;
}

// Titles are joined as stored, whereas render_scope_outline_text folds each one onto a single
// line.
std::optional<std::string> scope_path_text(const std::vector<OutlineNode>& nodes, std::int64_t id) {
    const auto path = collect_title_path(build_outline_tree(nodes), id);
    if (!path) return std::nullopt;
    std::string out;
    for (const auto& title : *path) {
        if (!out.empty()) out += " / ";
        out += title;
    }
    return out;
}

OutlineProposalNode tree_node_to_proposal(const OutlineTreeNode& node) {
    OutlineProposalNode out;
    // Carrying the stored id lets ClaimState::claim match the proposal to its node without
    // comparing keys.
    out.existing_id = node.node.id;
    out.kind = node.node.kind;
    out.title = node.node.title;
    out.summary = node.node.summary;
    // The tree's kind is already normalised, and blank reads as "user" there too.
    out.document_kind = node.node.document_kind;
    out.source_refs = node.source_refs;
    out.children.reserve(node.children.size());
    for (const auto& child : node.children) out.children.push_back(tree_node_to_proposal(child));
    return out;
}

std::vector<OutlineProposalNode> outline_to_proposals(const std::vector<OutlineNode>& nodes) {
    std::vector<OutlineProposalNode> out;
    for (const auto& root : build_outline_tree(nodes)) out.push_back(tree_node_to_proposal(root));
    return out;
}

std::vector<std::int64_t> parse_source_refs(std::string_view text) {
    try {
        return json_array_as<std::int64_t>(parse_json_strict(text), "sourceRefs");
    } catch (const std::exception&) {
        return {};
    }
}

// A failure while writing gives the text of an empty list, which parse_source_refs can read back.
std::string source_refs_json(const std::vector<std::int64_t>& refs) {
    try {
        return to_json_text(Json(refs));
    } catch (const std::exception&) {
        return "[]";
    }
}

}  // namespace qorva::outline
