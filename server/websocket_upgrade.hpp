// Hand-over of a WebSocket upgrade on GET "/ws" to the realtime channel.
//
// The only header that carries Beast types: include it from the server's and
// the realtime channel's .cpp files only.
#pragma once

#include <functional>
#include <memory>

#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>

#include "server/app_state.hpp"

namespace qorva {

class Router;

using WebSocketRequest = boost::beast::http::request<boost::beast::http::string_body>;

// Receives the connection after the HTTP layer has read the upgrade request
// and checked its Host and Origin. It owns the stream from then on: it
// performs the WebSocket handshake (websocket::stream::async_accept with the
// request) and runs the socket on the stream's executor. It must return
// promptly (spawn the socket's work); the HTTP layer logs status 101 once it
// returns and no longer counts the connection when draining at shut-down.
using WebSocketAcceptor =
    std::function<void(boost::beast::tcp_stream stream, WebSocketRequest request, AppState state)>;

struct WebSocketAcceptorSlot {
    WebSocketAcceptor accept;
};

// Installs the acceptor of "/ws" on a router built by build_router. Until an
// acceptor is installed, GET "/ws" answers 404 "http.notFound".
void install_websocket_acceptor(Router& router, WebSocketAcceptor acceptor);

}  // namespace qorva
