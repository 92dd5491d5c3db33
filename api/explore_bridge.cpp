/*
 * Identifies and admits bridge requests. The session id from the path, the headers and the remote
 * address become a BridgeAccess, which admit_bridge_request checks against the exploration
 * service's bridges and returns only if that check does not throw.
 */
#include "api/explore_bridge.hpp"

#include <charconv>

#include "server/app_state.hpp"
#include "server/http_json.hpp"
#include "services/exploration/state.hpp"

namespace qorva {

std::int64_t bridge_session_id(const HttpRequest& request) {
    const std::string& text = path_param(request, "session_id");
    std::string_view digits = text;
    // from_chars takes no leading plus, so one is dropped: "+5" gives 5, while "+-5" keeps its
    // plus and is refused.
    if (digits.size() > 1 && digits.front() == '+' && digits[1] != '-') digits.remove_prefix(1);
    std::int64_t value = 0;
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    // Comparing end with the text's end refuses trailing characters such as "12a".
    if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size()) {
        throw RequestRejection(400, "Invalid URL: Cannot parse `" + text + "` to a `i64`");
    }
    return value;
}

exploration::BridgeAccess read_bridge_access(const HttpRequest& request) {
    return exploration::read_bridge_token_header(bridge_session_id(request), request.headers, request.remote_addr);
}

exploration::BridgeAccess admit_bridge_request(const AppState& state, const HttpRequest& request) {
    auto access = read_bridge_access(request);
    exploration::authorize_bridge_request(exploration::exploration_service(state).bridges(), access);
    return access;
}

void register_explore_bridge_routes(RouteTable&) {}

}  // namespace qorva
