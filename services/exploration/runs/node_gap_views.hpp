// The node gap views: one node's gaps newest first, the removal of one gap,
// the overview of every node of a product, and clearing a node's limitations.
#pragma once

#include <cstdint>
#include <string>

#include "core/json.hpp"

namespace qorva {
struct AppState;
}

namespace qorva::exploration {

// {"nodeId", "gaps": [...]} with each gap's "limitation".
Json list_node_gaps(const AppState& state, std::int64_t product_id, std::int64_t node_id);
// Removes the node's records of the session with that description; 404 "gap.notFound".
void remove_node_gap(const AppState& state, std::int64_t product_id, std::int64_t node_id, std::int64_t session_id,
                     const std::string& description);
// {"productId", "items": [...]} ascending by node id.
Json build_node_gap_overview(const AppState& state, std::int64_t product_id);
// Marks every record of the node not limiting; the records stay, as pending.
void clear_node_gap_limitations(const AppState& state, std::int64_t product_id, std::int64_t node_id);

}  // namespace qorva::exploration
