/*
 * Gathers text from a node's subtree into two bounded strings, one with chapter bodies and one
 * with a line per node. The outline is first turned into a sorted map from parent to children.
 * Both strings are then filled from the same list: the direct children if at least one of them has
 * a body, otherwise the descendants of any depth, level by level. Bodies are read from disk once
 * per node and kept in a map that both passes use. Lengths are counted with the text helpers and
 * not in bytes, so multi-byte text gets the same allowance.
 */
#include "services/authoring/child_context.hpp"

#include <algorithm>
#include <deque>
#include <map>
#include <set>
#include <unordered_map>
#include <vector>

#include "services/docs_store/chapters.hpp"
#include "services/docs_store/outline.hpp"
#include "core/text.hpp"

namespace qorva::authoring {
namespace {

// The body limit applies to one chapter, the two budgets to a whole string with its opening line
// and headings. A cut-off notice is added on top of the budget, so a result can run slightly past
// it.
constexpr std::size_t kBodyChars = 4'000;
constexpr std::size_t kContentBudget = 24'000;
constexpr std::size_t kIndexLines = 200;
constexpr std::size_t kIndexBudget = 16'000;

using Node = docs_store::OutlineNode;

// A missing file, a record without markdown and a body of nothing but white space all count as no
// body, so callers test only the optional. The text comes back untrimmed.
std::optional<std::string> read_child_chapter_body(const docs_store::ProjectDocsPaths& paths, std::int64_t node_id) {
    const auto chapter = docs_store::read_chapter_file(paths, node_id);
    if (!chapter || !chapter->markdown || trim_white_space(*chapter->markdown).empty()) return std::nullopt;
    return chapter->markdown;
}

// The prefix is dropped together with a blank summary. Collapsing keeps the summary on one line,
// which the index relies on for its one line per node.
std::string summary_part(const Node& node, std::string_view prefix) {
    if (!node.summary || trim_white_space(*node.summary).empty()) return {};
    return std::string(prefix) + collapse_whitespace(*node.summary);
}

}  // namespace

std::string collapse_whitespace(std::string_view text) {
    std::string out;
    bool pending_space = false;
    std::size_t at = 0;
    while (at < text.size()) {
        if (const std::size_t length = white_space_length_at(text, at)) {
            // White space only sets a flag; the space is written when the next other character
            // arrives. Leading and trailing runs therefore vanish: "  a \n b " becomes "a b".
            pending_space = !out.empty();
            at += length;
            continue;
        }
        if (pending_space) out.push_back(' ');
        pending_space = false;
        out.push_back(text[at]);
        ++at;
    }
    return out;
}

std::optional<ChildNodeContext> build_child_node_context(const docs_store::ProjectDocsPaths& paths,
                                                         const docs_store::OutlineDocument& outline,
                                                         std::int64_t node_id) {
    // Removed and excluded nodes are never listed, so they hide their subtree.
    std::unordered_map<std::int64_t, std::vector<const Node*>> children;
    for (const auto& node : outline.nodes) {
        if (!node.parent_id || node.change_kind == "removed" || node.excluded) continue;
        children[*node.parent_id].push_back(&node);
    }
    for (auto& [parent, list] : children) {
        // Equal order values fall back to the id, so the same outline gives the same listing, and
        // the same cut, each time.
        std::stable_sort(list.begin(), list.end(), [](const Node* a, const Node* b) {
            return a->order != b->order ? a->order < b->order : a->id < b->id;
        });
    }
    const auto direct = children.find(node_id);
    if (direct == children.end() || direct->second.empty()) return std::nullopt;

    std::unordered_map<std::int64_t, std::optional<std::string>> bodies;
    bool any_direct_body = false;
    // Reading goes on after the first body is found, because the index reports hasContent for each
    // child.
    for (const Node* child : direct->second) {
        auto body = read_child_chapter_body(paths, child->id);
        any_direct_body = any_direct_body || body.has_value();
        bodies[child->id] = std::move(body);
    }

    std::vector<const Node*> listed;
    std::string header;
    if (any_direct_body) {
        listed = direct->second;
        header = "以下内容来自当前节点的直接子节点。";
    } else {
        header = "直接子节点没有正文，以下内容来自更深层后代节点。";
        std::set<std::int64_t> seen;
        // Breadth first, so the nodes nearest to the current one use the budgets before deeper
        // ones.
        std::deque<const Node*> queue(direct->second.begin(), direct->second.end());
        while (!queue.empty()) {
            const Node* node = queue.front();
            queue.pop_front();
            // A node already seen is not expanded again; without this a loop in the parent ids
            // would never end.
            if (!seen.insert(node->id).second) continue;
            listed.push_back(node);
            if (const auto below = children.find(node->id); below != children.end()) {
                queue.insert(queue.end(), below->second.begin(), below->second.end());
            }
        }
        for (const Node* node : listed) {
            // Direct children are in the map already, with an empty value, and need no second
            // read.
            if (!bodies.contains(node->id)) bodies[node->id] = read_child_chapter_body(paths, node->id);
        }
    }

    std::string content = header + "\n\n";
    std::size_t content_chars = text::scalar_count(content);
    for (const Node* node : listed) {
        const auto& body = bodies[node->id];
        if (!body) continue;
        const std::string body_part(text::scalar_prefix(trim_white_space(*body), kBodyChars));
        const std::string block = "### " + node->title + "（nodeId=" + std::to_string(node->id) +
                                  ", depth=" + std::to_string(node->level) + "）" + summary_part(*node, "\n摘要：") +
                                  "\n\n" + body_part + "\n\n";
        // Reached when the earlier blocks filled the budget exactly; an oversized block ends the
        // loop below.
        if (content_chars >= kContentBudget) {
            content += "…（其余子节点内容已截断）";
            break;
        }
        // With 23,500 characters used the room is 500, so a block of 4,100 is cut to its first 500
        // and the loop stops.
        const std::size_t room = kContentBudget - content_chars;
        const std::size_t block_chars = text::scalar_count(block);
        if (block_chars > room) {
            content += std::string(text::scalar_prefix(block, room)) + "…（子节点内容已截断）";
            break;
        }
        content += block;
        content_chars += block_chars;
    }

    std::string index = "以下节点均属于当前节点的子树，只允许读取，不得修改：\n\n";
    std::size_t index_chars = text::scalar_count(index);
    std::size_t lines = 0;
    for (const Node* node : listed) {
        if (lines == kIndexLines) {
            index += "\n…（子节点索引已达到数量上限）";
            break;
        }
        const std::string line = "- " + node->title + " | nodeId=" + std::to_string(node->id) + " | kind=" +
                                 node->kind + " | depth=" + std::to_string(node->level) +
                                 " | hasContent=" + (bodies[node->id] ? "true" : "false") +
                                 " | path=qorva-docs/chapters/" + std::to_string(node->id) + ".md" +
                                 summary_part(*node, " | summary=") + "\n";
        // The opening line is counted too. The comparison keeps the unsigned subtraction from
        // wrapping round to a huge room.
        const std::size_t room = index_chars > kIndexBudget ? 0 : kIndexBudget - index_chars;
        const std::size_t line_chars = text::scalar_count(line);
        if (line_chars > room) {
            index += "\n…（子节点索引已达到长度上限）";
            break;
        }
        index += line;
        index_chars += line_chars;
        ++lines;
    }
    return ChildNodeContext{std::move(content), std::move(index)};
}

}  // namespace qorva::authoring
