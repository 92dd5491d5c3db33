// Picks the outline nodes that still lack a written chapter, in the order a
// chapter batch works through them.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace qorva {

// What the selection reads of one outline node.
struct FillMissingNode {
    std::int64_t id = 0;
    std::optional<std::int64_t> parent_id;
    std::string kind;  // "home", "module", "feature", "scenario", "root"
    std::int64_t sort_order = 0;
    std::optional<std::string> change_kind;
    bool excluded = false;
};

// Depth-first pre-order over the outline; siblings "home" first, then by
// sort order, then by id. Excluded and removed nodes hide their subtree;
// "root" nodes and nodes with a chapter are walked but not listed.
std::vector<std::int64_t> collect_fill_missing_nodes(const std::vector<FillMissingNode>& nodes,
                                                     const std::set<std::int64_t>& with_chapters);

}  // namespace qorva
