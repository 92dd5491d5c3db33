// The WebSocket endpoint "/ws": greeting, stored snapshots and live state,
// then live hub events and the replies to the client's commands.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>

#include "api/ws/dispatch.hpp"
#include "core/task_executor.hpp"
#include "http/answer_backlog.hpp"
#include "http/connection_timeouts.hpp"
#include "http/websocket_upgrade.hpp"

namespace qorva {

class Router;

struct WsConnectionOptions {
    static constexpr std::size_t kDefaultMaxUnfinishedCommands = 16;

    // Hub events wait in the subscription while this many replies are queued.
    std::size_t hub_high_water = ws::HubForwarder::kDefaultHighWater;
    // Bytes a connection may have waiting to be sent before it is dropped.
    std::size_t max_pending_bytes = ReplyQueue::kDefaultMaxPendingBytes;
    // The slow clients of all connections together; none when unset.
    std::shared_ptr<AnswerBacklog> backlog;
    // What the commands and the replay call; without it every command is
    // answered "internal.error" and the replay fails.
    ws::FeatureCallsPtr features;
    // Where command tasks run; its owner keeps it alive and shuts it down.
    // Without one every command is refused as at shut-down.
    std::weak_ptr<TaskExecutor> commands;
    // Commands of one connection queued or running at once; beyond that
    // they are refused ("realtime.commandLimitReached").
    std::size_t max_unfinished_commands = kDefaultMaxUnfinishedCommands;
    // An unfinished message whose next piece takes longer ends the connection,
    // and so does one that is not complete within the total time.
    std::chrono::milliseconds message_timeout = connection_timeouts().ws_message;
    std::chrono::milliseconds message_total_timeout = connection_timeouts().ws_message_total;
    // Headers of every answer (Vary, the CORS origin) for the 101 and the refusals.
    HeaderMap answer_headers;
};

// The handler of GET "/ws": checks the upgrade request, completes the
// handshake and runs the connection on the stream's executor. Returns at once.
void ws_upgrade_with(boost::beast::tcp_stream stream, WebSocketRequest request, AppState state,
                     WsConnectionOptions options);

// Installs ws_upgrade as the router's "/ws" acceptor; commands call
// `features` and run on `commands`, unsent replies count in `backlog`.
void register_ws_route(Router& router, ws::FeatureCallsPtr features, std::weak_ptr<TaskExecutor> commands,
                       std::shared_ptr<AnswerBacklog> backlog);

}  // namespace qorva
