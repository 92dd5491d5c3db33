/*
 * Resolves an agent's bridge token to its session without passing the raw token on: the token is
 * hashed once and both lookups work on that digest. The registry of live bridges is searched in
 * memory, and the token table is queried only when that finds nothing. The caller learns from the
 * stored flag which of the two answered.
 */
#include "services/exploration/bridge/bridge_tokens.hpp"

#include <string>

#include "core/app_state.hpp"
#include "db/with_connection.hpp"
#include "services/exploration/live/state.hpp"

namespace qorva::exploration {
namespace {

std::string hex_of(const TokenDigest& digest) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(digest.size() * 2);
    for (const unsigned char byte : digest) {
        // High half first, in lower case: byte 0x3f becomes "3f". The query compares text exactly,
        // so this spelling must match the one in token_hash.
        out += kHex[byte >> 4];
        out += kHex[byte & 0x0F];
    }
    return out;
}

}  // namespace

std::optional<std::int64_t> find_bridge_session_by_token_hash(const BridgeRegistry& registry,
                                                              const TokenDigest& digest) {
    return registry.find_session_by_token_digest(digest);
}

std::optional<std::int64_t> find_persisted_bridge_session(db::Connection& connection, const TokenDigest& digest) {
    auto statement =
        connection.cached("SELECT session_id FROM exploration_bridge_token WHERE token_hash = ? AND deleted = 0");
    statement.bind(1, hex_of(digest));
    if (!statement.step()) return std::nullopt;
    // SQLite may hold text in an integer column and would convert it silently on reading, so
    // another type is an error, not a session number.
    if (statement.column_type(0) != db::StoredType::Integer) {
        throw db::DbError(db::DbErrorKind::TypeMismatch, "exploration_bridge_token.session_id is not an integer");
    }
    return statement.column_int64(0);
}

std::optional<BridgeTokenOwner> find_bridge_token_owner(const AppState& state, std::string_view token) {
    const TokenDigest digest = bridge_token_digest(token);
    if (const auto live = find_bridge_session_by_token_hash(exploration_service(state).bridges(), digest)) {
        return BridgeTokenOwner{*live, false};
    }
    const auto stored = with_connection(
        state, [&](db::Connection& connection) { return find_persisted_bridge_session(connection, digest); });
    if (!stored) return std::nullopt;
    return BridgeTokenOwner{*stored, true};
}

}  // namespace qorva::exploration
