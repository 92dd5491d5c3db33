// The guard in front of both exploration MCP endpoints: a loopback peer and
// the bearer token the agent loop issued for a session. It attaches the
// call's BridgeAccess, which every exploration tool reads.
#pragma once

#include <any>

#include "http/types.hpp"

namespace qorva {
struct AppState;
}

namespace qorva::exploration {

// Returns the BridgeAccess (inside std::any). Throws ApiError: 400
// "exploration.bridgeLocalOnly", 401 "exploration.bridgeTokenMissing",
// 401 "exploration.bridgeTokenInvalid", 500 "internal.error".
std::any bridge_token_guard(const AppState& state, const HttpRequest& request);

}  // namespace qorva::exploration
