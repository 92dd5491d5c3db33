// The outline as the lines an agent prompt shows it: one line a node,
// indented by depth, with its id, title and level.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "services/docs_store/outline.hpp"

namespace qorva::docs_store {

// "section" or an empty kind is "feature" at depth 2 and "scenario" elsewhere.
std::string normalize_node_level(std::string_view kind, std::int64_t depth);

// The children of `parent` (by order, then id) and their descendants, the
// excluded ones left out with everything below them; "*" marks `current`
// when mark_current is set, "-" every other node.
void render_outline_tree_lines(const std::vector<OutlineNode>& nodes, std::optional<std::int64_t> parent,
                               std::size_t depth, bool mark_current, std::int64_t current,
                               const std::unordered_set<std::int64_t>& excluded, std::string& out);

}  // namespace qorva::docs_store
