// Picks the outline nodes that still lack a written chapter, in the order a
// chapter batch works through them.
#pragma once

#include <cstdint>
#include <set>
#include <vector>

#include "services/docs_store/outline.hpp"

namespace qorva {

// Depth-first pre-order over the outline; siblings "home" first, then by
// sort order, then by id. Excluded and removed nodes hide their subtree;
// "root" nodes and nodes with a chapter are walked but not listed.
std::vector<std::int64_t> collect_fill_missing_nodes(const std::vector<docs_store::OutlineNode>& nodes,
                                                     const std::set<std::int64_t>& with_chapters);

}  // namespace qorva
