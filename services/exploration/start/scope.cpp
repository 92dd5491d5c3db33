/*
 * Works out which outline nodes an exploration covers, which ones below its start are forbidden,
 * and what text describes them. The outline is a flat list linked by parent ids, so most functions
 * here first walk it with collect_descendants or find_node and then filter by level or exclusion.
 * Nothing is cached: each call scans the list again. Returned node pointers refer into the
 * caller's list and are valid only while that list stays unchanged.
 */
#include "services/exploration/start/scope.hpp"

#include <algorithm>
#include <tuple>
#include <unordered_map>

#include "services/docs_store/chapters.hpp"
#include "services/exploration/ir/text_rules.hpp"

namespace qorva::exploration {
namespace {

using Node = docs_store::OutlineNode;

const Node* find_node(const OutlineNodes& nodes, std::int64_t id) {
    for (const auto& node : nodes) {
        if (node.id == id) return &node;
    }
    return nullptr;
}

std::string level_of(const Node& node) { return normalize_node_level(node.kind, node.level); }

// Adds each child directly before its own children, with siblings in list order. The seen set
// stops the recursion when parent ids form a loop and keeps a repeated id from being added twice.
void descend(const OutlineNodes& nodes, std::int64_t id, std::vector<const Node*>& out, std::unordered_set<std::int64_t>& seen) {
    for (const auto& node : nodes) {
        if (node.parent_id == id && seen.insert(node.id).second) {
            out.push_back(&node);
            descend(nodes, node.id, out, seen);
        }
    }
}

}  // namespace

std::vector<const Node*> collect_descendants(const OutlineNodes& nodes, std::int64_t id) {
    std::vector<const Node*> out;
    // The start id counts as seen from the outset, so a node is never its own descendant, even in
    // a loop.
    std::unordered_set<std::int64_t> seen{id};
    descend(nodes, id, out, seen);
    return out;
}

// Picks the finest level available and falls back to the start node. A feature 5 with scenarios 6
// and 7 yields 6 and 7; without scenarios it yields 5 itself.
std::vector<ScopeNode> collect_scope_nodes(const OutlineNodes& nodes, const Node& start, const ExcludedIds& excluded) {
    const std::string level = level_of(start);
    std::vector<std::int64_t> candidates;
    auto of_level = [&](std::string_view wanted) {
        std::vector<std::int64_t> ids;
        for (const Node* node : collect_descendants(nodes, start.id)) {
            if (level_of(*node) == wanted) ids.push_back(node->id);
        }
        return ids;
    };
    if (level == "home" || level == "scenario") {
        candidates = {start.id};
    } else if (level == "feature") {
        candidates = of_level("scenario");
        if (candidates.empty()) candidates = {start.id};
    } else {
        // For broader levels, a single scenario anywhere below is enough to leave features out of
        // the candidates; they count only when there is no scenario at all.
        candidates = of_level("scenario");
        if (candidates.empty()) candidates = of_level("feature");
        if (candidates.empty()) candidates = {start.id};
    }
    std::vector<ScopeNode> out;
    for (const auto id : candidates) {
        // Exclusion comes after the fallbacks. If scenarios 6 and 7 are both excluded, the result
        // is empty and does not fall back to feature 5. An excluded start node is dropped in the
        // same way.
        if (excluded.count(id)) continue;
        if (const Node* node = find_node(nodes, id)) out.push_back({node->title, node->document_kind, node->id});
    }
    return out;
}

std::vector<ForbiddenTarget> list_excluded_descendants(const OutlineNodes& nodes, const Node& start, const ExcludedIds& excluded) {
    std::vector<const Node*> chosen;
    for (const Node* node : collect_descendants(nodes, start.id)) {
        if (excluded.count(node->id)) chosen.push_back(node);
    }
    std::stable_sort(chosen.begin(), chosen.end(), [](const Node* a, const Node* b) {
        // The id comes last as a tie-breaker, so nodes with equal level and order still get a
        // fixed sequence.
        return std::tie(a->level, a->order, a->id) < std::tie(b->level, b->order, b->id);
    });
    std::vector<ForbiddenTarget> out;
    for (const Node* node : chosen) {
        // A node is left out when its direct parent is excluded too, since the parent's entry
        // stands for it. With 10 and its child 11 excluded, only 10 is listed. A parent that is
        // the start node does not count, because the start itself never appears in this list.
        if (node->parent_id && *node->parent_id != start.id && excluded.count(*node->parent_id)) continue;
        out.push_back({node->id, node->title, level_of(*node)});
    }
    return out;
}

std::string render_outline_tree_text(const OutlineNodes& nodes, bool mark_current, std::int64_t current, const ExcludedIds& excluded) {
    std::string out;
    render_outline_tree_lines(nodes, std::nullopt, 0, mark_current, current, excluded, out);
    return out;
}

std::string join_node_path_titles(const OutlineNodes& nodes, std::int64_t id) {
    std::vector<std::string> titles;
    std::unordered_set<std::int64_t> seen;
    const Node* node = find_node(nodes, id);
    // Climbs from the node to its root and stops at a missing parent or at an id already visited.
    // An unknown id gives an empty string.
    while (node && seen.insert(node->id).second) {
        titles.push_back(node->title);
        node = node->parent_id ? find_node(nodes, *node->parent_id) : nullptr;
    }
    std::string out;
    // Titles were gathered from the leaf upwards, so they are joined in reverse: Pay, Cart, Shop
    // becomes "Shop / Cart / Pay".
    for (auto it = titles.rbegin(); it != titles.rend(); ++it) out += (it == titles.rbegin() ? "" : " / ") + *it;
    return out;
}

// Null covers three cases alike: unknown, excluded and removed. Only the node's own flags are
// read, not those of its ancestors.
const Node* find_unremoved_node(const OutlineNodes& nodes, std::int64_t id) {
    for (const auto& node : nodes) {
        if (node.id == id) return (!node.excluded && node.change_kind != "removed") ? &node : nullptr;
    }
    return nullptr;
}

std::optional<std::string> read_authored_chapter_text(const docs_store::ProjectDocsPaths& docs, std::int64_t id) {
    const auto chapter = docs_store::read_chapter_file(docs, id);
    // A chapter counts as authored when it was written directly or edited by hand; either flag is
    // enough.
    if (!chapter || (!chapter->direct_written && !chapter->manual_edited) || !chapter->markdown) return std::nullopt;
    const std::string_view body = trimmed(*chapter->markdown);
    if (body.empty()) return std::nullopt;
    // The trimmed view points into the chapter's text, so it is copied before the chapter goes out
    // of scope.
    return std::string(body);
}

std::optional<std::string> collect_authored_chapter_text(const docs_store::ProjectDocsPaths& docs, const OutlineNodes& nodes,
                                                         const Node& start) {
    std::vector<std::string> blocks;
    // The start node's own text comes first and without a heading. Descendants never include the
    // start, so a scenario used as start is not repeated below.
    if (auto own = read_authored_chapter_text(docs, start.id)) blocks.push_back(std::move(*own));
    std::vector<const Node*> scenarios;
    for (const Node* node : collect_descendants(nodes, start.id)) {
        if (level_of(*node) == "scenario") scenarios.push_back(node);
    }
    std::stable_sort(scenarios.begin(), scenarios.end(),
                     [](const Node* a, const Node* b) { return std::tie(a->order, a->id) < std::tie(b->order, b->id); });
    for (const Node* scenario : scenarios) {
        if (auto text = read_authored_chapter_text(docs, scenario->id)) {
            // The heading names the scenario so that its text can be told apart from the start
            // node's once the blocks are joined.
            blocks.push_back("### 场景参考：" + scenario->title + "\n\n" + *text);
        }
    }
    if (blocks.empty()) return std::nullopt;
    std::string out;
    for (const auto& block : blocks) out += (out.empty() ? "" : "\n\n") + block;
    return out;
}

}  // namespace qorva::exploration
