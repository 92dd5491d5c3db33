#include "api/ws/session.hpp"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>
#include <boost/beast/websocket.hpp>

#include "core/log.hpp"
#include "http/router.hpp"
#include "core/text.hpp"

namespace qorva {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;

constexpr std::size_t kMaxMessageBytes = 64u * 1024 * 1024;
constexpr std::size_t kMaxFrameBytes = 16u * 1024 * 1024;
constexpr std::size_t kReadBufferBytes = 128u * 1024;
constexpr std::size_t kWriteBufferBytes = 128u * 1024;

// The interface may sit idle for hours: no pings and no idle time-out. Dead
// peers are found by TCP keep-alive instead (about two minutes of silence).
void keep_alive_probes(asio::ip::tcp::socket& socket) {
    beast::error_code ignored;
    socket.set_option(asio::socket_base::keep_alive(true), ignored);
    const int fd = socket.native_handle();
    const int idle_seconds = 60, interval_seconds = 10, probes = 6;
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle_seconds, sizeof idle_seconds);
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &interval_seconds, sizeof interval_seconds);
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &probes, sizeof probes);
}

bool header_has_token(std::string_view value, std::string_view token) {
    std::size_t pos = 0;
    while (pos <= value.size()) {
        std::size_t end = value.find(',', pos);
        if (end == std::string_view::npos) end = value.size();
        std::string_view part = value.substr(pos, end - pos);
        while (!part.empty() && (part.front() == ' ' || part.front() == '\t')) part.remove_prefix(1);
        while (!part.empty() && (part.back() == ' ' || part.back() == '\t')) part.remove_suffix(1);
        if (beast::iequals(part, token)) return true;
        pos = end + 1;
    }
    return false;
}

// The plain-text refusal of an upgrade request that is not a valid WebSocket
// handshake, or nothing when the handshake may go ahead.
std::optional<std::pair<http::status, std::string>> upgrade_refusal(const WebSocketRequest& request) {
    if (request.method() == http::verb::head) {
        return std::pair{http::status::method_not_allowed, std::string("Request method must be `GET`")};
    }
    if (!header_has_token(request[http::field::connection], "upgrade")) {
        return std::pair{http::status::bad_request, std::string("Connection header did not include 'upgrade'")};
    }
    if (!beast::iequals(request[http::field::upgrade], "websocket")) {
        return std::pair{http::status::bad_request, std::string("`Upgrade` header did not include 'websocket'")};
    }
    if (request.find(http::field::sec_websocket_key) == request.end()) {
        return std::pair{http::status::bad_request, std::string("`Sec-WebSocket-Key` header missing")};
    }
    if (request[http::field::sec_websocket_version] != "13") {
        return std::pair{http::status::bad_request,
                         std::string("`Sec-WebSocket-Version` header did not include '13'")};
    }
    return std::nullopt;
}

class WsConnection : public std::enable_shared_from_this<WsConnection> {
public:
    WsConnection(beast::tcp_stream stream, AppState state, WsConnectionOptions options)
        : strand_(asio::make_strand(stream.get_executor())),
          ws_(std::move(stream)),
          wake_timer_(strand_),
          message_timer_(strand_),
          state_(std::move(state)),
          options_(std::move(options)),
          features_(options_.features ? options_.features : std::make_shared<const ws::FeatureCalls>()),
          queue_(std::make_shared<ReplyQueue>(options_.max_pending_bytes)),
          unfinished_commands_(std::make_shared<std::atomic<std::size_t>>(0)) {}

    void start(WebSocketRequest request) {
        asio::co_spawn(strand_, run(shared_from_this(), std::move(request)), asio::detached);
    }

private:
    static asio::awaitable<void> run(std::shared_ptr<WsConnection> self, WebSocketRequest request) {
        co_await self->ws_connection(std::move(request));
    }

    asio::awaitable<void> ws_connection(WebSocketRequest request) {
        beast::get_lowest_layer(ws_).expires_never();
        // Events are small and latency matters more than packet count.
        beast::error_code ignored;
        beast::get_lowest_layer(ws_).socket().set_option(asio::ip::tcp::no_delay(true), ignored);
        keep_alive_probes(beast::get_lowest_layer(ws_).socket());
        websocket::stream_base::timeout timeouts{};
        timeouts.handshake_timeout = std::chrono::seconds(30);
        timeouts.idle_timeout = websocket::stream_base::none();
        timeouts.keep_alive_pings = false;
        ws_.set_option(timeouts);
        ws_.read_message_max(kMaxMessageBytes);
        ws_.write_buffer_bytes(kWriteBufferBytes);
        ws_.set_option(websocket::stream_base::decorator(
            [headers = options_.answer_headers](websocket::response_type& answer) {
                for (const auto& [name, value] : headers) answer.set(name, value);
            }));
        ws_.auto_fragment(false);

        beast::error_code ec;
        co_await ws_.async_accept(request, asio::redirect_error(asio::use_awaitable, ec));
        if (ec) co_return;  // hand-over failed: nothing to say to anybody

        if (options_.backlog) {
            // Runs under the backlog's lock: only posts, and holds the
            // connection weakly so that it never ends it there.
            queue_->count_in(options_.backlog->join([strand = strand_, weak = weak_from_this()] {
                asio::post(strand, [weak] {
                    if (auto self = weak.lock()) self->drop_slow_client();
                });
            }));
        }
        ReplySender replies(queue_);
        const ws::CommandContext context{
            state_, features_, replies,
            [unfinished = unfinished_commands_, limit = options_.max_unfinished_commands]() -> std::shared_ptr<void> {
                if (unfinished->fetch_add(1) >= limit) {
                    --*unfinished;
                    return nullptr;
                }
                return std::shared_ptr<void>(unfinished.get(), [unfinished](void*) { --*unfinished; });
            }};
        queue_->set_wakeup([weak = weak_from_this()] {
            if (auto self = weak.lock()) {
                asio::post(self->strand_, [self] {
                    self->wake_timer_.cancel();
                    // The writer may be stuck in a send the client never
                    // takes: an overflow closes the socket itself.
                    if (self->queue_->overflowed()) self->close_socket();
                });
            }
        });
        asio::co_spawn(strand_, ws_write_replies(shared_from_this()), asio::detached);

        ws_.control_callback([weak = weak_from_this(), replies](websocket::frame_type kind, beast::string_view payload) {
            if (kind != websocket::frame_type::ping) return;
            replies.send(Json{{"type", "pong"}, {"payload", text::lossy(payload)}});
        });

        bool failed = false;
        try {
            co_await run_channel(context);
        } catch (const std::exception& failure) {
            // A failing service during the replay, for example: end this connection only.
            logger("qorva::realtime")->warn("websocket connection ended error={}", failure.what());
            failed = true;
        }

        // The forwarder stops here; the writer goes on until the last
        // command task has released its sending end.
        stop_forwarder();
        ws_.control_callback();
        if (failed) {
            // What was queued still goes out; then the socket closes.
            close_when_drained_ = true;
            if (writer_done_) close_socket();
        }
    }

    // On the strand: the server holds too much for slow clients and this
    // one has waited longest.
    void drop_slow_client() {
        queue_->overflow();
        wake_timer_.cancel();
        close_socket();
    }

    // Runs a command on the executor, counted against this connection's
    // bound until its task has ended. It holds no reference to the session:
    // a command that waited for its lane is started later, from the thread
    // of the command that left it, maybe after the connection ended.
    ws::TaskSpawner command_spawner() const {
        return [commands = options_.commands, unfinished = unfinished_commands_,
                limit = options_.max_unfinished_commands,
                logged = refusal_logged_](std::function<void()> task) {
            using ws::SpawnOutcome;
            if (unfinished->load() >= limit) {
                if (!logged->exchange(true)) {
                    logger("qorva::realtime")->warn("websocket commands refused: too many unfinished limit={}", limit);
                }
                return SpawnOutcome::too_many;
            }
            const auto executor = commands.lock();
            if (!executor) return SpawnOutcome::stopping;
            ++*unfinished;
            // Released with the task, however it ends.
            std::shared_ptr<void> slot(nullptr, [count = unfinished](void*) { --*count; });
            if (!executor->post([task = std::move(task), slot = std::move(slot)] { task(); })) {
                return SpawnOutcome::stopping;
            }
            return SpawnOutcome::started;
        };
    }

    void close_socket() {
        beast::error_code ignored;
        beast::get_lowest_layer(ws_).socket().shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
        beast::get_lowest_layer(ws_).socket().close(ignored);
    }

    // Greeting, replay, hub forwarding and the receive loop.
    asio::awaitable<void> run_channel(const ws::CommandContext& context) {
        const ReplySender& replies = context.replies;
        replies.send(Json{{"type", "connected"}});
        // Subscribing before the replay means no event falls between the two;
        // a repeated state is harmless since every event carries whole states.
        HubReceiver receiver = state_.hub ? state_.hub->subscribe() : HubReceiver{};
        ws::ws_replay_all(context);
        if (receiver) {
            forwarder_.emplace(context, std::move(receiver), options_.hub_high_water);
            forwarder_->receiver().set_notify([weak = weak_from_this()] {
                if (auto self = weak.lock()) self->schedule_pump();
            });
            ws_forward_hub_events();
        }

        beast::flat_buffer buffer;
        const ws::TaskSpawner spawn = command_spawner();
        std::optional<asio::steady_timer::time_point> message_deadline;
        while (true) {
            // Beast limits only whole messages; a frame may add at most
            // kMaxFrameBytes to what the message holds so far. A frame header
            // over the allowance closes the connection with 1009.
            ws_.read_message_max(std::min(kMaxMessageBytes, buffer.size() + kMaxFrameBytes));
            // Between messages the client may stay silent for ever; within
            // one, a stall ends the connection with the memory it holds, and
            // so does a message trickled in pieces for longer than its total time.
            const bool within_message = buffer.size() > 0 || !ws_.is_message_done();
            if (within_message) {
                if (!message_deadline) message_deadline = asio::steady_timer::clock_type::now() + options_.message_total_timeout;
                watch_message_progress(*message_deadline);
            } else {
                message_deadline.reset();
            }
            beast::error_code ec;
            co_await ws_.async_read_some(buffer, kReadBufferBytes, asio::redirect_error(asio::use_awaitable, ec));
            ++message_watch_;
            message_timer_.cancel();
            if (ec) co_return;
            if (!ws_.is_message_done()) continue;
            if (ws_.got_text()) {
                const auto data = buffer.cdata();
                ws::ws_dispatch_message(context, std::string_view(static_cast<const char*>(data.data()), data.size()),
                                        spawn);
            }
            buffer.clear();
        }
    }

    // On the strand: closes the socket unless the current read makes
    // progress within the message time-out and before the message's deadline.
    void watch_message_progress(asio::steady_timer::time_point deadline) {
        const std::uint64_t watch = ++message_watch_;
        const auto stalled = asio::steady_timer::clock_type::now() + options_.message_timeout;
        message_timer_.expires_at(std::min(stalled, deadline));
        message_timer_.async_wait([self = shared_from_this(), watch, overdue = deadline < stalled](const beast::error_code& ec) {
            if (ec || watch != self->message_watch_) return;
            logger("qorva::realtime")->info("websocket connection closed: message unfinished reason={}",
                                            overdue ? "total time" : "stalled");
            self->close_socket();
        });
    }

    void stop_forwarder() {
        if (!forwarder_) return;
        forwarder_->receiver().clear_notify();
        forwarder_.reset();
    }

    static asio::awaitable<void> ws_write_replies(std::shared_ptr<WsConnection> self) {
        auto& ws = self->ws_;
        ws.text(true);
        while (true) {
            auto next = self->queue_->pop();
            if (next.text) {
                beast::error_code ec;
                co_await ws.async_write(asio::buffer(*next.text), asio::redirect_error(asio::use_awaitable, ec));
                self->queue_->sent(next.text->size());
                if (ec) break;
                if (self->hub_held_back_) self->ws_forward_hub_events();
                continue;
            }
            if (next.finished) break;
            self->wake_timer_.expires_at(asio::steady_timer::time_point::max());
            beast::error_code ignored;
            co_await self->wake_timer_.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
        }
        const bool overflowed = self->queue_->overflowed();
        self->queue_->close();
        self->writer_done_ = true;
        // A client that stopped reading is dropped rather than buffered without limit.
        if (overflowed || self->close_when_drained_) self->close_socket();
    }

    void schedule_pump() {
        if (pump_scheduled_.exchange(true)) return;
        asio::post(strand_, [self = shared_from_this()] {
            self->pump_scheduled_ = false;
            self->ws_forward_hub_events();
        });
    }

    // On the strand.
    void ws_forward_hub_events() {
        if (!forwarder_) return;
        auto outcome = ws::HubForwarder::Outcome::ended;
        try {
            outcome = forwarder_->pump();
        } catch (const std::exception& failure) {
            // A failed replay ends the forwarder; the connection keeps serving commands.
            logger("qorva::realtime")->warn("websocket hub forwarding ended error={}", failure.what());
        }
        hub_held_back_ = outcome == ws::HubForwarder::Outcome::held_back;
        if (outcome == ws::HubForwarder::Outcome::ended) stop_forwarder();
    }

    asio::strand<asio::any_io_executor> strand_;
    websocket::stream<beast::tcp_stream> ws_;
    asio::steady_timer wake_timer_;
    asio::steady_timer message_timer_;
    std::uint64_t message_watch_ = 0;  // a timer whose watch is not current ends nothing
    AppState state_;
    WsConnectionOptions options_;
    ws::FeatureCallsPtr features_;
    std::shared_ptr<ReplyQueue> queue_;
    std::shared_ptr<std::atomic<std::size_t>> unfinished_commands_;
    std::shared_ptr<std::atomic<bool>> refusal_logged_ = std::make_shared<std::atomic<bool>>(false);
    std::optional<ws::HubForwarder> forwarder_;
    bool hub_held_back_ = false;
    bool writer_done_ = false;
    bool close_when_drained_ = false;
    std::atomic<bool> pump_scheduled_{false};
};

void refuse_upgrade(beast::tcp_stream stream, const WebSocketRequest& request, http::status status, std::string body,
                    const HeaderMap& answer_headers) {
    auto response = std::make_shared<http::response<http::string_body>>(status, request.version());
    response->set(http::field::content_type, "text/plain; charset=utf-8");
    for (const auto& [name, value] : answer_headers) response->set(name, value);
    response->set(http::field::connection, "close");
    response->content_length(body.size());
    // A HEAD answer carries the length of the text but not the text.
    if (request.method() != http::verb::head) response->body() = std::move(body);
    auto owned = std::make_shared<beast::tcp_stream>(std::move(stream));
    http::async_write(*owned, *response, [owned, response](beast::error_code, std::size_t) {
        beast::error_code ignored;
        owned->socket().shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
    });
}

}  // namespace

void ws_upgrade_with(beast::tcp_stream stream, WebSocketRequest request, AppState state, WsConnectionOptions options) {
    if (auto refusal = upgrade_refusal(request)) {
        refuse_upgrade(std::move(stream), request, refusal->first, std::move(refusal->second), options.answer_headers);
        return;
    }
    std::make_shared<WsConnection>(std::move(stream), std::move(state), std::move(options))->start(std::move(request));
}

void register_ws_route(Router& router, ws::FeatureCallsPtr features, std::weak_ptr<TaskExecutor> commands,
                       std::shared_ptr<AnswerBacklog> backlog) {
    install_websocket_acceptor(router, [features = std::move(features), commands = std::move(commands),
                                        backlog = std::move(backlog)](
                                           beast::tcp_stream stream, WebSocketRequest request, AppState state,
                                           HeaderMap answer_headers) {
        WsConnectionOptions options;
        options.features = features;
        options.commands = commands;
        options.backlog = backlog;
        options.answer_headers = std::move(answer_headers);
        ws_upgrade_with(std::move(stream), std::move(request), std::move(state), std::move(options));
    });
}

}  // namespace qorva
