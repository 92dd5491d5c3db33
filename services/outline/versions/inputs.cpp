/*
 * Turns parsed JSON bodies into the input records of the outline routes. Each function gives a
 * RecordReader the member names in order and then reads the members by name, so object and array
 * bodies share one path. The name lists are therefore part of the format: reordering one changes
 * what existing array bodies mean. Only the shape is checked here; whether an id exists or a move
 * is allowed is decided by the code that applies the record.
 */
#include "services/outline/versions/inputs.hpp"

#include "services/docs_store/layout.hpp"

namespace qorva::outline {
namespace {

// Each record is an object, or the array of its member values in order.
// The array holds every member up to the last one read with `required` or
// `optional`; the members read with `trailing` may be left off its end.
template <class T>
std::optional<T> trailing(const RecordReader& fields, std::string_view name) {
    // Uses find so that a member left off the end of an array reads like a null one, as not given.
    const Json* member = fields.find(name);
    if (member == nullptr || member->is_null()) return std::nullopt;
    return json_value_as<T>(*member, fields.member_path(name));
}

// An empty array is accepted here; move_nodes and set_nodes_excluded answer it by returning false.
std::vector<std::int64_t> required_ids(const RecordReader& fields, std::string_view name) {
    return fields.required_record(
        name, [](const Json& value, const std::string& path) { return json_array_as<std::int64_t>(value, path); });
}

}  // namespace

GenerateOutlineInput generate_outline_input_from_json(const Json& value) {
    const RecordReader fields(value, "GenerateOutlineInput", {"runId", "documentId"});
    return {fields.optional<std::int64_t>("runId"), fields.optional<std::int64_t>("documentId")};
}

DocumentInput document_input_from_json(const Json& value) {
    const RecordReader fields(value, "DocumentInput", {"documentId"});
    return {fields.optional<std::int64_t>("documentId")};
}

CreateNodeInput create_node_input_from_json(const Json& value) {
    const RecordReader fields(value, "CreateNodeInput",
                              {"documentId", "parentId", "title", "summary", "explorationGoal", "kind", "afterId"});
    CreateNodeInput input;
    input.document_id = fields.optional<std::int64_t>("documentId");
    input.parent_id = fields.optional<std::int64_t>("parentId");
    input.title = fields.required<std::string>("title");
    input.summary = fields.optional<std::string>("summary");
    input.exploration_goal = fields.optional<std::string>("explorationGoal");
    input.kind = fields.optional<std::string>("kind");
    // The array form needs the six members up to kind, with null for those not given; afterId may
    // be left off as the seventh.
    input.after_id = trailing<std::int64_t>(fields, "afterId");
    return input;
}

UpdateNodeInput update_node_input_from_json(const Json& value) {
    const RecordReader fields(value, "UpdateNodeInput",
                              {"documentId", "title", "summary", "explorationGoal", "baseUpdatedAt", "baseFields"});
    UpdateNodeInput input;
    input.document_id = fields.optional<std::int64_t>("documentId");
    input.title = fields.optional<std::string>("title");
    // Assigned only when a text came. Assigning the empty result directly would set the outer
    // optional with nothing inside, which means clearing the summary.
    if (auto summary = trailing<std::string>(fields, "summary")) input.summary = std::move(summary);
    if (auto goal = trailing<std::string>(fields, "explorationGoal")) input.exploration_goal = std::move(goal);
    input.base = read_save_base(fields);
    return input;
}

MoveNodeInput move_node_input_from_json(const Json& value) {
    const RecordReader fields(value, "MoveNodeInput", {"documentId", "direction"});
    // Any string passes here; step_node refuses all but "up" and "down".
    return {fields.optional<std::int64_t>("documentId"), fields.required<std::string>("direction")};
}

ReorderInput reorder_input_from_json(const Json& value) {
    const RecordReader fields(value, "ReorderInput", {"documentId", "nodeIds", "parentId", "beforeId"});
    ReorderInput input;
    input.document_id = fields.optional<std::int64_t>("documentId");
    input.node_ids = required_ids(fields, "nodeIds");
    // No parentId means the top level, and no beforeId means the end of the target's children (see
    // move_nodes).
    input.parent_id = fields.optional<std::int64_t>("parentId");
    input.before_id = fields.optional<std::int64_t>("beforeId");
    return input;
}

ExclusionInput exclusion_input_from_json(const Json& value) {
    const RecordReader fields(value, "ExclusionInput", {"documentId", "excluded"});
    return {fields.optional<std::int64_t>("documentId"), fields.required<bool>("excluded")};
}

BatchExclusionInput batch_exclusion_input_from_json(const Json& value) {
    const RecordReader fields(value, "BatchExclusionInput", {"documentId", "nodeIds", "excluded"});
    BatchExclusionInput input;
    input.document_id = fields.optional<std::int64_t>("documentId");
    input.node_ids = required_ids(fields, "nodeIds");
    // Required, so a body that forgets it is refused instead of falling back to the record's
    // default of false.
    input.excluded = fields.required<bool>("excluded");
    return input;
}

ClearMarkersInput clear_markers_input_from_json(const Json& value) {
    const RecordReader fields(value, "ClearMarkersInput", {"documentId", "added", "modified", "removed"});
    ClearMarkersInput input;
    input.document_id = fields.optional<std::int64_t>("documentId");
    // Missing flags count as false: the array [null, true] clears only the added marks, and a body
    // without flags clears none.
    input.added = trailing<bool>(fields, "added").value_or(false);
    input.modified = trailing<bool>(fields, "modified").value_or(false);
    input.removed = trailing<bool>(fields, "removed").value_or(false);
    return input;
}

}  // namespace qorva::outline
