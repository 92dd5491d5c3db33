// The hand edits of an outline document, in memory: each checks its input
// against the document first and changes nothing when a check fails. The
// frame around them (loading, the read-only rule, revision, save) is
// outline_service's.
#pragma once

#include <cstdint>
#include <functional>
#include <string_view>
#include <vector>

#include "services/outline/versions/inputs.hpp"
#include "services/outline/tree/node_rules.hpp"

namespace qorva::outline {

// Adds a hand-made node at the level its parent gives it (the home node as
// parent means the top level), after `after_id` or as the last sibling.
// `allocate_id` is called once, after every check has passed.
void create_node(OutlineDocument& document, const CreateNodeInput& input,
                 const std::function<std::int64_t()>& allocate_id);

// Title, summary and exploration goal as given; updatedAt now in any case.
void update_node_texts(OutlineDocument& document, std::int64_t node_id, const UpdateNodeInput& input);

// Removes the node with its subtree and renumbers the siblings left behind.
void delete_node(OutlineDocument& document, std::int64_t node_id);

// Moves the nodes, in the given order, under a new parent before a sibling
// (or at the end). False when there was nothing to move.
bool move_nodes(OutlineDocument& document, const ReorderInput& input);

// One step "up" or "down" among the siblings; false when the node is
// already at that end or would pass the home node.
bool step_node(OutlineDocument& document, std::int64_t node_id, std::string_view direction);

// Sets the flag of the listed nodes (not their children); false for an
// empty list.
bool set_nodes_excluded(OutlineDocument& document, const std::vector<std::int64_t>& node_ids, bool excluded);

// Clears the markers of the chosen kinds; false when no node had one.
bool clear_node_markers(OutlineDocument& document, const ClearMarkersInput& input);

}  // namespace qorva::outline
