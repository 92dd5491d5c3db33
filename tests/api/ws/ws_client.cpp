/*
 * Provides blocking WebSocket clients, a set of background readers and a small accepting server,
 * all over loopback sockets. The test client runs its own io_context on the calling thread for the
 * length of each operation, so nothing on its stream advances between calls. The fleet and the
 * server instead keep threads running their io_context, started last in the constructor and joined
 * in the destructor. An accepted connection passes from accept_loop to hand_over, which reads the
 * HTTP request and gives the stream to ws_upgrade_with.
 */
#include "ws_client.hpp"

#include <cstdio>
#include <cstdlib>
#include <stdexcept>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include "app/ws_commands.hpp"

namespace qorva::testing {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

struct WsTestClient::Impl {
    asio::io_context io;
    websocket::stream<tcp::socket> ws{io};
    std::chrono::milliseconds timeout;

    // Runs one asynchronous operation to its end, failing after the time-out.
    template <class Start>
    beast::error_code run(Start&& start) {
        // Stays empty until the completion handler runs, which is how a time-out is told from an
        // operation that ended with an error. The handler drops further arguments, so handshakes,
        // reads, writes and pings all fit.
        std::optional<beast::error_code> result;
        start([&](beast::error_code ec, auto&&...) { result = ec; });
        // The previous call left the io_context stopped when it ran out of work; without a
        // restart, run_for would return at once.
        io.restart();
        io.run_for(timeout);
        if (!result) {
            beast::error_code ignored;
            // The unfinished operation still refers to result and to the caller's buffer, both on
            // the stack. Closing the socket cancels it, and the second run lets its handler finish
            // before the exception unwinds them. The client cannot be used afterwards.
            ws.next_layer().close(ignored);
            io.restart();
            io.run();
            throw std::runtime_error("WebSocket operation timed out");
        }
        return *result;
    }
};

WsTestClient::WsTestClient(unsigned short port, Options options) : impl_(std::make_unique<Impl>()) {
    impl_->timeout = options.timeout;
    auto& socket = impl_->ws.next_layer();
    // Opened by hand because options need an open socket, and the receive buffer has to be set
    // before connecting to shape the window that TCP negotiates. The connect itself is not covered
    // by the time-out.
    socket.open(tcp::v4());
    if (options.receive_buffer_bytes > 0) {
        socket.set_option(asio::socket_base::receive_buffer_size(options.receive_buffer_bytes));
    }
    socket.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
    impl_->ws.read_message_max(0);  // the tests send and read large messages
    // Applied while the handshake request is built, so it must be set before async_handshake. The
    // stream keeps the decorator, hence the copy of the headers; set replaces a field of the same
    // name.
    impl_->ws.set_option(websocket::stream_base::decorator([headers = options.headers](websocket::request_type& req) {
        for (const auto& [name, value] : headers) req.set(name, value);
    }));
    const std::string host = "127.0.0.1:" + std::to_string(port);
    auto ec = impl_->run([&](auto handler) { impl_->ws.async_handshake(host, "/ws", handler); });
    if (ec) throw beast::system_error(ec);
}

WsTestClient::~WsTestClient() {
    beast::error_code ignored;
    impl_->ws.next_layer().close(ignored);
}

std::string WsTestClient::read_text() {
    beast::flat_buffer buffer;
    auto ec = impl_->run([&](auto handler) { impl_->ws.async_read(buffer, handler); });
    if (ec) throw std::runtime_error("read failed: " + ec.message());
    return beast::buffers_to_string(buffer.data());
}

// A close handshake shows up as error::closed: two messages and then a close frame give both
// messages and false, while a dropped connection gives true. A time-out throws from run, and the
// messages gathered so far are lost.
std::pair<std::vector<std::string>, bool> WsTestClient::read_until_end() {
    std::vector<std::string> messages;
    while (true) {
        beast::flat_buffer buffer;
        auto ec = impl_->run([&](auto handler) { impl_->ws.async_read(buffer, handler); });
        if (ec) return {messages, ec != websocket::error::closed};
        messages.push_back(beast::buffers_to_string(buffer.data()));
    }
}

void WsTestClient::send_text(const std::string& text) {
    impl_->ws.text(true);
    auto ec = impl_->run([&](auto handler) { impl_->ws.async_write(asio::buffer(text), handler); });
    if (ec) throw beast::system_error(ec);
}

void WsTestClient::send_binary(const std::string& bytes) {
    impl_->ws.binary(true);
    auto ec = impl_->run([&](auto handler) { impl_->ws.async_write(asio::buffer(bytes), handler); });
    // Put back before the error check, so a failed write also leaves the stream in text mode.
    impl_->ws.text(true);
    if (ec) throw beast::system_error(ec);
}

// Completes once the frame is written, without waiting for a pong. The payload ends at its first
// zero byte, and ping_data throws when it exceeds the 125 bytes a control frame may carry.
void WsTestClient::ping(const std::string& payload) {
    auto ec = impl_->run([&](auto handler) { impl_->ws.async_ping(websocket::ping_data(payload.c_str()), handler); });
    if (ec) throw beast::system_error(ec);
}

void WsTestClient::pong(const std::string& payload) {
    auto ec = impl_->run([&](auto handler) { impl_->ws.async_pong(websocket::ping_data(payload.c_str()), handler); });
    if (ec) throw beast::system_error(ec);
}

void WsTestClient::close() {
    // The error code is dropped, since the peer may already have gone; a time-out still throws.
    // Messages that arrive before the peer's close frame are discarded.
    impl_->run([&](auto handler) { impl_->ws.async_close(websocket::close_code::normal, handler); });
}

// The posted task runs only while an operation is running the loop; otherwise it waits and cuts
// the next one short. It holds a plain pointer, so the client must outlive it.
void WsTestClient::interrupt() {
    // Run by the reading thread's loop, which owns the stream.
    asio::post(impl_->io, [impl = impl_.get()] {
        beast::error_code ignored;
        impl->ws.next_layer().shutdown(tcp::socket::shutdown_both, ignored);
    });
}

RawHttpReply raw_http_exchange(unsigned short port, const std::string& request_text, bool head) {
    asio::io_context io;
    tcp::socket socket(io);
    socket.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
    asio::write(socket, asio::buffer(request_text));
    beast::flat_buffer buffer;
    http::response_parser<http::string_body> parser;
    // A HEAD answer may carry a Content-Length with no body after it. With a length of 5, the
    // parser would otherwise wait for five bytes that never come.
    parser.skip(head);
    http::read(socket, buffer, parser);
    return RawHttpReply{parser.get().result_int(), parser.get().body()};
}

struct WsClientFleet::Impl {
    asio::io_context io;
    std::vector<std::unique_ptr<websocket::stream<tcp::socket>>> sockets;
    std::vector<std::thread> threads;
    OnMessage on_message;

    // Messages of one connection arrive in order, but on_message may run for several connections
    // at the same time, so it must guard what it shares. Its string_view points into the buffer
    // and ends with the call.
    asio::awaitable<void> read_loop(std::size_t index) {
        auto& ws = *sockets[index];
        beast::flat_buffer buffer;
        while (true) {
            beast::error_code ec;
            co_await ws.async_read(buffer, asio::redirect_error(asio::use_awaitable, ec));
            if (ec) co_return;
            const auto data = buffer.cdata();
            on_message(index, std::string_view(static_cast<const char*>(data.data()), data.size()));
            // async_read appends to the buffer, so without this the next message would arrive with
            // the previous one in front.
            buffer.consume(buffer.size());
        }
    }
};

WsClientFleet::WsClientFleet(unsigned short port, std::size_t connections, OnMessage on_message, std::size_t threads)
    : impl_(std::make_unique<Impl>()) {
    impl_->on_message = std::move(on_message);
    const std::string host = "127.0.0.1:" + std::to_string(port);
    for (std::size_t i = 0; i < connections; ++i) {
        // Each stream gets its own strand, which keeps one connection's read loop serial while
        // others proceed on other threads.
        auto ws = std::make_unique<websocket::stream<tcp::socket>>(asio::make_strand(impl_->io));
        ws->next_layer().connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
        ws->handshake(host, "/ws");
        impl_->sockets.push_back(std::move(ws));
    }
    for (std::size_t i = 0; i < connections; ++i) {
        asio::co_spawn(impl_->sockets[i]->get_executor(), impl_->read_loop(i), asio::detached);
    }
    // Started after the read loops are spawned, as run() returns at once when it finds no work.
    for (std::size_t i = 0; i < threads; ++i) impl_->threads.emplace_back([this] { impl_->io.run(); });
}

WsClientFleet::~WsClientFleet() {
    asio::post(impl_->io, [this] {
        // Closing the sockets fails the pending reads, so the read loops return, run() is out of
        // work and the joins below can finish.
        for (auto& ws : impl_->sockets) {
            beast::error_code ignored;
            ws->next_layer().close(ignored);
        }
    });
    for (auto& thread : impl_->threads) thread.join();
}

struct InProcessWsServer::Impl {
    asio::io_context io;
    tcp::acceptor acceptor{io};
    AppState state;
    WsConnectionOptions options;
    std::vector<std::thread> threads;
    // The command pool when the options bring none; shut down with the
    // server, like one the options bring.
    std::shared_ptr<TaskExecutor> commands;

    asio::awaitable<void> accept_loop() {
        while (true) {
            beast::error_code ec;
            tcp::socket socket = co_await acceptor.async_accept(asio::redirect_error(asio::use_awaitable, ec));
            if (ec) co_return;
            // Each connection gets its own coroutine, so a client that is slow to send its request
            // does not hold up the next accept.
            asio::co_spawn(acceptor.get_executor(), hand_over(std::move(socket)), asio::detached);
        }
    }

    asio::awaitable<void> hand_over(tcp::socket socket) {
        beast::tcp_stream stream(std::move(socket));
        beast::flat_buffer buffer;
        WebSocketRequest request;
        beast::error_code ec;
        co_await http::async_read(stream, buffer, request, asio::redirect_error(asio::use_awaitable, ec));
        if (ec) co_return;
        ws_upgrade_with(std::move(stream), std::move(request), state, options);
    }
};

InProcessWsServer::InProcessWsServer(AppState state, WsConnectionOptions options, std::size_t threads)
    : impl_(std::make_unique<Impl>()) {
    impl_->state = std::move(state);
    impl_->options = std::move(options);
    if (!impl_->options.features) impl_->options.features = ws_commands();
    if (impl_->options.commands.expired()) {
        // options.commands does not own its pool, so impl_->commands keeps this one alive. A pool
        // brought by the caller has to be held by the caller.
        impl_->commands = std::make_shared<TaskExecutor>(8);
        impl_->options.commands = impl_->commands;
    }
    const tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), 0);
    impl_->acceptor.open(endpoint.protocol());
    impl_->acceptor.set_option(tcp::acceptor::reuse_address(true));
    impl_->acceptor.bind(endpoint);
    // From here the system queues connections, so a client may connect as soon as the constructor
    // returns, even before accept_loop first runs.
    impl_->acceptor.listen();
    asio::co_spawn(impl_->io, impl_->accept_loop(), asio::detached);
    for (std::size_t i = 0; i < threads; ++i) impl_->threads.emplace_back([this] { impl_->io.run(); });
}

InProcessWsServer::~InProcessWsServer() {
    // Makes run() return without waiting for open connections; their suspended coroutines are not
    // resumed.
    impl_->io.stop();
    for (auto& thread : impl_->threads) thread.join();
    // Every command ends before what it replies into goes, as at the
    // server's own shut-down. Letting go of the pool is not enough: a
    // command that hands its lane to the next one holds the pool meanwhile,
    // and the pool's last owner would then be that command's thread.
    if (const auto commands = impl_->options.commands.lock()) {
        if (!commands->shutdown(std::chrono::seconds(30))) {
            std::fprintf(stderr, "in-process WebSocket server: commands still running after 30 s\n");
            // Going on would destroy state that the running commands still use, so the test
            // process ends here instead.
            std::abort();
        }
    }
}

// The acceptor was bound to port 0, so the number the system chose is read back from the socket.
unsigned short InProcessWsServer::port() const { return impl_->acceptor.local_endpoint().port(); }

}  // namespace qorva::testing
