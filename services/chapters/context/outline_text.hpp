// The outline as the short indented tree that chapter prompts show, with the
// chapter being written marked and hidden nodes left out.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "services/docs_store/outline.hpp"

namespace qorva::chapters {

// The ids of the shown nodes of kind "root", in list order.
std::vector<std::int64_t> collect_outline_roots(const std::vector<docs_store::OutlineNode>& nodes);

// At most 400 node lines and 16,000 characters; "(目录为空)" when no node is shown.
std::string render_context_outline(const std::vector<docs_store::OutlineNode>& nodes, std::int64_t current_node_id);

}  // namespace qorva::chapters
