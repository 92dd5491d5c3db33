/*
 * Turns chapter drafts into JSON files and back, and reads the request body that applies one.
 * Loading, writing and deleting each go through draft_file_path, which checks the id before the
 * disk is touched. draft_to_text and draft_from_text must agree on member names and types, or a
 * saved draft no longer loads. Nothing is kept between calls, so each one works on the file as it
 * finds it.
 */
#include "services/docs_store/drafts.hpp"

#include <system_error>

#include "core/error.hpp"
#include "http/json_body.hpp"
#include "services/docs_store/layout.hpp"
#include "services/docs_store/path_segment.hpp"

namespace qorva::docs_store {
namespace fs = std::filesystem;

fs::path drafts_dir(const fs::path& data_root) { return data_root / "authoring" / "drafts"; }

fs::path draft_file_path(const fs::path& drafts_folder, std::int64_t product_id, std::string_view draft_id) {
    // The check has to come before the join: a draft id holding a separator would lead to another
    // folder, and an absolute one would replace the drafts folder altogether. For product 7 and id
    // "a1" the path ends in "7/a1.json".
    if (!is_plain_path_segment(draft_id)) throw bad_request("draft.invalidId");
    return drafts_folder / std::to_string(product_id) / (std::string(draft_id) + ".json");
}

std::string draft_to_text(const ChapterDraft& draft) {
    Json value = Json::object();
    value["id"] = draft.id;
    value["productId"] = draft.product_id;
    value["documentId"] = draft.document_id;
    value["nodeId"] = draft.node_id;
    value["source"] = draft.source;
    value["markdown"] = draft.markdown;
    value["summary"] = draft.summary;
    value["evidenceIds"] = draft.evidence_ids;
    value["baseUpdatedAt"] = draft.base_updated_at;
    value["explorationSessionId"] = draft.exploration_session_id ? Json(*draft.exploration_session_id) : Json(nullptr);
    value["createdAt"] = draft.created_at;
    // The strict handler throws on text that is not UTF-8 instead of replacing the bad bytes, so a
    // draft is never saved with altered text.
    return value.dump(2, ' ', false, Json::error_handler_t::strict);
}

ChapterDraft draft_from_text(std::string_view text) {
    const Json value = parse_json_strict(text);
    const RecordReader reader(value, "ChapterDraft");
    ChapterDraft draft;
    draft.id = reader.required<std::string>("id");
    draft.product_id = reader.required<std::int64_t>("productId");
    draft.document_id = reader.required<std::int64_t>("documentId");
    draft.node_id = reader.required<std::int64_t>("nodeId");
    draft.source = reader.required<std::string>("source");
    draft.markdown = reader.required<std::string>("markdown");
    draft.summary = reader.required<std::string>("summary");
    const Json* evidence = reader.find("evidenceIds");
    // An absent list is an error, not an empty one. This call must not return, because the next
    // line dereferences the pointer.
    if (evidence == nullptr) reader.fail("", "missing field `evidenceIds`");
    draft.evidence_ids = json_array_as<std::int64_t>(*evidence, reader.member_path("evidenceIds"));
    draft.base_updated_at = reader.required<std::string>("baseUpdatedAt");
    draft.exploration_session_id = reader.optional<std::int64_t>("explorationSessionId");
    draft.created_at = reader.required<std::string>("createdAt");
    return draft;
}

std::optional<ChapterDraft> load_draft(const fs::path& drafts_folder, std::int64_t product_id, std::string_view draft_id) {
    const auto path = draft_file_path(drafts_folder, product_id, draft_id);
    const auto text = read_utf8_file(path);
    if (!text) return std::nullopt;
    // A missing or unreadable file has already given none above; from here on the text exists, so
    // a failure to parse it is reported as an error of its own.
    try {
        return draft_from_text(*text);
    } catch (const std::runtime_error&) {
        throw bad_request("draft.invalid");
    }
}

void write_draft_file(const fs::path& drafts_folder, const ChapterDraft& draft) {
    const auto path = draft_file_path(drafts_folder, draft.product_id, draft.id);
    // The whole text is built before the file is opened for writing, so a draft that cannot be
    // serialized leaves the stored one as it was.
    std::string text;
    try {
        text = draft_to_text(draft);
    } catch (const Json::exception& error) {
        throw internal_error_from(error);
    }
    // A unique temporary name per writer, so concurrent writers of one draft
    // never write into the same temporary file.
    write_file_atomically(path, text);
}

bool delete_draft_file(const fs::path& drafts_folder, std::int64_t product_id, std::string_view draft_id) {
    const auto path = draft_file_path(drafts_folder, product_id, draft_id);
    std::error_code error;
    // With an error code, removing a file that is not there sets no error and gives false, so
    // deleting a draft twice does not throw.
    const bool removed = fs::remove(path, error);
    if (error) throw internal_error_from(std::system_error(error, "cannot remove draft"));
    return removed;
}

ApplyDraftInput apply_draft_input_from_json(const Json& value) {
    ApplyDraftInput input;
    // The array form is positional: [7] and [7, null] both leave markdown unset, while [7, ""]
    // sets it to an empty text. Zero elements or more than two are refused before an element is
    // read.
    if (value.is_array()) {
        if (value.empty()) qorva::detail::throw_shape("", "invalid length 0, expected struct ApplyDraftInput with 2 elements");
        if (value.size() > 2) qorva::detail::throw_shape("", "trailing characters");
        input.product_id = json_value_as<std::int64_t>(value[0], "[0]");
        if (value.size() == 2 && !value[1].is_null()) input.markdown = json_value_as<std::string>(value[1], "[1]");
        return input;
    }
    const RecordReader reader(value, "ApplyDraftInput");
    input.product_id = reader.required<std::int64_t>("productId");
    input.markdown = reader.optional<std::string>("markdown");
    return input;
}

ApplyDraftInput read_apply_draft_input(const HttpRequest& request) {
    // Reading the body stays outside the try, so its own rejections pass through unchanged; the
    // 422 covers JSON that was read but does not have the expected shape.
    const Json body = read_json_body(request);
    try {
        return apply_draft_input_from_json(body);
    } catch (const JsonShapeError& error) {
        throw RequestRejection(422, std::string("Failed to deserialize the JSON body into the target type: ") +
                                        describe_json_fault(request.body, error));
    }
}

}  // namespace qorva::docs_store
