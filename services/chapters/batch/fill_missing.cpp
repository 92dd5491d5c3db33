#include "services/chapters/batch/fill_missing.hpp"

#include <algorithm>
#include <map>

namespace qorva {

std::vector<std::int64_t> collect_fill_missing_nodes(const std::vector<docs_store::OutlineNode>& nodes,
                                                     const std::set<std::int64_t>& with_chapters) {
    std::map<std::optional<std::int64_t>, std::vector<const docs_store::OutlineNode*>> children;
    for (const auto& node : nodes) children[node.parent_id].push_back(&node);
    for (auto& [parent, group] : children) {
        std::stable_sort(group.begin(), group.end(), [](const docs_store::OutlineNode* a, const docs_store::OutlineNode* b) {
            const bool a_home = a->kind == "home";
            const bool b_home = b->kind == "home";
            if (a_home != b_home) return a_home;
            if (a->order != b->order) return a->order < b->order;
            return a->id < b->id;
        });
    }

    std::vector<std::int64_t> out;
    std::set<std::int64_t> listed;
    std::set<std::int64_t> visited;  // a malformed outline with a parent cycle must not loop
    // Explicit stack of groups still being walked, so a deep outline cannot exhaust the call stack.
    struct Cursor {
        const std::vector<const docs_store::OutlineNode*>* group;
        std::size_t next;
    };
    std::vector<Cursor> stack;
    if (auto top = children.find(std::nullopt); top != children.end()) stack.push_back({&top->second, 0});
    while (!stack.empty()) {
        Cursor& cursor = stack.back();
        if (cursor.next >= cursor.group->size()) {
            stack.pop_back();
            continue;
        }
        const docs_store::OutlineNode* node = (*cursor.group)[cursor.next++];
        if (node->excluded || node->change_kind == "removed") continue;
        if (!visited.insert(node->id).second) continue;
        if (node->kind != "root" && !with_chapters.contains(node->id) && listed.insert(node->id).second) {
            out.push_back(node->id);
        }
        if (auto kids = children.find(node->id); kids != children.end()) stack.push_back({&kids->second, 0});
    }
    return out;
}

}  // namespace qorva
