/*
 * Turns a JSON value into a typed input record in two steps: as_record_object brings an array into
 * object form, then a RecordReader picks the members by name and type. Each function passes its
 * own member list, and the order of that list is what gives array positions their meaning. It
 * therefore has to follow the order of the struct's fields, and a new field needs its name both
 * there and in the read below it.
 */
#include "services/chapters/records/inputs.hpp"

#include <initializer_list>
#include <string_view>


namespace qorva::chapters {
namespace {

// An array stands for the record's members in declaration order; fewer
// values leave the rest absent, more are refused.
Json as_record_object(const Json& value, std::initializer_list<std::string_view> members, std::string_view name) {
    // Objects pass through unchanged, and so do null, numbers and strings, which are left to the
    // reader that follows.
    if (!value.is_array()) return value;
    // For CopyChapterInput, [5, 6] stops here with "invalid length 2, expected struct
    // CopyChapterInput with 1 elements".
    if (value.size() > members.size()) {
        detail::throw_shape("", "invalid length " + std::to_string(value.size()) + ", expected struct " +
                                    std::string(name) + " with " + std::to_string(members.size()) + " elements");
    }
    Json out = Json::object();
    std::size_t i = 0;
    for (const auto member : members) {
        // Members past the end of the array are not set at all, rather than set to null: for
        // SaveChapterInput, ["text"] becomes {"markdown": "text"}, so baseUpdatedAt counts as
        // absent and stays "".
        if (i >= value.size()) break;
        out[std::string(member)] = value[i++];
    }
    return out;
}

}  // namespace

CreateChapterInput read_create_chapter_input(const Json& value) {
    // In array form [12, 3, "x"] reads as node 12, document 3 and mode "x".
    const Json object = as_record_object(
        value, {"nodeId", "documentId", "mode", "instruction", "explorationGoal", "explorationSessionId"},
        "CreateChapterInput");
    const RecordReader reader(object, "CreateChapterInput");
    CreateChapterInput input;
    input.node_id = reader.required<std::int64_t>("nodeId");
    input.document_id = reader.optional<std::int64_t>("documentId");
    input.mode = reader.optional<std::string>("mode");
    input.instruction = reader.optional<std::string>("instruction");
    input.exploration_goal = reader.optional<std::string>("explorationGoal");
    input.exploration_session_id = reader.optional<std::int64_t>("explorationSessionId");
    return input;
}

CopyChapterInput read_copy_chapter_input(const Json& value) {
    const Json object = as_record_object(value, {"targetNodeId"}, "CopyChapterInput");
    const RecordReader reader(object, "CopyChapterInput");
    return {reader.required<std::int64_t>("targetNodeId")};
}

SaveChapterInput read_save_chapter_input(const Json& value) {
    const Json object = as_record_object(value, {"markdown", "baseUpdatedAt"}, "SaveChapterInput");
    const RecordReader reader(object, "SaveChapterInput");
    SaveChapterInput input;
    input.markdown = reader.required<std::string>("markdown");
    // Absent means "", but an explicit null is not a text.
    if (const Json* base = reader.find("baseUpdatedAt")) {
        input.base_updated_at = json_value_as<std::string>(*base, reader.member_path("baseUpdatedAt"));
    }
    return input;
}

GenerateFromRecordingInput read_generate_from_recording_input(const Json& value) {
    const Json object = as_record_object(value, {"recordingId", "documentId"}, "GenerateFromRecordingInput");
    const RecordReader reader(object, "GenerateFromRecordingInput");
    // Braced values are evaluated from left to right, so a bad recordingId is reported before a
    // bad documentId.
    return {reader.required<std::string>("recordingId"), reader.optional<std::int64_t>("documentId")};
}

ChatImageInput read_chat_image_input(const Json& value) {
    const Json object = as_record_object(value, {"src"}, "ChatImageInput");
    const RecordReader reader(object, "ChatImageInput");
    return {reader.required<std::string>("src")};
}

StartBatchInput read_start_batch_input(const Json& value) {
    const Json object = as_record_object(
        value, {"documentId", "rootNodeId", "replaceExisting", "includeDescendants", "instruction"}, "StartBatchInput");
    const RecordReader reader(object, "StartBatchInput");
    StartBatchInput input;
    input.document_id = reader.required<std::int64_t>("documentId");
    input.root_node_id = reader.required<std::int64_t>("rootNodeId");
    // The array [3, 8] gives document 3 and root node 8, with both flags false and no instruction.
    input.replace_existing = reader.value_or<bool>("replaceExisting", false);
    input.include_descendants = reader.value_or<bool>("includeDescendants", false);
    input.instruction = reader.optional<std::string>("instruction");
    return input;
}

}  // namespace qorva::chapters
