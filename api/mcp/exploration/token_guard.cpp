/*
 * Admits a request to the exploration tools by checking the peer address first, then the presence
 * of a bearer token, then its owner, and hands on the session found.
 */
#include "api/mcp/exploration/token_guard.hpp"

#include "api/mcp/tool_frame.hpp"
#include "core/error.hpp"
#include "services/exploration/bridge/bridge_access.hpp"
#include "services/exploration/bridge/bridge_tokens.hpp"

namespace qorva::exploration {

std::any bridge_token_guard(const AppState& state, const HttpRequest& request) {
    if (!is_loopback_peer(request.remote_addr)) throw bad_request("exploration.bridgeLocalOnly");
    auto token = bearer_token(request);
    if (!token) throw unauthorized("exploration.bridgeTokenMissing");
    const auto owner = find_bridge_token_owner(state, *token);
    if (!owner) throw unauthorized("exploration.bridgeTokenInvalid");
    // The token is moved out only now, after the owner lookup has used it.
    return BridgeAccess{std::move(*token), request.remote_addr, owner->session_id, owner->stored};
}

}  // namespace qorva::exploration
