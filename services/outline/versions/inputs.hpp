// The query and body records of the outline routes and how a request is
// read into them. Bodies are objects read by exact member names (others
// skipped) or arrays of the member values in declaration order; a record
// that does not fit is refused with 422, an unreadable query with 400,
// before any outline data is touched.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "core/saved_fields.hpp"

namespace qorva::outline {

// Query of the outline read and body of the generation from a run.
struct GenerateOutlineInput {
    std::optional<std::int64_t> run_id;
    std::optional<std::int64_t> document_id;
};

struct DocumentInput {
    std::optional<std::int64_t> document_id;
};

struct CreateNodeInput {
    std::optional<std::int64_t> document_id;
    std::optional<std::int64_t> parent_id;
    std::string title;
    std::optional<std::string> summary;
    std::optional<std::string> exploration_goal;
    std::optional<std::string> kind;
    std::optional<std::int64_t> after_id;
};

struct UpdateNodeInput {
    std::optional<std::int64_t> document_id;
    std::optional<std::string> title;
    // Outer: given or not; inner: a text or none (which clears). A JSON
    // null reads as not given.
    std::optional<std::optional<std::string>> summary;
    std::optional<std::optional<std::string>> exploration_goal;
    SaveBase base;  // the node's view the editor loaded
};

struct MoveNodeInput {
    std::optional<std::int64_t> document_id;
    std::string direction;
};

struct ReorderInput {
    std::optional<std::int64_t> document_id;
    std::vector<std::int64_t> node_ids;
    std::optional<std::int64_t> parent_id;
    std::optional<std::int64_t> before_id;
};

struct ExclusionInput {
    std::optional<std::int64_t> document_id;
    bool excluded = false;
};

struct BatchExclusionInput {
    std::optional<std::int64_t> document_id;
    std::vector<std::int64_t> node_ids;
    bool excluded = false;
};

struct ClearMarkersInput {
    std::optional<std::int64_t> document_id;
    bool added = false;
    bool modified = false;
    bool removed = false;
};

// From a parsed body; throw JsonShapeError (422 at the HTTP layer).
GenerateOutlineInput generate_outline_input_from_json(const Json& value);
DocumentInput document_input_from_json(const Json& value);
CreateNodeInput create_node_input_from_json(const Json& value);
UpdateNodeInput update_node_input_from_json(const Json& value);
MoveNodeInput move_node_input_from_json(const Json& value);
ReorderInput reorder_input_from_json(const Json& value);
ExclusionInput exclusion_input_from_json(const Json& value);
BatchExclusionInput batch_exclusion_input_from_json(const Json& value);
ClearMarkersInput clear_markers_input_from_json(const Json& value);

}  // namespace qorva::outline
