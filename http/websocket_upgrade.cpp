/*
 * Wraps the acceptor in a shared, immutable slot and hands it to the router.
 */
#include "http/websocket_upgrade.hpp"

#include "http/router.hpp"

namespace qorva {

void install_websocket_acceptor(Router& router, WebSocketAcceptor acceptor) {
    router.set_websocket_acceptor(std::make_shared<const WebSocketAcceptorSlot>(WebSocketAcceptorSlot{std::move(acceptor)}));
}

}  // namespace qorva
