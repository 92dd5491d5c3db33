// Who is calling a bridge operation (the entry that was called reads it from
// its request), and the one check every bridge operation runs first: a
// loopback peer, a live bridge for the session, and the bridge's token
// (compared by its SHA-256 digest in constant time).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace qorva::exploration {

class BridgeRegistry;

struct BridgeAccess {
    std::string token;      // exactly as presented
    std::string peer_addr;  // "127.0.0.1:53211" or "[::1]:53211"
    std::int64_t session_id = 0;
    // The MCP guard found the token among the stored tokens; not read here.
    bool stored_token_match = false;
};

// 127.0.0.0/8 or exactly ::1; an IPv4 address mapped into IPv6 is not.
bool is_loopback_peer(std::string_view peer_addr);

// 400 "exploration.bridgeLocalOnly", 404 "exploration.bridgeMissing",
// 400 "exploration.bridgeTokenInvalid".
void authorize_bridge_request(const BridgeRegistry& registry, const BridgeAccess& access);

}  // namespace qorva::exploration
