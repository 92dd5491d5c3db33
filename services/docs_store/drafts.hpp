// Chapter drafts: proposed chapter texts waiting for the user, one JSON file
// each at <drafts folder>/<product id>/<draft id>.json.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"

namespace qorva::docs_store {

struct ChapterDraft {
    std::string id;
    std::int64_t product_id = 0;
    std::int64_t document_id = 0;
    std::int64_t node_id = 0;
    std::string source;
    std::string markdown;
    std::string summary;
    std::vector<std::int64_t> evidence_ids;
    std::string base_updated_at;
    std::optional<std::int64_t> exploration_session_id;
    std::string created_at;

    friend bool operator==(const ChapterDraft&, const ChapterDraft&) = default;
};

// Body of the apply route: an object {productId, markdown?} or the array
// [productId, markdown?].
struct ApplyDraftInput {
    std::int64_t product_id = 0;
    std::optional<std::string> markdown;
};

// "authoring/drafts" under the data root.
std::filesystem::path drafts_dir(const std::filesystem::path& data_root);

// 400 "draft.invalidId" unless the id is one plain path segment.
std::filesystem::path draft_file_path(const std::filesystem::path& drafts_folder, std::int64_t product_id,
                                      std::string_view draft_id);

// None when the file is missing or unreadable; 400 "draft.invalid" when its
// content does not read; 400 "draft.invalidId". Throws ApiError.
std::optional<ChapterDraft> load_draft(const std::filesystem::path& drafts_folder, std::int64_t product_id,
                                       std::string_view draft_id);

// Replaces the draft of the record's product and id whole. Throws ApiError.
void write_draft_file(const std::filesystem::path& drafts_folder, const ChapterDraft& draft);

// Whether a file was removed. Throws ApiError.
bool delete_draft_file(const std::filesystem::path& drafts_folder, std::int64_t product_id, std::string_view draft_id);

// The file text: two-space indentation, no line feed after the brace.
std::string draft_to_text(const ChapterDraft& draft);
// Throws JsonSyntaxError or JsonShapeError.
ChapterDraft draft_from_text(std::string_view text);

// Throws JsonShapeError when the value does not fit.
ApplyDraftInput apply_draft_input_from_json(const Json& value);

}  // namespace qorva::docs_store
