#include "services/exploration/mcp/token_guard.hpp"

#include "core/app_state.hpp"
#include "core/error.hpp"
#include "services/exploration/bridge_access.hpp"
#include "services/exploration/db_access.hpp"
#include "services/exploration/state.hpp"

namespace qorva::exploration {
namespace {

constexpr std::string_view kAuthorization = "Authorization";

std::string hex_of(const TokenDigest& digest) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(digest.size() * 2);
    for (const unsigned char byte : digest) {
        out += kHex[byte >> 4];
        out += kHex[byte & 0x0F];
    }
    return out;
}

// The token after "Bearer " or "bearer ", untrimmed (it may be empty).
std::string bearer_token(const HttpRequest& request) {
    // lower_bound: the first of repeated headers
    const auto found = request.headers.lower_bound(kAuthorization);
    if (found == request.headers.end() || HeaderNameLess{}(kAuthorization, found->first)) {
        throw unauthorized("exploration.bridgeTokenMissing");
    }
    const std::string& value = found->second;
    for (const unsigned char byte : value) {
        if (byte != '\t' && (byte < 0x20 || byte > 0x7E)) throw unauthorized("exploration.bridgeTokenMissing");
    }
    if (value.size() < 7 || (!value.starts_with("Bearer ") && !value.starts_with("bearer "))) {
        throw unauthorized("exploration.bridgeTokenMissing");
    }
    return value.substr(7);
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
    if (statement.column_type(0) != db::StoredType::Integer) {
        throw db::DbError(db::DbErrorKind::TypeMismatch, "exploration_bridge_token.session_id is not an integer");
    }
    return statement.column_int64(0);
}

std::any bridge_token_guard(const AppState& state, const HttpRequest& request) {
    if (!is_loopback_peer(request.remote_addr)) throw bad_request("exploration.bridgeLocalOnly");
    std::string token = bearer_token(request);
    const TokenDigest digest = bridge_token_digest(token);
    BridgeAccess access{std::move(token), request.remote_addr, 0, false};
    // The registry's read lock is released before the database is asked.
    if (const auto live = find_bridge_session_by_token_hash(exploration_service(state).bridges(), digest)) {
        access.session_id = *live;
        return access;
    }
    const auto stored = with_connection(
        state, [&](db::Connection& connection) { return find_persisted_bridge_session(connection, digest); });
    if (!stored) throw unauthorized("exploration.bridgeTokenInvalid");
    access.session_id = *stored;
    access.stored_token_match = true;
    return access;
}

}  // namespace qorva::exploration
