// The outline operations behind the routes under
// "/generation/products/{id}/outline": each runs in the frame of
// outline_store and answers the OutlineView of the document it worked on.
// All throw ApiError.
#pragma once

#include <cstdint>

#include "services/outline/versions/inputs.hpp"
#include "services/outline/versions/view.hpp"

namespace qorva {
struct AppState;
}

namespace qorva::outline {

// The document named by id, else the newest of the run, else the current
// one; never 404 for a missing outline or document.
OutlineView get_outline(const AppState& state, std::int64_t product_id, const GenerateOutlineInput& query);

// A numbered read-only copy of a document (stored versions included).
OutlineView save_outline_version(const AppState& state, std::int64_t product_id, const DocumentInput& input);
// The current document becomes "confirmed", or "draft" again; the revision stays.
OutlineView confirm_outline(const AppState& state, std::int64_t product_id);
OutlineView reopen_outline(const AppState& state, std::int64_t product_id);

OutlineView create_outline_node(const AppState& state, std::int64_t product_id, const CreateNodeInput& input);
// Also the authoring assistant's title and summary updates.
OutlineView update_outline_node(const AppState& state, std::int64_t product_id, std::int64_t node_id,
                                const UpdateNodeInput& input);
OutlineView delete_outline_node(const AppState& state, std::int64_t product_id, std::int64_t node_id,
                                const DocumentInput& input);
OutlineView move_outline_nodes(const AppState& state, std::int64_t product_id, const ReorderInput& input);
OutlineView step_outline_node(const AppState& state, std::int64_t product_id, std::int64_t node_id,
                              const MoveNodeInput& input);
OutlineView set_outline_exclusion(const AppState& state, std::int64_t product_id, const BatchExclusionInput& input);
OutlineView clear_outline_markers(const AppState& state, std::int64_t product_id, const ClearMarkersInput& input);

// Builds the draft from a stored requirement extraction run (the named one,
// else the newest usable one) and merges it into the current document.
OutlineView generate_outline_from_extraction(const AppState& state, std::int64_t product_id,
                                             const GenerateOutlineInput& input);
// What that merge would add, newly mark "removed" and delete, without
// writing anything; no current document gives an empty preview.
OutlineMergePreview preview_outline_from_extraction(const AppState& state, std::int64_t product_id,
                                                    const GenerateOutlineInput& input);

}  // namespace qorva::outline
