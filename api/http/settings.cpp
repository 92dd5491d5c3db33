/*
 * Tests a model connection and reads or changes the application settings. Reading and updating
 * both end in app_settings_view, so the two answers have the same shape. The connection test calls
 * a model within the request and is therefore gated.
 */
#include "api/http/settings.hpp"
#include "api/http/lanes.hpp"

#include "http/json_body.hpp"
#include "services/app_settings/app_settings.hpp"
#include "services/models/model_test.hpp"

namespace qorva {
namespace {

HttpResponse app_settings_view(bool allow_ui_identifier_edits) {
    Json view = Json::object();
    view["allowUiIdentifierEdits"] = allow_ui_identifier_edits;
    return json_response(view);
}

}  // namespace

HttpResponse test_model_connection_route(const AppState& state, HttpRequest& request) {
    const ModelTestInput input =
        read_json_record(request, "ModelTestInput", [](const RecordReader& reader) { return read_model_test_input(reader); });
    return json_response(test_model_connection(state, input));
}

HttpResponse get_app_settings(const AppState& state, HttpRequest&) {
    return app_settings_view(load_allow_ui_identifier_edits(state));
}

HttpResponse update_app_settings(const AppState& state, HttpRequest& request) {
    const auto value = read_json_record(request, "UpdateAppSettings", [](const RecordReader& reader) {
        // A misspelt member is refused here; otherwise it would look like an absent value and the
        // update would seem to succeed.
        reader.deny_unknown({"allowUiIdentifierEdits"});
        return reader.optional<bool>("allowUiIdentifierEdits");
    });
    // The answer carries the value the service returns, not the one sent, because the request may
    // leave it out.
    return app_settings_view(update_allow_ui_identifier_edits(state, value));
}

void register_settings_routes(RouteTable& routes) {
    routes.post("/settings/model/test", test_model_connection_route, {.gate = model_call_gate()});
    routes.get("/settings/app", get_app_settings);
    routes.patch("/settings/app", update_app_settings);
}

}  // namespace qorva
