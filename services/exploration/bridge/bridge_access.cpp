/*
 * Admits a caller to a session's bridge by parsing the peer address to its binary form and then
 * asking the registry about the token. Text that does not parse as an address counts as not local.
 */
#include "services/exploration/bridge/bridge_access.hpp"

#include <arpa/inet.h>

#include <cstring>

#include "core/error.hpp"
#include "services/exploration/live/bridge_registry.hpp"

namespace qorva::exploration {

bool is_loopback_peer(std::string_view peer_addr) {
    std::string host;
    if (peer_addr.starts_with('[')) {
        const auto close = peer_addr.find(']');
        if (close == std::string_view::npos) return false;
        host = std::string(peer_addr.substr(1, close - 1));
        in6_addr address{};
        if (inet_pton(AF_INET6, host.c_str(), &address) != 1) return false;
        return std::memcmp(&address, &in6addr_loopback, sizeof address) == 0;
    }
    // The last colon separates the port; an address without one is used whole.
    const auto colon = peer_addr.rfind(':');
    host = std::string(colon == std::string_view::npos ? peer_addr : peer_addr.substr(0, colon));
    in_addr address{};
    if (inet_pton(AF_INET, host.c_str(), &address) != 1) return false;
    return (ntohl(address.s_addr) >> 24) == 127;
}

void authorize_bridge_request(const BridgeRegistry& registry, const BridgeAccess& access) {
    if (!is_loopback_peer(access.peer_addr)) throw bad_request("exploration.bridgeLocalOnly");
    const auto matches = registry.token_matches(access.session_id, bridge_token_digest(access.token));
    // An empty result means no bridge for the session, which is distinct from a wrong token.
    if (!matches) throw not_found("exploration.bridgeMissing");
    if (!*matches) throw bad_request("exploration.bridgeTokenInvalid");
}

}  // namespace qorva::exploration
