#include "api/http/context.hpp"

#include "core/app_state.hpp"
#include "core/error.hpp"
#include "http/json_body.hpp"
#include "services/context/session_store.hpp"
#include "services/context/start.hpp"
#include "services/context/tools.hpp"

namespace qorva {
namespace {

context::ContextSessionStore& session_store(const AppState& state) {
    if (!state.context_sessions) throw internal_error_from("context session store missing");
    return *state.context_sessions;
}

ApiError session_not_found() { return not_found("context.sessionNotFound"); }

}  // namespace

HttpResponse start_context_session_route(const AppState& state, HttpRequest& request) {
    const std::int64_t product_id = path_param_i64(request, "id");
    const auto scope = read_json_record(request, "StartSessionInput", [](const RecordReader& reader) {
        return reader.optional<std::string>("scope");
    });
    return json_response(context::start_context_session(state, session_store(state), product_id, scope));
}

HttpResponse get_context_session(const AppState& state, HttpRequest& request) {
    auto view = session_store(state).with_session(path_param(request, "session_id"), context::context_session_view);
    if (!view) throw session_not_found();
    return json_response(*view);
}

HttpResponse delete_context_session(const AppState& state, HttpRequest& request) {
    if (!session_store(state).erase(path_param(request, "session_id"))) throw session_not_found();
    return HttpResponse::empty(204);
}

HttpResponse call_context_session_tool(const AppState& state, HttpRequest& request) {
    const Json arguments = read_json_body(request);
    const auto answer = context::context_session_tool(session_store(state), path_param(request, "session_id"),
                                                      path_param(request, "tool"), arguments);
    if (!answer) throw session_not_found();
    return HttpResponse::json_text(200, answer->dump(-1, ' ', false, context::SortedJson::error_handler_t::replace));
}

void register_context_routes(RouteTable& routes) {
    routes.post("/products/{id}/context/sessions", start_context_session_route);
    routes.get("/context/sessions/{session_id}", get_context_session);
    routes.del("/context/sessions/{session_id}", delete_context_session);
    routes.post("/context/sessions/{session_id}/tools/{tool}", call_context_session_tool);
}

}  // namespace qorva
