// Which session an agent's bridge token belongs to: a live bridge of this
// process first, then the stored token rows (a token outlives a restart of
// the server, so the agent can still read its resume summary).
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "services/exploration/live/bridge_registry.hpp"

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

struct BridgeTokenOwner {
    std::int64_t session_id = 0;
    bool stored = false;  // found only among the stored rows
};

// The live bridges are asked first (their read lock is released before the
// database is asked). None when the token is unknown.
std::optional<BridgeTokenOwner> find_bridge_token_owner(const AppState& state, std::string_view token);

}  // namespace qorva::exploration
