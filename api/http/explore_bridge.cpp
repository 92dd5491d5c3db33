#include "api/http/explore_bridge.hpp"

#include <charconv>

#include "core/app_state.hpp"
#include "core/error.hpp"
#include "http/json_body.hpp"
#include "services/exploration/actions/action_records.hpp"
#include "services/exploration/actions/bridge_act.hpp"
#include "services/exploration/bridge/bridge_inputs.hpp"
#include "services/exploration/actions/bridge_progress.hpp"
#include "services/exploration/live/bridge_registry.hpp"
#include "services/exploration/actions/bridge_identifier_edit.hpp"
#include "services/exploration/actions/bridge_reset.hpp"
#include "services/exploration/ir/step_json.hpp"
#include "services/exploration/bridge/json_fields.hpp"
#include "services/exploration/bridge/bridge_capture.hpp"
#include "services/exploration/live/state.hpp"

namespace qorva {
namespace {

using namespace exploration;

struct BridgeResetInput {
    std::string base_url;
    std::string scenario_id;
    std::vector<IrStep> setup;
};

BridgeResetInput read_reset_input(const Json& value) {
    static const std::vector<RecordMember> list = {
        {"baseUrl", {}, true}, {"scenarioId", {"testCaseId", "test_case_id"}, true}, {"setup", {}, false}};
    BridgeResetInput out;
    read_record_members(value, "BridgeResetInput", list, {}, [&](std::size_t index, const Json& v, const std::string& at) {
        if (index == 0) out.base_url = fields::text_of(v, at);
        else if (index == 1) out.scenario_id = fields::text_of(v, at);
        else {
            if (!v.is_array()) fields::fail(at, "invalid type: " + describe_json_value(v) + ", expected a sequence");
            for (std::size_t i = 0; i < v.size(); ++i) {
                out.setup.push_back(deserialize_ir_step(v[i], JsonCarrier::Body, at + "[" + std::to_string(i) + "]"));
            }
        }
    });
    return out;
}

// The twin of the observe route: the page or screen as it is now.
HttpResponse bridge_context_route(const AppState& state, HttpRequest& request) {
    const auto access = admit_bridge_request(state, request);
    return json_response(serialize_observation(observe_session(state, access.session_id)));
}

// The checks after the frame are the MCP act tool's too: one service function.
HttpResponse bridge_act_route(const AppState& state, HttpRequest& request) {
    bridge_session_id(request);
    const auto input = decode_json_body(request, [](const Json& body) { return deserialize_bridge_act_input(body); });
    const auto access = read_bridge_access(request);
    return HttpResponse::json_text(200, serialize_act_output(act_on_bridge(state, access, input)));
}

HttpResponse bridge_reset_route(const AppState& state, HttpRequest& request) {
    const std::int64_t session_id = bridge_session_id(request);
    const auto input = decode_json_body(request, read_reset_input);
    admit_bridge_request(state, request);
    reset_bridge_session(state, session_id, input.base_url, input.setup, input.scenario_id);
    return HttpResponse::json_text(200, R"({"reset":true})");
}

HttpResponse bridge_progress_route(const AppState& state, HttpRequest& request) {
    bridge_session_id(request);
    const auto input = decode_json_body(request, [](const Json& body) { return deserialize_bridge_progress_input(body); });
    // The progress operation runs the authorisation itself, first.
    const auto view = apply_bridge_progress(state, read_bridge_access(request), input);
    return json_response(to_json(view));
}

HttpResponse bridge_edit_identifier_route(const AppState& state, HttpRequest& request) {
    bridge_session_id(request);
    auto input = decode_json_body(request, [](const Json& body) { return deserialize_identifier_edit_input(body); });
    const auto access = read_bridge_access(request);
    return json_response(serialize_identifier_edit_result(edit_identifier_on_bridge(state, access, std::move(input))));
}

}  // namespace

std::int64_t bridge_session_id(const HttpRequest& request) {
    const std::string& text = path_param(request, "session_id");
    std::string_view digits = text;
    if (digits.size() > 1 && digits.front() == '+' && digits[1] != '-') digits.remove_prefix(1);
    std::int64_t value = 0;
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size()) {
        throw RequestRejection(400, "Invalid URL: Cannot parse `" + text + "` to a `i64`");
    }
    return value;
}

exploration::BridgeAccess read_bridge_token_header(std::int64_t session_id, const HeaderMap& headers,
                                                   std::string_view peer_addr) {
    if (!exploration::is_loopback_peer(peer_addr)) throw bad_request("exploration.bridgeLocalOnly");
    // lower_bound: the first of repeated headers (find may give any of them)
    const auto found = headers.lower_bound(kBridgeTokenHeader);
    if (found == headers.end() || HeaderNameLess{}(kBridgeTokenHeader, found->first)) {
        throw bad_request("exploration.bridgeTokenMissing");
    }
    for (const unsigned char byte : found->second) {
        if (byte != '\t' && (byte < 0x20 || byte > 0x7E)) throw bad_request("exploration.bridgeTokenMissing");
    }
    return exploration::BridgeAccess{found->second, std::string(peer_addr), session_id, false};
}

exploration::BridgeAccess read_bridge_access(const HttpRequest& request) {
    return read_bridge_token_header(bridge_session_id(request), request.headers, request.remote_addr);
}

exploration::BridgeAccess admit_bridge_request(const AppState& state, const HttpRequest& request) {
    auto access = read_bridge_access(request);
    exploration::authorize_bridge_request(exploration::exploration_service(state).bridges(), access);
    return access;
}

void register_explore_bridge_routes(RouteTable& routes) {
    routes.get("/explore/bridge/{session_id}/context", bridge_context_route);
    routes.post("/explore/bridge/{session_id}/act", bridge_act_route, kBridgeToken);
    routes.post("/explore/bridge/{session_id}/reset", bridge_reset_route, kBridgeToken);
    routes.post("/explore/bridge/{session_id}/progress", bridge_progress_route, kBridgeToken);
    routes.post("/explore/bridge/{session_id}/edit-identifier", bridge_edit_identifier_route, kBridgeToken);
}

}  // namespace qorva
