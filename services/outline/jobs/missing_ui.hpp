// Which outline nodes an exploration found missing from the product's user
// interface: a limiting gap in the node's "node-gaps.yaml" whose words say
// the UI does not offer it. Generation leaves those nodes out.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string_view>

#include "services/outline/tree/node_tree.hpp"

namespace qorva::outline {

// The node folders under "<exploration root>/exploration/<product id>".
// No folder gives the empty set; an unreadable folder or gap file the
// internal error. Throws ApiError.
IdSet find_missing_ui_nodes(const std::filesystem::path& exploration_root, std::int64_t product_id);

// The Chinese and English phrases of a missing UI, after ASCII lower-casing.
bool is_missing_ui_gap_text(std::string_view text);

}  // namespace qorva::outline
