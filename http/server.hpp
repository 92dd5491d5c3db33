// The HTTP/1.1 listener: accepts connections, reads requests, runs the
// router's handlers on a worker pool and drains on shut-down.
//
// Beast and Asio stay inside http_server.cpp.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/lanes.hpp"
#include "http/connection_timeouts.hpp"

namespace qorva {

class AnswerBacklog;
class Router;

struct HttpServerOptions {
    std::size_t io_threads = 0;      // 0: max(2, 3/4 of the cores); the rest is left to handlers and logging
    std::size_t worker_threads = 0;  // 0: max(8, 2 × cores)
    // When every worker is held and the queue has not moved for
    // `worker_stall`, one more worker is started (and again after each
    // further stall), up to `worker_cap` (0: four times the workers), and
    // the log names the requests that held them: whatever a lane misses,
    // the rest of the API goes on.
    std::size_t worker_cap = 0;
    std::chrono::milliseconds worker_stall{500};
    ConnectionTimeouts timeouts = connection_timeouts();
    // Answers waiting for slow clients, counted with the WebSocket replies;
    // none when unset.
    std::shared_ptr<AnswerBacklog> backlog;
    // The requests of one lane (WorkGate) whose rule names no bound of its
    // own hold at most this many workers at once; the others wait without
    // one, up to `timeouts.gate` (or the lane's own wait), then are
    // answered 503 with a Retry-After.
    std::size_t gate_workers = 2;
    // The most connections open at once; 0: the process's descriptor limit
    // (RLIMIT_NOFILE) less those open at the start and a reserve for the
    // files and pipes the requests open (connection_bound). At the bound a new connection takes
    // the place of the one idle longest between two requests, and is answered
    // 503 with a Retry-After (and closed) when none is idle.
    std::size_t max_connections = 0;
    // Grows each time the lanes' keys may have moved (the folders' file
    // systems, see Lanes::set_epoch); the requests then held or waiting are
    // counted where their rule keys them now. Unset: keys never move.
    std::function<std::uint64_t()> lane_epoch;
    // Whether lane `key` is one of something that may not answer (a share,
    // a peer): the places of such lanes held by calls that are not
    // answering now (past `lane_quiet` without an answer, or in a line that
    // stood still that long) are at most `may_not_answer_workers` (0: half
    // the workers the pool starts with); once they reach it, a request into
    // such a lane that has not answered within its quiet bound either is
    // answered at once, 503 with the code of what does not answer
    // (`lane_busy_code`) and a Retry-After. Unset: every lane is bounded
    // alone.
    std::function<bool(std::string_view key)> lane_may_not_answer;
    std::function<Lanes::Group::Quiet(std::string_view key)> lane_quiet;
    std::function<std::string_view(std::string_view key)> lane_busy_code;
    // Where lane `key` waits, in the words the user knows it by (a share's
    // mount point), for the answer of a request refused for it; empty:
    // nothing to name. Unset: nothing is named.
    std::function<std::string(std::string_view key)> lane_place;
    std::size_t may_not_answer_workers = 0;
    // The bound of a lane whose entry names none (see Lanes::set_bounds),
    // for every road into it; unset: `gate_workers`.
    std::function<std::size_t(std::string_view key)> lane_bound;
    // The lanes the requests wait in, when another road (the WebSocket
    // commands) waits in them too: made by make_server_lanes with these
    // options. Unset: the server makes its own.
    std::shared_ptr<Lanes> lanes;
    // Runs once when the drain time is over, just before the connections
    // still open are cut: what their handlers wait on can be ended here.
    std::function<void()> on_drain_over;
};

// The connections a process whose descriptor limit is `descriptor_limit`
// and that holds `open_now` descriptors already (logs, database, the
// server's own) may keep open: the rest less an eighth of the limit (at
// least 32, at most 1,024) kept for the files and pipes requests open; 16 at
// the least.
std::size_t connection_bound(std::uint64_t descriptor_limit, std::uint64_t open_now);

// The lanes a server with `options` makes (see HttpServerOptions::lanes).
std::shared_ptr<Lanes> make_server_lanes(const HttpServerOptions& options);

class HttpServer {
public:
    // Binds and listens on `ip`:`port` (port 0 picks a free one). Throws
    // std::system_error when the address cannot be bound.
    HttpServer(std::shared_ptr<Router> router, const std::string& ip, unsigned short port,
               HttpServerOptions options = {});
    ~HttpServer();
    HttpServer(const HttpServer&) = delete;
    HttpServer& operator=(const HttpServer&) = delete;

    // The address actually bound, "127.0.0.1:9001" or "[::1]:9001".
    std::string local_address() const;
    unsigned short local_port() const;

    // Serves until SIGINT or SIGTERM (or stop()), then stops accepting, lets
    // every open request finish and returns once the last HTTP connection
    // has closed. Connections still open after the drain time are cut, and
    // serve() returns shortly after even if a handler still runs (the
    // destructor waits for it). `on_shutdown_requested` runs once when the
    // signal arrives.
    // Returns the text of a serving error, or nothing after a clean drain.
    std::optional<std::string> serve(std::function<void()> on_shutdown_requested);

    // Starts the same drain as a signal (for tests and embedding).
    void stop();

    // The requests whose handlers still run on a worker, one line each
    // (method, target, how long, the thread and how it waits), oldest
    // first: after serve(), those it could not end. A thread inside a read
    // from a file system that never answers cannot be ended by any signal;
    // the destructor would wait for it forever.
    std::vector<std::string> unfinished_requests() const;

    // Writes the counts of the refusals folded since their last line: at a
    // stop, which may end the process without destroying the server.
    void flush_refusals();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace qorva
