/*
 * Turns a flat node list into the indented listing used in a prompt, for the whole outline or for
 * one scope node. Both entry points nest the list with build_outline_tree and share
 * render_existing_tree_lines, which appends to the caller's string. For the whole outline, the
 * number of lines written decides between the listing and a fixed sentence.
 */
#include "services/outline/tree/tree_text.hpp"

#include <cstdint>

#include "core/error.hpp"
#include "core/text.hpp"

namespace qorva::outline {
namespace {

constexpr std::string_view kExistingHeader =
    "现有大纲目录树（仅含 id、标题、层级、摘要；缩进表示层级）：\n- 格式：`[id] L层级 标题 — 摘要`";
constexpr std::string_view kNoExistingOutline = "无（首次生成，没有已有大纲）";
constexpr std::string_view kNoListedLine = "无（现有大纲没有需要保留的模块）";
constexpr std::string_view kScopeLeadIn = "本次只调整以下范围节点及其下级，范围外的目录不会被替换。\n范围路径：";
constexpr std::string_view kScopeHeader =
    "\n\n范围内现有目录树（仅含 id、标题、层级、摘要；缩进表示层级）：\n- 格式：`[id] L层级 标题 — 摘要`";

// A title is folded onto one line: a line break in it cannot start a
// section of its own in the prompt.
std::string one_line(std::string_view title) { return text::squash_whitespace_truncated(title, SIZE_MAX).value_or(""); }

// The line break goes in front, so the listing ends without one. The indent follows the walk,
// while the number after L is the stored level: a scope node with id 7 and level 2 gives "\n- [7]
// L2 title" with no indent.
void append_line(const OutlineNode& node, std::size_t level, std::string& out) {
    out += '\n';
    out.append(level * 2, ' ');
    out += "- [" + std::to_string(node.id) + "] L" + std::to_string(node.level) + " " + one_line(node.title);
    if (node.summary) {
        if (const auto words = text::squash_whitespace_truncated(*node.summary, SIZE_MAX)) out += " — " + *words;
    }
}

}  // namespace

std::size_t render_existing_tree_lines(const OutlineTreeNode& node, std::size_t level, std::string& out) {
    std::size_t written = 0;
    std::vector<std::pair<const OutlineTreeNode*, std::size_t>> stack{{&node, level}};
    while (!stack.empty()) {
        // Copied rather than referenced, since the pop destroys the entry.
        const auto [current, current_level] = stack.back();
        stack.pop_back();
        // Skipping before the children are pushed is what drops the subtree too.
        if (is_home_node(current->node) || current->node.change_kind == "removed") continue;
        append_line(current->node, current_level, out);
        ++written;
        // Pushed last to first, so that the first sibling is popped and written first.
        for (auto it = current->children.rbegin(); it != current->children.rend(); ++it) {
            stack.emplace_back(&*it, current_level + 1);
        }
    }
    return written;
}

std::string render_existing_outline_tree(const std::optional<std::vector<OutlineNode>>& nodes) {
    if (!nodes) return std::string(kNoExistingOutline);
    std::string out(kExistingHeader);
    std::size_t written = 0;
    for (const auto& root : build_outline_tree(*nodes)) written += render_existing_tree_lines(root, 0, out);
    // An empty list ends here too; only a missing list gives kNoExistingOutline.
    return written == 0 ? std::string(kNoListedLine) : out;
}

std::string render_scope_outline_text(const std::vector<OutlineNode>& nodes, std::int64_t scope_id) {
    const auto tree = build_outline_tree(nodes);
    const auto path = collect_title_path(tree, scope_id);
    // Points into `tree`, which must stay alive and unchanged until the subtree is rendered.
    const auto* scope = find_tree_node(tree, scope_id);
    if (!path || scope == nullptr) throw not_found("outline.nodeNotFound");
    std::string path_text;
    for (const auto& title : *path) {
        if (!path_text.empty()) path_text += " / ";
        path_text += one_line(title);
    }
    std::string out(kScopeLeadIn);
    out += path_text;
    out += kScopeHeader;
    render_existing_tree_lines(*scope, 0, out);
    return out;
}

}  // namespace qorva::outline
