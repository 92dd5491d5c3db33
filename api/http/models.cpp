/*
 * Maps the model configuration routes onto the model_configs service: a handler decodes the path
 * id and the JSON body, makes one service call and turns the result into JSON or a bodiless 204.
 * The handlers keep no state of their own; whatever lasts between requests is reached through the
 * AppState passed in.
 */
#include "api/http/models.hpp"

#include "http/json_body.hpp"
#include "services/models/model_configs.hpp"

namespace qorva {
namespace {

ModelInput read_input(const HttpRequest& request) {
    // Create and update share this reader, so both bodies go through the same record rules.
    return read_json_record(request, "ModelInput", [](const RecordReader& reader) { return read_model_input(reader); });
}

}  // namespace

HttpResponse list_models(const AppState& state, HttpRequest&) {
    Json views = Json::array();
    for (const auto& view : list_model_configs(state)) views.push_back(view.to_json());
    return json_response(views);
}

HttpResponse create_model(const AppState& state, HttpRequest& request) {
    return json_response(create_model_config(state, read_input(request)).to_json(), 201);
}

HttpResponse update_model(const AppState& state, HttpRequest& request) {
    // The id is read in a statement of its own because C++ leaves the evaluation order of function
    // arguments open; this way the path is read before the body.
    const std::int64_t id = path_param_i64(request, "id");
    return json_response(update_model_config(state, id, read_input(request)).to_json());
}

HttpResponse delete_model(const AppState& state, HttpRequest& request) {
    delete_model_config(state, path_param_i64(request, "id"));
    return HttpResponse::empty(204);
}

HttpResponse set_default_model(const AppState& state, HttpRequest& request) {
    set_default_model_config(state, path_param_i64(request, "id"));
    return HttpResponse::empty(204);
}

HttpResponse get_model_api_key(const AppState& state, HttpRequest& request) {
    Json view = Json::object();
    view["apiKey"] = read_stored_api_key(state, path_param_i64(request, "id"));
    // the plain key must not linger in any cache
    return json_response(view).set_header("Cache-Control", "no-store");
}

void register_models_routes(RouteTable& routes) {
    routes.get("/models", list_models);
    routes.post("/models", create_model);
    routes.patch("/models/{id}", update_model);
    routes.del("/models/{id}", delete_model);
    routes.patch("/models/{id}/default", set_default_model);
    routes.get("/models/{id}/api-key", get_model_api_key);
}

}  // namespace qorva
