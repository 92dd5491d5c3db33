// The outline scope of an exploration, computed over one loaded node list:
// the nodes a start covers, the excluded parts below it, the tree text and
// path of the node, and what the user has already written for it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "services/docs_store/layout.hpp"
#include "services/docs_store/outline.hpp"
#include "services/docs_store/outline_tree_text.hpp"
#include "services/exploration/ir/records.hpp"

namespace qorva::exploration {

using OutlineNodes = std::vector<docs_store::OutlineNode>;
using ExcludedIds = std::unordered_set<std::int64_t>;

struct ScopeNode {
    std::string title;
    std::string document_kind;
    std::int64_t id = 0;
    friend bool operator==(const ScopeNode&, const ScopeNode&) = default;
};

using docs_store::normalize_node_level;
using docs_store::render_outline_tree_lines;
// Depth-first pre-order following the node list.
std::vector<const docs_store::OutlineNode*> collect_descendants(const OutlineNodes& nodes, std::int64_t id);
std::vector<ScopeNode> collect_scope_nodes(const OutlineNodes& nodes, const docs_store::OutlineNode& start,
                                           const ExcludedIds& excluded);
std::vector<ForbiddenTarget> list_excluded_descendants(const OutlineNodes& nodes, const docs_store::OutlineNode& start,
                                                       const ExcludedIds& excluded);
std::string render_outline_tree_text(const OutlineNodes& nodes, bool mark_current, std::int64_t current,
                                     const ExcludedIds& excluded);
std::string join_node_path_titles(const OutlineNodes& nodes, std::int64_t id);
const docs_store::OutlineNode* find_unremoved_node(const OutlineNodes& nodes, std::int64_t id);
std::optional<std::string> read_authored_chapter_text(const docs_store::ProjectDocsPaths& docs, std::int64_t id);
std::optional<std::string> collect_authored_chapter_text(const docs_store::ProjectDocsPaths& docs, const OutlineNodes& nodes,
                                                         const docs_store::OutlineNode& start);

}  // namespace qorva::exploration
