#include "api/http/explore_bridge_capture.hpp"

#include "api/http/explore_bridge.hpp"
#include "api/http/runner_failure_response.hpp"
#include "http/json_body.hpp"
#include "services/exploration/bridge/bridge_capture.hpp"
#include "services/exploration/bridge/bridge_inputs.hpp"

namespace qorva {
namespace {

// Each body is read before any access check, so a malformed one is refused
// even from a peer that is not local.

HttpResponse bridge_observe(const AppState& state, HttpRequest& request) {
    const auto access = admit_bridge_request(state, request);
    return with_runner_failure_detail([&] {
        return json_response(exploration::serialize_observation(exploration::observe_session(state, access.session_id)));
    });
}

HttpResponse bridge_verify(const AppState& state, HttpRequest& request) {
    bridge_session_id(request);
    const auto input = decode_json_body(request, [](const Json& body) { return exploration::read_verify_input(body); });
    const auto access = admit_bridge_request(state, request);
    exploration::verify_session_intent_step(state, access.session_id, input);
    return json_response(Json{{"ok", true}});
}

HttpResponse bridge_screenshot(const AppState& state, HttpRequest& request) {
    bridge_session_id(request);
    const auto input =
        decode_json_body(request, [](const Json& body) { return exploration::deserialize_bridge_screenshot_input(body); });
    const auto access = admit_bridge_request(state, request);
    return with_runner_failure_detail([&] {
        return json_response(Json{{"path", exploration::take_manual_screenshot(state, access.session_id, input.full_page)}});
    });
}

}  // namespace

void register_explore_bridge_capture_routes(RouteTable& routes) {
    routes.get("/explore/bridge/{session_id}/observe", bridge_observe);
    routes.post("/explore/bridge/{session_id}/verify", bridge_verify, kBridgeToken);
    routes.post("/explore/bridge/{session_id}/screenshot", bridge_screenshot, kBridgeToken);
}

}  // namespace qorva
