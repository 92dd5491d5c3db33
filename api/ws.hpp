// The WebSocket endpoint "/ws": greeting, stored snapshots and live state,
// then live hub events and the replies to the client's commands.
#pragma once

#include <chrono>
#include <cstddef>

#include "realtime/dispatch.hpp"
#include "server/connection_timeouts.hpp"
#include "server/websocket_upgrade.hpp"

namespace qorva {

class Router;

struct WsConnectionOptions {
    // Hub events wait in the subscription while this many replies are queued.
    std::size_t hub_high_water = realtime::HubForwarder::kDefaultHighWater;
    // Bytes a connection may have waiting to be sent before it is dropped.
    std::size_t max_pending_bytes = ReplyQueue::kDefaultMaxPendingBytes;
    realtime::TaskSpawner spawn;  // unset: a detached thread per command
    // An unfinished message whose next piece takes longer ends the connection.
    std::chrono::milliseconds message_timeout = connection_timeouts().ws_message;
    // Headers of every answer (Vary, the CORS origin) for the 101 and the refusals.
    HeaderMap answer_headers;
};

// The handler of GET "/ws": checks the upgrade request, completes the
// handshake and runs the connection on the stream's executor. Returns at once.
void ws_upgrade(boost::beast::tcp_stream stream, WebSocketRequest request, AppState state, HeaderMap answer_headers);
void ws_upgrade_with(boost::beast::tcp_stream stream, WebSocketRequest request, AppState state,
                     WsConnectionOptions options);

// Installs ws_upgrade as the router's "/ws" acceptor.
void register_ws_route(Router& router);

}  // namespace qorva
