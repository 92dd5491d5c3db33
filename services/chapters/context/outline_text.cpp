#include "services/chapters/context/outline_text.hpp"

#include <algorithm>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "core/text.hpp"

namespace qorva::chapters {
namespace {

using docs_store::OutlineNode;

constexpr std::size_t kMaxLines = 400;
constexpr std::size_t kMaxChars = 16000;

bool is_shown(const OutlineNode& node) { return !node.excluded && node.change_kind != "removed"; }

std::string_view label_of(const OutlineNode& node) {
    if (node.kind == "home") return "首页";
    if (node.level < 2) return "模块";
    if (node.level == 2) return "功能";
    return "场景";
}

struct Tree {
    std::vector<const OutlineNode*> top;
    std::unordered_map<std::int64_t, std::vector<const OutlineNode*>> children;

    const std::vector<const OutlineNode*>* children_of(std::int64_t id) const {
        const auto found = children.find(id);
        return found == children.end() ? nullptr : &found->second;
    }
};

Tree build_tree(const std::vector<OutlineNode>& nodes) {
    Tree tree;
    for (const auto& node : nodes) {
        if (!is_shown(node)) continue;
        (node.parent_id ? tree.children[*node.parent_id] : tree.top).push_back(&node);
    }
    const auto by_position = [](const OutlineNode* a, const OutlineNode* b) {
        return a->order != b->order ? a->order < b->order : a->id < b->id;
    };
    std::stable_sort(tree.top.begin(), tree.top.end(), by_position);
    for (auto& [id, list] : tree.children) std::stable_sort(list.begin(), list.end(), by_position);
    return tree;
}

struct Renderer {
    const Tree& tree;
    std::int64_t current_id;
    std::vector<std::string> lines;
    // A hand-edited outline may hold a parent cycle: each node is written once.
    std::unordered_set<std::int64_t> written;

    // Stops one line past the limit: that is enough to know the rest is cut,
    // and it bounds the recursion depth on a very deep chain.
    void render(const std::vector<const OutlineNode*>& list, std::size_t depth) {
        for (const OutlineNode* node : list) {
            if (lines.size() > kMaxLines) return;
            if (!written.insert(node->id).second) continue;
            std::string line(depth * 2, ' ');
            line += "- [";
            line += label_of(*node);
            line += "] ";
            line += node->title;
            if (node->id == current_id) line += "  ← 当前章节";
            lines.push_back(std::move(line));
            if (const auto* children = tree.children_of(node->id)) render(*children, depth + 1);
        }
    }
};

}  // namespace

std::vector<std::int64_t> collect_outline_roots(const std::vector<OutlineNode>& nodes) {
    std::vector<std::int64_t> roots;
    for (const auto& node : nodes) {
        if (node.kind == "root" && is_shown(node)) roots.push_back(node.id);
    }
    return roots;
}

std::string render_context_outline(const std::vector<OutlineNode>& nodes, std::int64_t current_node_id) {
    const Tree tree = build_tree(nodes);
    Renderer renderer{tree, current_node_id, {}, {}};
    const auto roots = collect_outline_roots(nodes);
    if (roots.empty()) {
        renderer.render(tree.top, 0);
    } else {
        for (const auto root : roots) {
            // The starting node's own line is not written.
            renderer.written.insert(root);
            if (const auto* children = tree.children_of(root)) renderer.render(*children, 0);
        }
    }
    auto& lines = renderer.lines;
    if (lines.empty()) return "(目录为空)";
    if (lines.size() > kMaxLines) {
        lines.resize(kMaxLines);
        lines.emplace_back("- …（目录其余节点已省略）");
    }
    std::string text;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i > 0) text += '\n';
        text += lines[i];
    }
    if (text::scalar_count(text) > kMaxChars) {
        text = std::string(text::scalar_prefix(text, kMaxChars));
        text += "\n- …（目录较长，剩余部分已省略）";
    }
    return text;
}

}  // namespace qorva::chapters
