/*
 * Turns HTTP requests about context sessions into calls on the session store and its results into
 * JSON. A start names the product in the path; read, delete and tool call carry just the session
 * id and look the session up in the store, which is reached through the application state, so the
 * handlers keep nothing between requests. The start and the tool call pass a project folder gate
 * before they run, the read and the delete do not.
 */
#include "api/http/context.hpp"
#include "api/http/docs_folder_gate.hpp"
#include "api/http/named_product_gate.hpp"

#include "core/app_state.hpp"
#include "core/error.hpp"
#include "http/json_body.hpp"
#include "services/source_sessions/session_store.hpp"
#include "services/source_sessions/start.hpp"
#include "services/source_sessions/tools.hpp"

namespace qorva {
namespace {

// Shared by read, delete and tool call, so an unknown session gives a client the same code on the
// three routes.
ApiError session_not_found() { return not_found("context.sessionNotFound"); }

}  // namespace

HttpResponse start_context_session_route(const AppState& state, HttpRequest& request) {
    const std::int64_t product_id = path_param_i64(request, "id");
    // A body without a scope reaches the start as an empty optional; what that means is decided
    // there.
    const auto scope = read_json_record(request, "StartSessionInput", [](const RecordReader& reader) {
        return reader.optional<std::string>("scope");
    });
    return json_response(source_sessions::start_context_session(state, source_sessions::context_session_store(state), product_id, scope));
}

HttpResponse get_context_session(const AppState& state, HttpRequest& request) {
    auto view = source_sessions::context_session_store(state).with_session(path_param(request, "session_id"), source_sessions::context_session_view);
    if (!view) throw session_not_found();
    return json_response(*view);
}

HttpResponse delete_context_session(const AppState& state, HttpRequest& request) {
    if (!source_sessions::context_session_store(state).erase(path_param(request, "session_id"))) throw session_not_found();
    return HttpResponse::empty(204);
}

HttpResponse call_context_session_tool(const AppState& state, HttpRequest& request) {
    const Json arguments = read_json_body(request);
    const auto answer = source_sessions::context_session_tool(source_sessions::context_session_store(state), path_param(request, "session_id"),
                                                      path_param(request, "tool"), arguments);
    if (!answer) throw session_not_found();
    // Written compactly, with bytes that are not valid UTF-8 replaced: under the default error
    // handler one such byte in a tool's answer would make dump throw.
    return HttpResponse::json_text(200, answer->dump(-1, ' ', false, source_sessions::SortedJson::error_handler_t::replace));
}

void register_context_routes(RouteTable& routes) {
    // The session's start reads the product's project folder.
    routes.post("/products/{id}/context/sessions", start_context_session_route, {.gate = project_folder_gate()});
    routes.get("/context/sessions/{session_id}", get_context_session);
    routes.del("/context/sessions/{session_id}", delete_context_session);
    // A tool reads the session's product's project folder: the product is
    // the one the session was started for, told from the store's memory.
    routes.post("/context/sessions/{session_id}/tools/{tool}", call_context_session_tool,
                {.gate = named_product_folder_gate(
                     FolderDevices::Folder::project,
                     [](const AppState& state, const PathParams& params, std::string_view) -> std::optional<std::int64_t> {
                         // Without a store, or with an id it does not know, no product is named
                         // here; the not-found answer is left to the handler.
                         const auto store = find_feature_state<source_sessions::ContextSessionStore>(state);
                         const auto id = params.find("session_id");
                         if (!store || id == params.end()) return std::nullopt;
                         return store->product_of(id->second);
                     })});
}

}  // namespace qorva
