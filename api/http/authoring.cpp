/*
 * Serves the proposals, drafts and chats of the authoring assistant. Handlers take ids from the
 * path, decode a body or query where there is one, call the authoring, chapters or docs_store
 * services and answer JSON. Proposals live in a store reached through the state, which both the
 * handlers and the gate of the apply route consult. Registration decides what each route waits
 * for: a product's docs folder, the model's lane, or nothing.
 */
#include "api/http/authoring.hpp"
#include "api/http/docs_folder_gate.hpp"
#include "api/http/lanes.hpp"
#include "api/http/named_product_gate.hpp"

#include "core/error.hpp"
#include "http/json_body.hpp"
#include "http/query_record.hpp"
#include "services/authoring/chapter_chat.hpp"
#include "services/authoring/document_chat.hpp"
#include "services/authoring/document_history.hpp"
#include "services/authoring/draft_apply.hpp"
#include "services/authoring/proposal_apply.hpp"
#include "services/authoring/proposals.hpp"
#include "services/chapters/drafts.hpp"
#include "services/docs_store/drafts.hpp"
#include "services/docs_store/chapter_meta.hpp"

namespace qorva {
namespace {

HttpResponse show_proposal(const AppState& state, HttpRequest& request) {
    const auto proposal = authoring::proposal_store(state).get(path_param(request, "proposal_id"));
    // An id the store does not hold is a not-found error, so the pointer-like result is
    // dereferenced only when filled.
    if (!proposal) throw not_found("proposal.notFound");
    return json_response(authoring::proposal_to_json(*proposal));
}

HttpResponse discard_proposal(const AppState& state, HttpRequest& request) {
    // The store reports whether it removed anything, so discarding the same proposal twice
    // succeeds once and then gives the not-found error.
    if (!authoring::proposal_store(state).remove(path_param(request, "proposal_id"))) {
        throw not_found("proposal.notFound");
    }
    return json_response(Json{{"discarded", true}});
}

// Dumping and parsing each message rebuilds it as a Json value, so it nests in the list as
// structure and not as quoted text. A chat with no messages gives [].
Json history_json(const std::vector<docs_store::ChapterChatMessage>& messages) {
    Json list = Json::array();
    for (const auto& message : messages) list.push_back(Json::parse(docs_store::chat_message_to_json(message).dump()));
    return list;
}

HttpResponse show_document_chat_history(const AppState& state, HttpRequest& request) {
    // Only these two names are read. An absent scopeNodeId reaches the service as an empty
    // optional, which differs from a node id of 0.
    const QueryRecord query(request.query, {"scope", "scopeNodeId"});
    const auto scope = query.text("scope");
    const auto scope_node_id = query.signed_number("scopeNodeId");
    return json_response(history_json(authoring::show_document_chat_history(
        state, path_param_i64(request, "id"), path_param_i64(request, "document_id"), scope, scope_node_id)));
}

HttpResponse chapter_chat(const AppState& state, HttpRequest& request) {
    const auto input = read_json_record(request, "ChatInput", [](const RecordReader& reader) {
        return authoring::read_chat_input(reader);
    });
    return json_response(authoring::to_json(authoring::revise_chapter_by_chat(
        state, path_param_i64(request, "id"), path_param_i64(request, "node_id"), input)));
}

HttpResponse document_chat(const AppState& state, HttpRequest& request) {
    // The body is decoded before the chat call begins, so malformed input never costs a model
    // call.
    const auto input = decode_json_body(request, authoring::read_document_chat_input);
    return json_response(authoring::to_json(authoring::document_chat(
        state, path_param_i64(request, "id"), path_param_i64(request, "document_id"), input)));
}

HttpResponse apply_proposal_route(const AppState& state, HttpRequest& request) {
    const auto input = read_json_record(request, "ApplyProposalInput", [](const RecordReader& reader) {
        return authoring::read_apply_proposal_input(reader);
    });
    // The path gives only the proposal id; the product is not passed here, since the gate and the
    // service find it through the proposal.
    return json_response(authoring::to_json(authoring::apply_proposal(state, path_param(request, "proposal_id"), input)));
}

HttpResponse show_draft_route(const AppState& state, HttpRequest& request) {
    return json_response(chapters::draft_to_json(
        chapters::show_draft(state, path_param_i64(request, "id"), path_param(request, "draft_id"))));
}

HttpResponse apply_draft_route(const AppState& state, HttpRequest& request) {
    const auto input = decode_json_body(request, docs_store::apply_draft_input_from_json);
    return json_response(chapters::to_json(authoring::apply_draft(state, path_param(request, "draft_id"), input)));
}

HttpResponse discard_draft_route(const AppState& state, HttpRequest& request) {
    // No result is checked: the discarded answer is reached only when the service call returns
    // without throwing.
    chapters::discard_chapter_draft(state, path_param_i64(request, "id"), path_param(request, "draft_id"));
    return json_response(Json{{"discarded", true}});
}

}  // namespace

// Binds the handlers and picks a gate by what each one touches. A new route that reads or writes
// chapter files needs a docs folder gate too, or it would run beside work that holds the folder.
void register_authoring_routes(RouteTable& routes) {
    // Drafts read the product's chapters; an applied one names its product
    // in the body.
    const auto docs_folder = docs_folder_gate();
    // An applied proposal writes the chapters of the product it was made for.
    routes.post("/generation/proposals/{proposal_id}/apply", apply_proposal_route,
                {.gate = named_product_folder_gate(
                     FolderDevices::Folder::docs,
                     [](const AppState& state, const PathParams& params, std::string_view) -> std::optional<std::int64_t> {
                         // The path names a proposal and no product, so the store is asked which
                         // product it was made for, and that product's docs folder is the one to
                         // wait for. With no proposal_id parameter there is no product to name.
                         const auto id = params.find("proposal_id");
                         if (id == params.end()) return std::nullopt;
                         return authoring::proposal_store(state).product_of(id->second);
                     })});
    // Both draft routes carry the product id in the path, which the apply route below lacks; hence
    // its different gate.
    routes.get("/generation/products/{id}/drafts/{draft_id}", show_draft_route, {.gate = docs_folder});
    routes.del("/generation/products/{id}/drafts/{draft_id}", discard_draft_route, {.gate = docs_folder});
    routes.post("/generation/drafts/{draft_id}/apply", apply_draft_route, {.gate = body_docs_folder_gate()});
    // A chat reads the chapters, asks the model and writes the chat's
    // history: it waits in the model's lane beside its docs folder's.
    const auto chat = model_call_gate("id");
    // The gate is built with the parameter name "id", so both chat patterns must keep {id} as the
    // product's place in the path.
    routes.post("/generation/products/{id}/chapters/{node_id}/chat", chapter_chat, {.gate = chat});
    routes.post("/generation/products/{id}/documents/{document_id}/chat", document_chat, {.gate = chat});
    // Shares its path with the document chat above and differs by method. Reading history calls no
    // model, so it waits for the docs folder alone and not behind running chats.
    routes.get("/generation/products/{id}/documents/{document_id}/chat", show_document_chat_history,
               {.gate = docs_folder});
    // Showing and discarding a proposal touch only the proposal store and no chapter file, so
    // these two take no gate.
    routes.get("/generation/proposals/{proposal_id}", show_proposal);
    routes.del("/generation/proposals/{proposal_id}", discard_proposal);
}

}  // namespace qorva
