// The server's connections: accepting them, reading their requests, handing
// each to its handler and its answer to the writer, and the timer of each
// I/O thread that ends reads and writes past their limit.
#include <algorithm>
#include <charconv>
#include <memory>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include <sys/ioctl.h>
#include <sys/socket.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>

#include "core/error.hpp"
#include "core/log.hpp"
#include "http/server_impl.hpp"
#include "http/streamed_body.hpp"

namespace qorva {

namespace server_detail {

std::string endpoint_text(const tcp::endpoint& endpoint) {
    const auto address = endpoint.address();
    if (address.is_v6()) return "[" + address.to_string() + "]:" + std::to_string(endpoint.port());
    // Every connection names its peer: written here, not by inet_ntop's
    // formatted printing.
    char text[sizeof "255.255.255.255:65535"];
    char* at = text;
    char* const end = text + sizeof text;
    for (const unsigned char part : address.to_v4().to_bytes()) {
        if (at != text) *at++ = '.';
        at = std::to_chars(at, end, part).ptr;
    }
    *at++ = ':';
    at = std::to_chars(at, end, endpoint.port()).ptr;
    return std::string(text, at);
}

// Whether the peer has closed its side: the socket reads as ended (or
// failed). Bytes waiting to be read (a next request) are left alone.
bool peer_hung_up(Socket& socket) {
    char byte = 0;
    const auto got = ::recv(socket.native_handle(), &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    return got == 0 || (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR);
}

}  // namespace server_detail

namespace {

// The answer to a request head the parser refused, or nothing when the
// connection merely ended or timed out. A head over the size limit is 414
// while its request line has not ended, else 431.
std::optional<HttpResponse> refusal_of_head(const beast::error_code& ec, const beast::flat_buffer& buffer) {
    if (ec.category() != http::make_error_code(http::error::end_of_stream).category()) return std::nullopt;
    if (ec == http::error::end_of_stream || ec == http::error::partial_message) return std::nullopt;
    if (ec == http::error::header_limit) {
        const std::string_view received(static_cast<const char*>(buffer.cdata().data()), buffer.size());
        if (received.find('\n') == std::string_view::npos) return HttpResponse::text(414, "URI Too Long");
        return HttpResponse::text(431, "Request Header Fields Too Large");
    }
    return HttpResponse::text(400, "Invalid HTTP request: " + ec.message());
}

// The head of a request from what has been read already, as the header read
// would parse it: true when that settled it (the head is whole, or
// `error` says why it cannot be), false when more must be read. A head that
// arrived whole, as most do, is then not handed back through the I/O loop
// before its request is served.
bool parse_buffered_head(http::request_parser<http::empty_body>& head, beast::flat_buffer& buffer,
                         beast::error_code& error) {
    if (buffer.size() == 0) return false;
    beast::error_code ec;
    const std::size_t used = head.put(buffer.data(), ec);
    buffer.consume(used);
    if (ec == http::error::need_more) return false;
    if (!ec && !head.is_header_done()) return false;
    error = ec;
    return true;
}

}  // namespace

// A tenth of the shortest limit, so each strikes at most that late;
// within 5 ms and 250 ms.
Clock::duration HttpServer::Impl::tick_interval_for(const ConnectionTimeouts& limits) {
    const auto shortest = std::min({limits.header, limits.body, limits.keep_alive, limits.write});
    return std::clamp<Clock::duration>(shortest / 10, std::chrono::milliseconds(5), std::chrono::milliseconds(250));
}

// On the connection's thread: the lane's timer watches it from now on.
void HttpServer::Impl::enlist(Connection& connection) {
    ConnectionWatch& lane = *connection.watch;
    lane.members.insert(&connection);
    if (lane.ticking) return;
    lane.ticking = true;
    schedule_tick(lane);
}

void HttpServer::Impl::schedule_tick(ConnectionWatch& lane) {
    lane.tick.expires_after(tick_interval);
    lane.tick.async_wait([this, &lane](const beast::error_code& ec) {
        if (ec || lane.members.empty()) {
            lane.ticking = false;
            return;
        }
        const auto now = Clock::now();
        for (Connection* connection : lane.members) check_connection(*connection, now);
        schedule_tick(lane);
    });
}

void HttpServer::Impl::check_connection(Connection& connection, Clock::time_point now) {
    if (connection.deadline <= now) {
        connection.deadline = kNoDeadline;
        connection.timed_out = true;
        beast::error_code ignored;
        connection.socket.close(ignored);
        return;
    }
    if (connection.handler_running && !connection.watching && now - connection.handler_started >= tick_interval) {
        watch_for_hangup(connection);
    }
}

// While a handler runs, notices a client that closed its connection: the
// socket turns readable with nothing to read. Readable bytes (a next,
// pipelined request) end the watch without taking them.
// Started only once the handler has run a while: a quick answer needs no
// watch. A hang-up before the start left no readiness to wait for, so
// the socket is looked at once first.
void HttpServer::Impl::watch_for_hangup(Connection& connection) {
    connection.watching = true;
    auto& socket = connection.socket;
    if (peer_hung_up(socket)) {
        connection.gone->store(true);
        return;
    }
    socket.async_wait(tcp::socket::wait_read,
                      [self = connection.shared_from_this(), gone = connection.gone](const beast::error_code& ec) {
                          if (ec) return;
                          if (peer_hung_up(self->socket)) gone->store(true);
                      });
}

asio::awaitable<void> HttpServer::Impl::accept_loop(std::size_t own) {
    tcp::acceptor& acceptor = own == 0 ? this->acceptor : *more_acceptors[own - 1];
    for (;;) {
        // The connection stays on the thread that accepts it, unless that
        // thread holds more than a couple above the one with the fewest
        // (a burst of kept-alive connections, taken by whichever thread woke
        // first), which then gets it.
        constexpr std::size_t kUneven = 2;
        const auto open_on = [&](std::size_t i) { return watches[i]->open.load(std::memory_order_relaxed); };
        std::size_t fewest = own;
        for (std::size_t i = 0; i < watches.size(); ++i) {
            if (open_on(i) < open_on(fewest)) fewest = i;
        }
        const std::size_t lane = open_on(own) > open_on(fewest) + kUneven ? fewest : own;
        // The peer's address comes with the accept itself.
        tcp::endpoint peer;
        auto [ec, socket] = co_await acceptor.async_accept(*contexts[lane], peer, use_tuple);
        if (ec) {
            if (ec == asio::error::operation_aborted || !acceptor.is_open()) break;
            if (ec == asio::error::connection_aborted || ec == asio::error::connection_refused ||
                ec == asio::error::connection_reset) {
                continue;
            }
            logger("qorva")->error("accept error: {}", ec.message());
            asio::steady_timer pause(acceptor.get_executor(), std::chrono::seconds(1));
            co_await pause.async_wait(use_tuple);
            continue;
        }
        if (!make_room(socket, *watches[lane])) continue;
        auto connection = std::make_shared<Connection>(std::move(socket), *watches[lane]);
        connection->peer = endpoint_text(peer);
        {
            std::lock_guard lock(mutex);
            if (stopping) {
                watches[lane]->open.fetch_sub(1, std::memory_order_relaxed);
                break;
            }
            connections.insert(connection);
        }
        asio::co_spawn(connection->socket.get_executor(), session(connection), asio::detached);
    }
    std::lock_guard lock(mutex);
    --accepting;
    changed.notify_all();
}

namespace {

// Whether bytes from the peer wait in the connection's socket.
bool has_input(Connection& connection) {
    int pending = 0;
    return ::ioctl(connection.socket.native_handle(), FIONREAD, &pending) == 0 && pending > 0;
}

}  // namespace

std::shared_ptr<Connection> HttpServer::Impl::take_idle_longest(std::size_t batch) {
    // Idle is a connection that waits for a request with none in its
    // socket: one whose request has come but is not read yet is a client
    // being served, and would lose its answer.
    const auto next_still_idle = [&]() -> std::shared_ptr<Connection> {
        while (!idle_longest.empty()) {
            auto [since, weak] = std::move(idle_longest.front());
            idle_longest.pop_front();
            auto connection = weak.lock();
            // Served again since the look (or gone): it is idle for less
            // long than any connection the look found.
            if (!connection || connection->idle_since.load(std::memory_order_relaxed) != since) continue;
            if (has_input(*connection)) continue;
            return connection;
        }
        return nullptr;
    };
    if (auto connection = next_still_idle()) return connection;
    std::vector<std::pair<Clock::rep, Connection*>> idle;
    idle.reserve(connections.size());
    for (const auto& connection : connections) {
        const Clock::rep since = connection->idle_since.load(std::memory_order_relaxed);
        if (since != 0) idle.emplace_back(since, connection.get());
    }
    const std::size_t kept = std::min(idle.size(), std::max<std::size_t>(batch, 1));
    std::partial_sort(idle.begin(), idle.begin() + static_cast<std::ptrdiff_t>(kept), idle.end());
    for (std::size_t i = 0; i < kept; ++i) {
        idle_longest.emplace_back(idle[i].first, idle[i].second->weak_from_this());
    }
    return next_still_idle();
}

bool HttpServer::Impl::make_room(Socket& accepted, ConnectionWatch& lane) {
    std::shared_ptr<Connection> oldest;
    {
        // The accept loops of all threads count, choose and take a place
        // under the one lock: two accepts at once never both take the last
        // place, nor both the place of the same idle connection. Places
        // are given back without it (a count read a moment late is only
        // higher than it is).
        std::lock_guard lock(mutex);
        std::size_t open = 0;
        for (const auto& watch : watches) open += watch->open.load(std::memory_order_relaxed);
        if (open < max_connections) {
            lane.open.fetch_add(1, std::memory_order_relaxed);
            return true;
        }
        // The connections closed to make room go on their own threads, a
        // moment later: while a burst outruns them, those beyond a few more
        // are told to come back at once, so the descriptors in use never pass
        // the bound by more than that (the reserve below the limit takes them).
        const std::size_t closing_slack = std::max<std::size_t>(8, max_connections / 8);
        if (open < max_connections + closing_slack) oldest = take_idle_longest(closing_slack);
        if (oldest) {
            // Marked served, so the next accept picks another.
            oldest->idle_since.store(0, std::memory_order_relaxed);
            lane.open.fetch_add(1, std::memory_order_relaxed);
        }
    }
    if (oldest) {
        // Its own thread ends its wait for a request, and the connection
        // itself decides with what it has read: it was chosen from this
        // thread, and its request may have come meanwhile, into its socket
        // or already out of it into its buffer, with the read's completion
        // queued behind this one. A connection whose request came is
        // served, not closed: the count stays one above the bound until a
        // connection ends, as the closing slack allows. Its place is given
        // back before its peer sees the close, so a client that saw it go
        // may count on the room.
        asio::post(oldest->socket.get_executor(), [oldest] {
            if (!oldest->idle) return;  // served since
            oldest->leaving = true;
            beast::error_code ignored;
            oldest->socket.cancel(ignored);
        });
        return true;
    }
    // Every connection is being served: this one is told so in the few bytes
    // its socket takes at once, and closed without waiting for it.
    static const std::string kFull = [] {
        const std::string code = "http.tooManyConnections";
        const std::string body = R"({"code":")" + code + R"(","message":")" + message_from_code(code) + R"("})";
        return "HTTP/1.1 503 Service Unavailable\r\nContent-Type: application/json\r\nRetry-After: 2\r\n"
               "Connection: close\r\nContent-Length: " +
               std::to_string(body.size()) + "\r\n\r\n" + body;
    }();
    (void)::send(accepted.native_handle(), kFull.data(), kFull.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
    beast::error_code ignored;
    accepted.shutdown(tcp::socket::shutdown_send, ignored);
    accepted.close(ignored);
    // Said once in a while, not for each refused connection.
    static std::atomic<Clock::rep> last_said{0};
    const Clock::rep now = Clock::now().time_since_epoch().count();
    Clock::rep said = last_said.load(std::memory_order_relaxed);
    const Clock::rep pause = std::chrono::duration_cast<Clock::duration>(std::chrono::seconds(10)).count();
    if (now - said > pause && last_said.compare_exchange_strong(said, now)) {
        logger("qorva")->warn("connection refused: the server keeps at most {} connections open, all being served",
                              max_connections);
    }
    return false;
}

asio::awaitable<void> HttpServer::Impl::session(std::shared_ptr<Connection> connection) {
    enlist(*connection);
    Connection* const enlisted = connection.get();
    ConnectionWatch& lane = *connection->watch;
    try {
        co_await serve_connection(connection);
    } catch (const std::exception& failure) {
        logger("qorva")->debug("connection ended: {}", failure.what());
    }
    delist(lane, enlisted);
    if (connection) {
        give_back_place(*connection);
    } else {
        lane.open.fetch_sub(1, std::memory_order_relaxed);  // handed to the WebSocket side
    }
    if (connection) {
        // Closing the socket ends the connection as a shut-down would: it
        // is this connection's only descriptor.
        beast::error_code ignored;
        connection->socket.close(ignored);
        forget(connection);
    }
}

// Returns with `connection` reset when the socket was handed to the WebSocket acceptor.
asio::awaitable<void> HttpServer::Impl::serve_connection(std::shared_ptr<Connection>& connection) {
    beast::flat_buffer buffer;
    const std::string& remote = connection->peer;
    auto& stream = connection->socket;

    for (bool first_request = true;; first_request = false) {
        connection->idle = true;
        if (is_stopping()) co_return;
        // A new connection has the header time to send its whole first
        // head; a kept-alive one may stay idle longer before its next.
        connection->expire_after(first_request ? timeouts.header : timeouts.keep_alive);
        if (buffer.size() == 0) {
            // The wait for a request's first bytes; its limit is the
            // connection's deadline, which the thread's timer enforces.
            connection->idle_since.store(Clock::now().time_since_epoch().count(), std::memory_order_relaxed);
            auto [wait_error, n] =
                co_await stream.async_read_some(buffer.prepare(kFirstRead), use_tuple);
            connection->idle_since.store(0, std::memory_order_relaxed);
            // Asked to leave for a new connection (make_room): a read that
            // took bytes is served whatever was asked; a cancelled one (which
            // took none) leaves only if no request waits in the socket.
            if (std::exchange(connection->leaving, false) && wait_error == asio::error::operation_aborted &&
                !connection->timed_out && has_input(*connection)) {
                std::tie(wait_error, n) = co_await stream.async_read_some(buffer.prepare(kFirstRead), use_tuple);
            }
            if (wait_error) co_return;
            buffer.commit(n);
        }
        connection->idle = false;
        http::request_parser<http::empty_body> head;
        head.header_limit(kHeaderLimit);
        head.body_limit(boost::none);  // the route's limit applies below
        beast::error_code read_error;
        if (!parse_buffered_head(head, buffer, read_error)) {
            // The rest of a head that began to arrive has the header time;
            // a head that came whole waits for nothing.
            if (!first_request) connection->expire_after(timeouts.header);
            auto [error, size] = co_await http::async_read_header(stream, buffer, head, use_tuple);
            read_error = error;
        }
        connection->expire_never();  // handlers take the time they need
        if (read_error) {
            if (auto refusal = refusal_of_head(read_error, buffer)) {
                if (co_await write_response(*connection, *refusal, false, false)) co_await linger(*connection);
            }
            co_return;
        }

        HttpRequest request;
        const auto& fields = head.get();
        request.method = std::string(fields.method_string());
        request.target = std::string(fields.target());
        request.headers.reserve(static_cast<std::size_t>(std::distance(fields.begin(), fields.end())));
        for (const auto& field : fields) request.headers.emplace(std::string(field.name_string()), std::string(field.value()));
        request.remote_addr = remote;
        const bool head_request = fields.method() == http::verb::head;
        const bool expects_continue = beast::iequals(fields[http::field::expect], "100-continue");
        bool keep_alive = fields.keep_alive();

        Router::Exchange exchange = router->begin(request);
        // Without the query, which may carry what the exchange log redacts.
        connection->label.assign(request.method)
            .append(" ")
            .append(std::string_view(request.target).substr(0, request.target.find('?')));
        connection->lane_rule = exchange.lane;
        connection->lane_busy_code = exchange.gate_busy_code;
        connection->lane_known = false;
        connection->lane.reset();
        connection->exchange = &exchange;
        connection->request = &request;
        HttpResponse response;
        bool unread_body = false;  // an unread body would be taken for the next request
        const auto declared = head.content_length();
        const bool streamed = exchange.streamed_body && !exchange.websocket;
        const bool over_limit = declared && *declared > exchange.body_limit;
        if (exchange.early) {
            response = router->run(exchange, request);
            unread_body = !head.is_done();
        } else if (over_limit && !streamed) {
            response = HttpResponse::text(413, "Failed to buffer the request body: length limit exceeded");
            unread_body = true;
        } else if (over_limit) {
            // A streaming route answers a body over its limit with its own
            // code, as when the limit strikes while a chunked body arrives:
            // its first read fails the same way, and nothing is read.
            request.read_body = [](char*, std::size_t) -> std::size_t {
                throw BodyReadError(beast::error_code(http::error::body_limit).message());
            };
            auto work = [&] { return router->run(exchange, request); };
            response = co_await on_workers(connection->label, work);
            request.read_body = nullptr;
            unread_body = true;
        } else if (streamed) {
            http::request_parser<http::buffer_body> parser(std::move(head));
            parser.body_limit(exchange.body_limit);
            StreamedBody body{*connection, stream, buffer, parser, expects_continue && !parser.is_done(),
                              timeouts.body};
            request.read_body = [&body](char* out, std::size_t size) { return body.read(out, size); };
            auto work = [&] { return router->run(exchange, request); };
            // An upload into a lane waits for it before a byte is read.
            auto handled = co_await on_gated_workers(*connection, work);
            request.read_body = nullptr;
            if (!handled) co_return;  // the client hung up while it waited
            response = std::move(*handled);
            unread_body = !parser.is_done();
        } else {
            // A request without a body (most GETs) needs no parser for one;
            // the WebSocket acceptor takes the whole request from it.
            std::optional<http::request_parser<http::string_body>> parser;
            beast::error_code body_error;
            if (!head.is_done() || exchange.websocket) {
                parser.emplace(std::move(head));
                parser->body_limit(exchange.body_limit);
                if (expects_continue && !parser->is_done()) {
                    auto [ec, n] = co_await asio::async_write(stream, asio::buffer(kContinue), use_tuple);
                    if (ec) co_return;
                }
                body_error = co_await read_body(*connection, buffer, *parser);
            }
            const auto take_body = [&parser] { return parser ? std::move(parser->get().body()) : std::string(); };
            if (body_error == http::error::body_limit) {
                response = HttpResponse::text(413, "Failed to buffer the request body: length limit exceeded");
                unread_body = true;
            } else if (body_error && refusal_of_head(body_error, buffer)) {
                // A malformed chunked body, for example.
                response = HttpResponse::text(400, "Failed to buffer the request body: " + body_error.message());
                unread_body = true;
            } else if (body_error) {
                co_return;  // gone, or stalled past the body time-out
            } else if (exchange.websocket) {
                co_await hand_over(connection, exchange, parser->release());
                co_return;
            } else if (exchange.never_blocks) {
                request.body = take_body();
                response = router->run(exchange, request);
            } else if (request.body = take_body();
                       auto answered = router->run_at_once(exchange, request)) {
                response = std::move(*answered);
            } else {
                auto gone = std::make_shared<std::atomic<bool>>(false);
                connection->gone = gone;
                auto work = [&] {
                    const HangupScope hangup(gone);
                    return router->run(exchange, request);
                };
                auto handled = co_await on_gated_workers(*connection, work, true);
                if (handled && handled->wait) handled = co_await await_turn(*connection, std::move(*handled), gone);
                connection->gone.reset();
                if (!handled) co_return;  // the client hung up while its request waited
                response = std::move(*handled);
            }
        }
        router->finish(exchange, response);
        if (is_stopping() || unread_body) keep_alive = false;

        const bool written = co_await write_response(*connection, response, head_request, keep_alive);
        if (written && unread_body) co_await linger(*connection);
        if (!written || !keep_alive) co_return;
    }
}

// Reads the rest of a body; the time-out restarts with every piece, so a
// slow upload goes on while a stalled one ends.
asio::awaitable<beast::error_code> HttpServer::Impl::read_body(Connection& connection, beast::flat_buffer& buffer,
                                                               http::request_parser<http::string_body>& parser) {
    beast::error_code failure;
    while (!parser.is_done()) {
        connection.expire_after(timeouts.body);
        auto [ec, n] = co_await http::async_read_some(connection.socket, buffer, parser, use_tuple);
        if (ec) {
            failure = connection.outcome(ec);
            break;
        }
    }
    connection.expire_never();
    co_return failure;
}

// Reads and drops what the client is still sending (up to a bound), so
// closing does not reset the connection before it has read the answer.
asio::awaitable<void> HttpServer::Impl::linger(Connection& connection) {
    auto& stream = connection.socket;
    beast::error_code ignored;
    stream.shutdown(tcp::socket::shutdown_send, ignored);
    connection.expire_after(std::chrono::seconds(2));
    std::vector<char> scratch(64 * 1024);
    std::size_t total = 0;
    while (total < 64 * 1024 * 1024) {
        auto [ec, n] = co_await stream.async_read_some(asio::buffer(scratch), use_tuple);
        if (ec) break;
        total += n;
    }
    connection.expire_never();
}

asio::awaitable<void> HttpServer::Impl::hand_over(std::shared_ptr<Connection>& connection, Router::Exchange& exchange,
                                                  WebSocketRequest request) {
    HttpResponse switching = HttpResponse::empty(exchange.websocket_status);
    router->finish(exchange, switching);
    const auto acceptor_slot = router->websocket_acceptor();
    auto owned = std::move(connection);
    if (!owned->nodelay) owned->set_nodelay();  // frames go out as they are written
    delist(*owned->watch, owned.get());
    forget(owned);  // an upgraded connection does not hold up the drain
    acceptor_slot->accept(beast::tcp_stream(tcp::socket(std::move(owned->socket))), std::move(request), router->state(),
                          std::move(switching.headers));
    co_return;
}

}  // namespace qorva
