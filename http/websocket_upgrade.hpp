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

#include "core/app_state.hpp"
#include "http/types.hpp"

namespace qorva {

class Router;

using WebSocketRequest = boost::beast::http::request<boost::beast::http::string_body>;

// Receives every GET and HEAD request of "/ws" after the HTTP layer has read
// it and checked its Host and Origin. It owns the stream from then on: it
// refuses a request that is no valid handshake, or performs the handshake
// (websocket::stream::async_accept with the request) and runs the socket on
// the stream's executor. It must return promptly (spawn the socket's work).
// Its answer, 101 or a refusal, carries `answer_headers` (Vary and the CORS
// origin, as every other answer). The HTTP layer logs the exchange when
// handing over (101 for a request that asks for the upgrade) and no longer
// counts the connection when draining.
using WebSocketAcceptor = std::function<void(boost::beast::tcp_stream stream, WebSocketRequest request,
                                             AppState state, HeaderMap answer_headers)>;

struct WebSocketAcceptorSlot {
    WebSocketAcceptor accept;
};

// Installs the acceptor of "/ws" on a router built by build_router. Until an
// acceptor is installed, GET "/ws" answers 404 "http.notFound".
void install_websocket_acceptor(Router& router, WebSocketAcceptor acceptor);

}  // namespace qorva
