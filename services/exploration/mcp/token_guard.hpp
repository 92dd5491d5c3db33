// The guard in front of both exploration MCP endpoints: a loopback peer and
// the bearer token the agent loop issued for a live session. It attaches the
// call's BridgeAccess, which every exploration tool reads.
#pragma once

#include <any>
#include <cstdint>
#include <optional>

#include "http/types.hpp"
#include "services/exploration/bridge_registry.hpp"

namespace qorva {
struct AppState;
namespace db {
class Connection;
}
}  // namespace qorva

namespace qorva::exploration {

// The session of a live bridge holding the token with this digest.
std::optional<std::int64_t> find_bridge_session_by_token_hash(const BridgeRegistry& registry,
                                                              const TokenDigest& digest);
// The session of a stored, not deleted token row with this digest. Throws db::DbError.
std::optional<std::int64_t> find_persisted_bridge_session(db::Connection& connection, const TokenDigest& digest);

// Returns the BridgeAccess (inside std::any). Throws ApiError: 400
// "exploration.bridgeLocalOnly", 401 "exploration.bridgeTokenMissing",
// 401 "exploration.bridgeTokenInvalid", 500 "internal.error".
std::any bridge_token_guard(const AppState& state, const HttpRequest& request);

}  // namespace qorva::exploration
