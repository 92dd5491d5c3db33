// The input records of the chapter routes and the rules that read them from
// a JSON value: unknown members are skipped, a missing required member or a
// value of the wrong type is a JsonShapeError, and an array is taken as the
// members' values in declaration order.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/json.hpp"


namespace qorva::chapters {

struct CreateChapterInput {
    std::int64_t node_id = 0;
    std::optional<std::int64_t> document_id;
    std::optional<std::string> mode;
    std::optional<std::string> instruction;
    std::optional<std::string> exploration_goal;
    std::optional<std::int64_t> exploration_session_id;
};

struct CopyChapterInput {
    std::int64_t target_node_id = 0;
};

struct SaveChapterInput {
    std::string markdown;
    std::string base_updated_at;  // "" when absent
};

struct GenerateFromRecordingInput {
    std::string recording_id;
    std::optional<std::int64_t> document_id;
};

struct ChatImageInput {
    std::string src;
};

struct StartBatchInput {
    std::int64_t document_id = 0;
    std::int64_t root_node_id = 0;
    bool replace_existing = false;
    bool include_descendants = false;
    std::optional<std::string> instruction;
};

struct ActiveBatchQuery {
    std::int64_t document_id = 0;
    std::int64_t node_id = 0;
};

// Readers of the route bodies; each throws JsonShapeError for a value that
// is not the record.
CreateChapterInput read_create_chapter_input(const Json& value);
CopyChapterInput read_copy_chapter_input(const Json& value);
SaveChapterInput read_save_chapter_input(const Json& value);
GenerateFromRecordingInput read_generate_from_recording_input(const Json& value);
ChatImageInput read_chat_image_input(const Json& value);
StartBatchInput read_start_batch_input(const Json& value);

}  // namespace qorva::chapters
