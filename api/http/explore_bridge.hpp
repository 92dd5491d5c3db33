// The HTTP form of the exploration bridge, under "/explore/bridge/{session_id}/":
// the access frame every bridge route runs, and the act, reset, context,
// progress and edit-identifier routes.
#pragma once

#include <cstdint>
#include <string_view>

#include "http/route_table.hpp"
#include "services/exploration/bridge/bridge_access.hpp"

namespace qorva {

// "{session_id}" as a signed 64-bit integer with an optional sign; a plain
// 400 "Invalid URL: …" otherwise. POST routes read it before their body.
std::int64_t bridge_session_id(const HttpRequest& request);

inline constexpr std::string_view kBridgeTokenHeader = "x-qorva-explore-token";

// The bridge's routes answer only the holder of the session's token
// (kBridgeTokenHeader), the agent, which no page can send: they take no
// proof of the interface's.
inline const RouteOptions kBridgeToken{.interface_only = false};

// The first token header as presented (not trimmed; tab allowed), after the
// peer: 400 "exploration.bridgeLocalOnly", 400 "exploration.bridgeTokenMissing".
exploration::BridgeAccess read_bridge_token_header(std::int64_t session_id, const HeaderMap& headers,
                                                   std::string_view peer_addr);

// The frame after the body: the peer and the token header, then the check
// against the session's live bridge. Throws the frame's ApiErrors.
exploration::BridgeAccess read_bridge_access(const HttpRequest& request);
exploration::BridgeAccess admit_bridge_request(const AppState& state, const HttpRequest& request);

void register_explore_bridge_routes(RouteTable& routes);

}  // namespace qorva
