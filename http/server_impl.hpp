// The HTTP server's inside, shared by its files under http/: connections
// (connections.cpp), the worker pool (worker_pool.hpp), the lanes
// (lanes.hpp, lanes.cpp), streamed bodies (streamed_body.hpp), waiting
// answers (waiting.cpp), the answers' writing (answers.cpp) and the
// shut-down (shutdown.cpp). Beast and Asio stay inside these files.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <sys/types.h>
#include <unistd.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include "core/client_hangup.hpp"
#include "core/open_file.hpp"
#include "http/connection.hpp"
#include "http/log_folds.hpp"
#include "http/lanes.hpp"
#include "http/router.hpp"
#include "http/server.hpp"
#include "http/types.hpp"
#include "http/wakeup.hpp"
#include "http/websocket_upgrade.hpp"
#include "http/worker_pool.hpp"

namespace qorva::server_detail {

namespace http = beast::http;
inline constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);

inline constexpr std::uint32_t kHeaderLimit = 64 * 1024;
// A handler that built an answer this large (an outline of thousands of
// nodes) freed many times that in pieces on its way.
inline constexpr std::size_t kLargeAnswerBytes = 1024 * 1024;

// Smaller answers fit the socket's buffer at once; counting them against the
// slow-client backlog would cost every request and change nothing.
inline constexpr std::size_t kCountedAnswerBytes = 64 * 1024;
// What a connection's answer buffer may keep between requests: thousands of
// idle keep-alive connections must not each hold a large answer's room.
inline constexpr std::size_t kKeptAnswerBytes = 16 * 1024;
inline constexpr std::size_t kFirstRead = 4096;
// A small answer's body up to this size is copied behind its head and sent
// in one piece; a larger one is sent from where it lies.
inline constexpr std::size_t kCopiedBody = 1024;
// A file answer is sent from memory in pieces of this size when a worker
// has to read it, and checked to be in memory in pieces of this size when
// the kernel sends it.
inline constexpr std::size_t kReadPiece = 256 * 1024;
inline constexpr std::uint64_t kInMemoryPiece = 4 * 1024 * 1024;

}  // namespace qorva::server_detail

namespace qorva {

using namespace server_detail;  // inside the server's own files only

struct HttpServer::Impl {
    Impl(std::shared_ptr<Router> r, HttpServerOptions o);

    // A tenth of the shortest limit, so each strikes at most that late;
    // within 5 ms and 250 ms.
    static Clock::duration tick_interval_for(const ConnectionTimeouts& limits);

    // After the drain time and this much more, serve() no longer waits for
    // handlers that are still running.
    static constexpr auto kDrainGrace = std::chrono::seconds(2);

    std::shared_ptr<Router> router;
    HttpServerOptions options;
    const ConnectionTimeouts& timeouts = options.timeouts;
    // The refusals a request's lane writes to the log, one line per cause
    // and interval: a page looping requests must not fill the disk.
    FoldedWarnings refusal_warnings{"qorva"};
    // Before the contexts: a request's hold on its lane, in a coroutine
    // frame that goes with them, hands it on here.
    std::shared_ptr<Lanes> lanes;
    std::vector<std::unique_ptr<asio::io_context>> contexts;
    tcp::acceptor acceptor;
    // The listening socket again for each other thread, which accepts from
    // it too (serve() makes them): a connection is served by the thread that
    // took it, with nothing to hand over, while the threads stay even.
    std::vector<std::unique_ptr<tcp::acceptor>> more_acceptors;
    WorkerPool workers;
    asio::signal_set signals;
    asio::steady_timer drain_timer;
    const Clock::duration tick_interval;
    std::vector<std::unique_ptr<ConnectionWatch>> watches;  // one per context, same order

    std::mutex mutex;
    std::condition_variable changed;
    std::set<std::shared_ptr<Connection>> connections;
    std::size_t max_connections = 0;  // see HttpServerOptions::max_connections
    // Under `mutex`: the connections found idle longest by the last look
    // through them all, oldest first, each with the moment it went idle. At
    // the bound every accept takes the next of them still idle since then;
    // the look is made again only once they are used up, so a burst of
    // accepts at the bound costs one walk of the connections per batch,
    // not one per accept.
    std::deque<std::pair<Clock::rep, std::weak_ptr<Connection>>> idle_longest;
    // At the bound: the connection idle longest is asked to go for the one
    // just accepted (it goes unless its request has come), or, when none is idle, that one is told to come back (a
    // short 503 written at once) and closed. True when `accepted` may stay:
    // its place is then taken on `lane`, the thread it goes to.
    bool make_room(Socket& accepted, ConnectionWatch& lane);
    // Under `mutex`: the connection idle longest with nothing waiting in its
    // socket (nothing when none is), from `idle_longest`, which a look
    // through every connection fills with up to `batch` when it is used up.
    std::shared_ptr<Connection> take_idle_longest(std::size_t batch);
    // On the connection's thread, once: its place is free for another.
    static void give_back_place(Connection& connection) {
        if (!connection.counted) return;
        connection.counted = false;
        connection.watch->open.fetch_sub(1, std::memory_order_relaxed);
    }
    bool stopping = false;
    std::atomic<bool> stopping_seen{false};  // `stopping`, read without the lock per request
    std::chrono::steady_clock::time_point stop_time;
    std::size_t accepting = 0;  // accept loops still running
    std::optional<std::string> error;
    std::function<void()> on_shutdown;

    // What each worker thread runs for a request, kept per thread so that
    // a request costs no allocation once its thread has run one.
    struct Running {
        bool active = false;
        std::string label;
        Clock::time_point started;
    };
    mutable std::mutex running_mutex;
    std::unordered_map<pid_t, Running> running;

    bool is_stopping() const { return stopping_seen.load(std::memory_order_acquire); }

    // The pool grew to `threads`: logs the requests that hold the workers.
    void log_held_workers(std::size_t threads);

    // Why a parked request goes on.
    enum class Resumed { woken, timed_out, hung_up };

    // Connections (connections.cpp).
    // On the connection's thread: the thread's timer watches it from now on.
    void enlist(Connection& connection);
    static void delist(ConnectionWatch& watch, Connection* connection) { watch.members.erase(connection); }
    void schedule_tick(ConnectionWatch& watch);
    void check_connection(Connection& connection, Clock::time_point now);
    // The accept loop of the thread `own`, on its own acceptor.
    asio::awaitable<void> accept_loop(std::size_t own);
    asio::awaitable<void> session(std::shared_ptr<Connection> connection);
    // Returns with `connection` reset when the socket was handed to the WebSocket acceptor.
    asio::awaitable<void> serve_connection(std::shared_ptr<Connection>& connection);
    static void watch_for_hangup(Connection& connection);
    asio::awaitable<beast::error_code> read_body(Connection& connection, beast::flat_buffer& buffer,
                                                 http::request_parser<http::string_body>& parser);
    static asio::awaitable<void> linger(Connection& connection);
    asio::awaitable<void> hand_over(std::shared_ptr<Connection>& connection, Router::Exchange& exchange,
                                    WebSocketRequest request);

    // The shut-down (shutdown.cpp).
    void begin_stop();
    void cut_open_connections();
    void forget(const std::shared_ptr<Connection>& connection);

    // The worker pool, as the connections' coroutines use it.
    // Runs blocking work on the worker pool and resumes the caller on its own
    // executor. `work` lives in the suspended caller's frame; `label` names
    // the request in the shut-down report while it runs.
    template <class Work>
    auto on_workers(const std::string& label, Work&& work) {
        return asio::async_initiate<decltype(asio::use_awaitable), void(HttpResponse)>(
            [this, &work, &label](auto handler) {
                workers.post([this, &work, &label, handler = std::move(handler)]() mutable {
                    // A worker's id is asked of the kernel once, and its entry
                    // (which a node-based map keeps in place) found once per request.
                    static thread_local const pid_t thread = ::gettid();
                    Running* mine = nullptr;
                    {
                        std::lock_guard lock(running_mutex);
                        mine = &running[thread];
                        mine->active = true;
                        mine->label.assign(label);
                        mine->started = Clock::now();
                    }
                    HttpResponse result;
                    try {
                        result = work();
                    } catch (...) {
                        result = response_from_exception(std::current_exception());
                    }
                    {
                        std::lock_guard lock(running_mutex);
                        mine->active = false;
                    }
                    const bool large = result.body.size() >= kLargeAnswerBytes;
                    const auto executor = asio::get_associated_executor(handler);
                    asio::dispatch(executor, [handler = std::move(handler), result = std::move(result)]() mutable {
                        std::move(handler)(std::move(result));
                    });
                    if (large) give_back_free_memory();
                });
            },
            asio::use_awaitable);
    }

    // Waiting without a worker (waiting.cpp).
    asio::awaitable<Resumed> park(Connection& connection, const std::shared_ptr<Wakeup>& wake, Clock::time_point until);
    asio::awaitable<std::optional<HttpResponse>> await_turn(Connection& connection, HttpResponse response,
                                                            const std::shared_ptr<std::atomic<bool>>& gone);

    // The lanes (lanes.cpp).
    // Holds a worker of the connection's lane once one is free; nothing
    // once the lane's wait is over, `why` says how.
    asio::awaitable<std::optional<Lanes::Pass>> enter_lane(Connection& connection, Resumed& why);
    // 503 with the lane's code and Retry-After, once it stayed busy, and
    // where what does not answer lies ("notAnswering"), when it is known.
    HttpResponse busy_answer(const Connection& connection) const;

    // `work` on a worker once the connection's lane lets it (see WorkGate):
    // the busy answer once it has waited too long, nothing when the client
    // hung up meanwhile. With `watched` the client's connection is watched
    // for a hang-up while the work runs (HangupScope).
    template <class Work>
    asio::awaitable<std::optional<HttpResponse>> on_gated_workers(Connection& connection, Work& work,
                                                                  bool watched = false) {
        std::optional<Lanes::Pass> pass;
        if (connection.lane_rule != nullptr && !connection.lane_known) {
            connection.lane_known = true;
            connection.lane = router->lane_key(*connection.exchange, *connection.request);
            if (connection.lane && connection.lane_rule->busy_code_of) {
                connection.lane_busy_code = connection.lane_rule->busy_code_of(*connection.lane);
            }
        }
        if (connection.lane) {
            Resumed why = Resumed::woken;
            pass = co_await enter_lane(connection, why);
            if (!pass) {
                if (why == Resumed::hung_up) co_return std::nullopt;
                co_return busy_answer(connection);
            }
        }
        if (watched) {
            connection.handler_started = Clock::now();
            connection.handler_running = true;
        }
        // What the handler waits on tells its holder when it answers
        // (Lanes::answered): a slow call that answers is never counted as
        // one that does not.
        auto working = [&work, held = pass && *pass ? pass->held() : nullptr]() -> HttpResponse {
            const Lanes::Working scope(held);
            return work();
        };
        HttpResponse response = co_await on_workers(connection.label, working);
        if (watched) {
            connection.handler_running = false;
            if (connection.watching) {
                connection.watching = false;
                beast::error_code ignored;
                connection.socket.cancel(ignored);  // ends the watch
            }
        }
        // A 504 says what it waited on never answered (a share past its
        // quiet limit, a peer past its bound): its place is handed on, but
        // its line has not moved, so those waiting behind it are not kept
        // waiting one holder's bound after another.
        if (pass && *pass && response.status == 504) pass->release_unanswered();
        co_return response;
    }

    // Writing answers (answers.cpp).
    template <class Body>
    asio::awaitable<bool> send(Connection& connection, http::response<Body>& message, bool header_only,
                               std::size_t held_bytes = 0);
    asio::awaitable<bool> send_straight(Connection& connection, std::string_view bytes, std::string_view more = {},
                                        const OpenFile* file = nullptr, off_t file_size = 0);
    asio::awaitable<std::optional<bool>> send_whole(Connection& connection, const HttpResponse& response,
                                                    bool keep_alive, std::string_view body);
    asio::awaitable<bool> send_stream(Connection& connection, HttpResponse& response, bool keep_alive);
    asio::awaitable<bool> send_open_file(Connection& connection, const HttpResponse& response, bool head_request,
                                         bool keep_alive);
    // Returns false when the connection can no longer be used.
    asio::awaitable<bool> write_response(Connection& connection, HttpResponse& response, bool head_request,
                                         bool keep_alive);
};

}  // namespace qorva
