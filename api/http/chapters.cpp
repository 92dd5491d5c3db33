/*
 * Connects the chapter services to HTTP: chapter files, generation, recordings, images, sessions
 * and batches. Handlers read ids from the path, decode the input, call one service and answer with
 * a chapter view, a batch or a small status object. Image upload differs, as it pulls a multipart
 * form from the request's body stream piece by piece. Registration gates the routes that work on
 * chapter files by the product's docs folder. Sessions carry no product in their path, so their
 * gate looks it up in the recorded generation sessions.
 */
#include "api/http/chapters.hpp"

#include <array>

#include "api/http/docs_folder_gate.hpp"
#include "api/http/named_product_gate.hpp"
#include "core/app_state.hpp"
#include "core/client_hangup.hpp"
#include "core/error.hpp"
#include "http/json_body.hpp"
#include "http/multipart.hpp"
#include "http/query_record.hpp"
#include "core/tasks.hpp"
#include "services/chapters/batch/batch.hpp"
#include "services/chapters/copy.hpp"
#include "services/chapters/generation/generation_task.hpp"
#include "services/chapters/images/image_upload.hpp"
#include "services/chapters/records/generation_sessions.hpp"
#include "services/chapters/records/inputs.hpp"
#include "services/chapters/records/operations.hpp"
#include "services/chapters/generation/recording.hpp"
#include "services/chapters/save.hpp"

namespace qorva {
namespace {

using namespace chapters;

// "documentId" and "nodeId", both required signed integers.
ActiveBatchQuery read_active_batch_query(std::string_view raw_query) {
    // The members are checked in order, so a query lacking both is told of documentId first, and
    // "documentId=7" alone is refused for nodeId. reject_query must not return, because the
    // optionals are dereferenced afterwards.
    const QueryRecord query(raw_query, {"documentId", "nodeId"});
    const auto document_id = query.signed_number("documentId");
    if (!document_id) reject_query("missing field `documentId`");
    const auto node_id = query.signed_number("nodeId");
    if (!node_id) reject_query("missing field `nodeId`");
    return {*document_id, *node_id};
}

// Being noreturn lets the catch branches below end without a value although their lambda returns
// one.
[[noreturn]] void image_form_invalid() { throw bad_request("chapter.imageMultipartInvalid"); }

// The bytes of the form's field "file"; other fields before it are skipped.
// 400 "chapter.imageMultipartInvalid", "chapter.imageMissing" (no such
// field), "chapter.imageTooLarge".
std::string read_chapter_image_form(const HttpRequest& request) {
    // A missing content-type counts as empty text, so it ends in the same refusal as a header
    // without a boundary.
    const auto boundary = multipart_boundary(request.header("content-type").value_or(""));
    if (!boundary || !request.read_body) image_form_invalid();
    MultipartReader form(*boundary, request.read_body);
    // Runs one step of the form reader and passes its result through. A malformed form and a body
    // that breaks off while being read both become the same 400. Every call on the reader has to
    // go through it, or those exceptions would leave this function untranslated.
    const auto guarded = [](auto&& step) {
        try {
            return step();
        } catch (const MultipartError&) {
            image_form_invalid();
        } catch (const BodyReadError&) {
            image_form_invalid();
        }
    };
    std::optional<MultipartPart> part;
    // Asking for the next part passes over the one before. The loop stops at the first part named
    // "file" or, with an empty optional, at the end of the form.
    while ((part = guarded([&] { return form.next_part(); })) && part->name != "file") {
    }
    if (!part) throw bad_request("chapter.imageMissing");
    std::string image;
    std::array<char, 64 * 1024> chunk{};
    // A read of 0 bytes marks the end of the field. A field with no content therefore gives an
    // empty string, which is left to the upload service to judge.
    while (const std::size_t got = guarded([&] { return form.read(chunk.data(), chunk.size()); })) {
        // Refused while it arrives: the rest of an oversized field is never read.
        if (got > kMaxChapterImageBytes - image.size()) throw bad_request("chapter.imageTooLarge");
        // Appending only after the check keeps the size within kMaxChapterImageBytes, so the
        // subtraction above cannot wrap around. With a limit of 100 and 90 bytes held, a chunk of
        // 10 fits exactly and one of 11 is refused.
        image.append(chunk.data(), got);
    }
    // Returning here leaves any fields after "file" unread.
    return image;
}

HttpResponse view_response(const ChapterView& view) { return json_response(to_json(view)); }

// These two tie the handlers to the parameter names {id} and {node_id} used in the route patterns
// below.
std::int64_t product_id_of(const HttpRequest& request) { return path_param_i64(request, "id"); }
std::int64_t node_id_of(const HttpRequest& request) { return path_param_i64(request, "node_id"); }

HttpResponse list_chapters(const AppState& state, HttpRequest& request) {
    // Starting from an array makes a product without chapters answer [] and not null.
    Json views = Json::array();
    for (const auto& view : list_product_chapters(state, product_id_of(request))) views.push_back(to_json(view));
    return json_response(views);
}

HttpResponse create_chapter(const AppState& state, HttpRequest& request) {
    const auto product_id = product_id_of(request);
    const auto input = decode_json_body(request, read_create_chapter_input);
    return view_response(start_chapter_generation(state, product_id, input));
}

HttpResponse get_chapter(const AppState& state, HttpRequest& request) {
    const auto view = get_product_chapter(state, product_id_of(request), node_id_of(request));
    // A node without a chapter is a normal answer, JSON null, and not a not-found error.
    return json_response(view ? to_json(*view) : Json(nullptr));
}

HttpResponse update_chapter(const AppState& state, HttpRequest& request) {
    const auto product_id = product_id_of(request);
    const auto node_id = node_id_of(request);
    const auto input = decode_json_body(request, read_save_chapter_input);
    return view_response(save_chapter_markdown(state, product_id, node_id, input, true));
}

HttpResponse cancel_node_generation(const AppState& state, HttpRequest& request) {
    // The status is "ok" whether or not something was cancelled; only the cancelled flag tells the
    // two apart.
    const bool cancelled = cancel_chapter_generation(state, product_id_of(request), node_id_of(request));
    return json_response(Json{{"status", "ok"}, {"cancelled", cancelled}});
}

HttpResponse generate_from_recording(const AppState& state, HttpRequest& request) {
    const auto product_id = product_id_of(request);
    const auto node_id = node_id_of(request);
    const auto input = decode_json_body(request, read_generate_from_recording_input);
    // The hangup flag is fetched once, while this request is the current one, and kept inside the
    // lambda. The service can then poll it during the work to learn that the client has left.
    // Without a flag the answer is always false, so the work runs to its end.
    const auto abandoned = [gone = current_request_hangup()] { return gone && gone->load(); };
    return view_response(generate_chapter_from_recording(state, product_id, node_id, input, abandoned));
}

HttpResponse copy_chapter_route(const AppState& state, HttpRequest& request) {
    const auto product_id = product_id_of(request);
    const auto node_id = node_id_of(request);
    const auto input = decode_json_body(request, read_copy_chapter_input);
    return view_response(copy_chapter(state, product_id, node_id, input));
}

HttpResponse upload_chapter_image_route(const AppState& state, HttpRequest& request) {
    const auto product_id = product_id_of(request);
    const auto node_id = node_id_of(request);
    // Both ids are parsed before the form is read, so a bad path is refused without taking in the
    // upload. The image is held whole in memory before the service gets it.
    const auto src = upload_chapter_image(state, product_id, node_id, read_chapter_image_form(request));
    return json_response(Json{{"src", src}});
}

HttpResponse get_session_chapter_route(const AppState& state, HttpRequest& request) {
    return view_response(get_session_chapter(state, path_param_i64(request, "session_id")));
}

HttpResponse cancel_session_chapter_route(const AppState& state, HttpRequest& request) {
    return view_response(cancel_session_chapter(state, path_param_i64(request, "session_id")));
}

HttpResponse start_batch(const AppState& state, HttpRequest& request) {
    const auto product_id = product_id_of(request);
    const auto input = decode_json_body(request, read_start_batch_input);
    return json_response(qorva::to_json(chapter_batch_registry(state).start_chapter_batch(
        state, product_id, input.document_id, input.root_node_id, input.replace_existing, input.include_descendants,
        input.instruction)));
}

HttpResponse get_active_batch(const AppState& state, HttpRequest& request) {
    const auto product_id = product_id_of(request);
    const auto query = read_active_batch_query(request.query);
    // Having no running batch for the node is an ordinary state and answers null, while get_batch
    // below treats an unknown batch id as not found.
    const auto batch =
        chapter_batch_registry(state).get_active_chapter_batch(product_id, query.document_id, query.node_id);
    return json_response(batch ? qorva::to_json(*batch) : Json(nullptr));
}

HttpResponse get_batch(const AppState& state, HttpRequest& request) {
    const auto batch = chapter_batch_registry(state).get_chapter_batch(path_param(request, "batch_id"));
    if (!batch) throw not_found("chapterBatch.notFound");
    return json_response(qorva::to_json(*batch));
}

HttpResponse cancel_batch(const AppState& state, HttpRequest& request) {
    return json_response(
        qorva::to_json(chapter_batch_registry(state).cancel_chapter_batch(state, path_param(request, "batch_id"))));
}

}  // namespace

// Binds the handlers to their paths. A route that touches chapter files must carry a docs folder
// gate, or it could read or write them in the middle of another request's turn.
void register_chapters_routes(RouteTable& routes) {
    // The reads and saves of chapter files wait for their turn in the
    // product's docs folder; work that outlives the request runs as a task.
    const auto docs_folder = docs_folder_gate();
    routes.get("/generation/products/{id}/chapters", list_chapters, {.gate = docs_folder});
    routes.post("/generation/products/{id}/chapters", create_chapter, {.gate = docs_folder});
    routes.get("/generation/products/{id}/chapters/{node_id}", get_chapter, {.gate = docs_folder});
    routes.put("/generation/products/{id}/chapters/{node_id}", update_chapter, {.gate = docs_folder});
    routes.post("/generation/products/{id}/chapters/{node_id}/generation-cancel", cancel_node_generation,
                {.gate = docs_folder});
    routes.post("/generation/products/{id}/chapters/{node_id}/generate-from-recording", generate_from_recording,
                {.gate = docs_folder});
    routes.post("/generation/products/{id}/chapters/{node_id}/copy", copy_chapter_route, {.gate = docs_folder});
    // The form reader pulls from request.read_body, so this route asks for a streamed body; with
    // no reader there, each upload would be refused as an invalid form. It also sets its own body
    // limit, as images outgrow ordinary JSON input.
    routes.post("/generation/products/{id}/chapters/{node_id}/assets", upload_chapter_image_route,
                {.body_limit = kChapterImageBodyLimit, .streamed_body = true, .gate = docs_folder});
    // A session names no product: its chapter is read from the docs folder
    // of the product it was started for, told from memory; no other.
    const auto session_docs_folder = recorded_docs_folder_gate(
        [](const AppState& state, const PathParams& params, std::string_view) -> std::optional<std::int64_t> {
            // Two cases name no product: a path without a usable session_id, and a session that is
            // not recorded. Otherwise the recorded place supplies the product whose folder the two
            // session routes wait for.
            const auto session = id_param(params, "session_id");
            if (!session) return std::nullopt;
            const auto place = generation_sessions(state).find(*session);
            if (!place) return std::nullopt;
            return place->product_id;
        });
    routes.get("/generation/sessions/{session_id}", get_session_chapter_route, {.gate = session_docs_folder});
    routes.post("/generation/sessions/{session_id}/cancel", cancel_session_chapter_route,
                {.gate = session_docs_folder});
    // Starting a batch waits for the docs folder, but the three batch routes after it take no
    // gate. They work through the batch registry, so a client can follow or cancel a batch while
    // the folder is busy.
    routes.post("/generation/products/{id}/chapter-batches", start_batch, {.gate = docs_folder});
    routes.get("/generation/products/{id}/chapter-batches/active", get_active_batch);
    routes.get("/generation/chapter-batches/{batch_id}", get_batch);
    routes.post("/generation/chapter-batches/{batch_id}/cancel", cancel_batch);
}

}  // namespace qorva
