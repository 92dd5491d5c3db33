#include "services/outline/versions/inputs.hpp"

#include <map>
#include <stdexcept>

#include "services/docs_store/layout.hpp"

namespace qorva::outline {
namespace {

// One record's members, read from an object by name or from an array by
// position. `members` lists the names in declaration order; `required_count`
// is how many leading elements an array must have (defaulted members may be
// left off its end).
class Fields {
public:
    Fields(const Json& value, std::string record, std::vector<std::string_view> members, std::size_t required_count)
        : value_(value), record_(std::move(record)), members_(std::move(members)) {
        if (value_.is_array()) {
            if (value_.size() < required_count || value_.size() > members_.size()) {
                const auto count = members_.size();
                detail::throw_shape("", "invalid length " + std::to_string(value_.size()) + ", expected struct " +
                                            record_ + " with " + std::to_string(count) +
                                            (count == 1 ? " element" : " elements"));
            }
        } else if (!value_.is_object()) {
            detail::throw_type("", value_, "struct " + record_);
        }
    }

    // The member's value, or null when it is absent.
    const Json* find(std::string_view name) const {
        if (value_.is_object()) {
            const auto it = value_.find(std::string(name));
            return it == value_.end() ? nullptr : &*it;
        }
        const auto index = index_of(name);
        return index < value_.size() ? &value_[index] : nullptr;
    }

    std::string path(std::string_view name) const {
        return value_.is_object() ? std::string(name) : "[" + std::to_string(index_of(name)) + "]";
    }

    template <class T>
    std::optional<T> optional(std::string_view name) const {
        const Json* member = find(name);
        if (member == nullptr || member->is_null()) return std::nullopt;
        return json_value_as<T>(*member, path(name));
    }

    template <class T>
    T required(std::string_view name) const {
        const Json* member = find(name);
        if (member == nullptr) detail::throw_shape("", "missing field `" + std::string(name) + "`");
        if (member->is_null()) detail::throw_type(path(name), *member, JsonExpectation<T>::text);
        return json_value_as<T>(*member, path(name));
    }

    std::vector<std::int64_t> required_ids(std::string_view name) const {
        const Json* member = find(name);
        if (member == nullptr) detail::throw_shape("", "missing field `" + std::string(name) + "`");
        return json_array_as<std::int64_t>(*member, path(name));
    }

    bool flag(std::string_view name) const { return optional<bool>(name).value_or(false); }

private:
    std::size_t index_of(std::string_view name) const {
        for (std::size_t i = 0; i < members_.size(); ++i) {
            if (members_[i] == name) return i;
        }
        return members_.size();
    }

    const Json& value_;
    std::string record_;
    std::vector<std::string_view> members_;
};

}  // namespace

GenerateOutlineInput generate_outline_input_from_json(const Json& value) {
    const Fields fields(value, "GenerateOutlineInput", {"runId", "documentId"}, 2);
    return {fields.optional<std::int64_t>("runId"), fields.optional<std::int64_t>("documentId")};
}

DocumentInput document_input_from_json(const Json& value) {
    const Fields fields(value, "DocumentInput", {"documentId"}, 1);
    return {fields.optional<std::int64_t>("documentId")};
}

CreateNodeInput create_node_input_from_json(const Json& value) {
    const Fields fields(value, "CreateNodeInput",
                        {"documentId", "parentId", "title", "summary", "explorationGoal", "kind", "afterId"}, 6);
    CreateNodeInput input;
    input.document_id = fields.optional<std::int64_t>("documentId");
    input.parent_id = fields.optional<std::int64_t>("parentId");
    input.title = fields.required<std::string>("title");
    input.summary = fields.optional<std::string>("summary");
    input.exploration_goal = fields.optional<std::string>("explorationGoal");
    input.kind = fields.optional<std::string>("kind");
    input.after_id = fields.optional<std::int64_t>("afterId");
    return input;
}

UpdateNodeInput update_node_input_from_json(const Json& value) {
    const Fields fields(value, "UpdateNodeInput", {"documentId", "title", "summary", "explorationGoal"}, 2);
    UpdateNodeInput input;
    input.document_id = fields.optional<std::int64_t>("documentId");
    input.title = fields.optional<std::string>("title");
    if (auto summary = fields.optional<std::string>("summary")) input.summary = std::move(summary);
    if (auto goal = fields.optional<std::string>("explorationGoal")) input.exploration_goal = std::move(goal);
    return input;
}

MoveNodeInput move_node_input_from_json(const Json& value) {
    const Fields fields(value, "MoveNodeInput", {"documentId", "direction"}, 2);
    return {fields.optional<std::int64_t>("documentId"), fields.required<std::string>("direction")};
}

ReorderInput reorder_input_from_json(const Json& value) {
    const Fields fields(value, "ReorderInput", {"documentId", "nodeIds", "parentId", "beforeId"}, 4);
    ReorderInput input;
    input.document_id = fields.optional<std::int64_t>("documentId");
    input.node_ids = fields.required_ids("nodeIds");
    input.parent_id = fields.optional<std::int64_t>("parentId");
    input.before_id = fields.optional<std::int64_t>("beforeId");
    return input;
}

ExclusionInput exclusion_input_from_json(const Json& value) {
    const Fields fields(value, "ExclusionInput", {"documentId", "excluded"}, 2);
    return {fields.optional<std::int64_t>("documentId"), fields.required<bool>("excluded")};
}

BatchExclusionInput batch_exclusion_input_from_json(const Json& value) {
    const Fields fields(value, "BatchExclusionInput", {"documentId", "nodeIds", "excluded"}, 3);
    BatchExclusionInput input;
    input.document_id = fields.optional<std::int64_t>("documentId");
    input.node_ids = fields.required_ids("nodeIds");
    input.excluded = fields.required<bool>("excluded");
    return input;
}

ClearMarkersInput clear_markers_input_from_json(const Json& value) {
    const Fields fields(value, "ClearMarkersInput", {"documentId", "added", "modified", "removed"}, 1);
    ClearMarkersInput input;
    input.document_id = fields.optional<std::int64_t>("documentId");
    input.added = fields.flag("added");
    input.modified = fields.flag("modified");
    input.removed = fields.flag("removed");
    return input;
}

}  // namespace qorva::outline
