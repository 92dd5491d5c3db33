// One accepted connection of the HTTP server, and what watches the
// connections of one I/O thread. Internal to the server's files under http/.
#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>

#include "http/router.hpp"

namespace qorva::server_detail {

namespace asio = boost::asio;
namespace beast = boost::beast;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;
constexpr auto kNoDeadline = Clock::time_point::max();

struct Connection;
using Socket = asio::basic_stream_socket<tcp, asio::io_context::executor_type>;

// One I/O thread's connections and the one timer that watches them all.
// Setting a read's or a write's time limit is a store into the connection;
// the timer, ticking while the thread has connections, closes those past their
// limit and starts the hang-up watch of handlers that have become slow. A
// timer armed and cancelled per read and per write cost system calls on
// every request.
struct ConnectionWatch {
    explicit ConnectionWatch(asio::io_context& context) : tick(context) {}
    asio::steady_timer tick;
    std::unordered_set<Connection*> members;
    bool ticking = false;
    // The thread's connections from their accept to their end, read by the
    // accept loops of every thread to keep the threads even.
    std::atomic<std::size_t> open{0};
};

// Everything but the stream is touched on the connection's own thread only.
struct Connection : std::enable_shared_from_this<Connection> {
    Connection(Socket accepted, ConnectionWatch& watch) : socket(std::move(accepted)), watch(&watch) {}
    // The socket itself, bound to its I/O thread's context: the connection's
    // limits are its own `deadline`, so a stream's timers would only cost
    // an allocation and two timers a connection.
    Socket socket;
    ConnectionWatch* watch;
    bool idle = true;
    // Since when it waits, between two requests, for the next one's first
    // bytes (steady clock ticks); 0 while it is served. Read by the accept
    // loop of any thread to find the connection idle longest.
    std::atomic<Clock::rep> idle_since{0};
    // Its place was given to a new connection (make_room) and its wait for
    // a request cancelled: it goes when that wait ends with nothing of a
    // request come, and is served as usual when one has.
    bool leaving = false;
    // Whether it still holds its place in its thread's `open` count.
    bool counted = true;
    // The pending read or write gives up then; the socket is closed, as a
    // stream time-out closes it.
    Clock::time_point deadline = kNoDeadline;
    bool timed_out = false;
    // A handler runs on a worker for this connection since `handler_started`;
    // once it has run a tick the connection is watched for the client
    // hanging up, and `gone` is set when it does.
    bool handler_running = false;
    bool watching = false;
    Clock::time_point handler_started;
    std::shared_ptr<std::atomic<bool>> gone;
    // The client's address and port, as the request's remote address.
    std::string peer;
    // Whether TCP_NODELAY is set: only once an answer is not the
    // connection's last (or is streamed), as closing sends what is left at once.
    bool nodelay = false;
    // The bytes of a small answer, built and written from one buffer that
    // the connection keeps between its requests.
    std::string answer;
    // The request being served, as the shut-down report names it, and the
    // lane its handler waits in (WorkGate), if any, with the lane's rule:
    // its key is asked (of `exchange` and `request`, which live while the
    // request is served) when the request first needs a worker.
    std::string label;
    const WorkGate* lane_rule = nullptr;
    std::string_view lane_busy_code;
    // The lane a refusal names as what does not answer (its own, or the
    // one that filled the group): the refused request's answer says where.
    std::string lane_not_answering;
    bool lane_known = false;
    std::optional<std::string> lane;
    const Router::Exchange* exchange = nullptr;
    const HttpRequest* request = nullptr;

    void expire_after(Clock::duration limit) { deadline = Clock::now() + limit; }
    void expire_never() { deadline = kNoDeadline; }
    // An aborted read or write of a connection whose limit struck reads as
    // the stream's time-out, as it did with a per-operation timer.
    void set_nodelay() {
        beast::error_code ignored;
        socket.set_option(tcp::no_delay(true), ignored);
        nodelay = true;
    }
    beast::error_code outcome(beast::error_code ec) const {
        if (ec && timed_out) return beast::error::timeout;
        return ec;
    }
};


// Whether the peer has closed its side: the socket reads as ended (or
// failed). Bytes waiting to be read (a next request) are left alone.
bool peer_hung_up(Socket& socket);

// "127.0.0.1:9001" or "[::1]:9001".
std::string endpoint_text(const tcp::endpoint& endpoint);

inline constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";

}  // namespace qorva::server_detail
