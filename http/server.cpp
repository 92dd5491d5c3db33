#include "http/server.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <deque>
#include <future>
#include <memory>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <set>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <system_error>
#include <thread>
#include <vector>

#include <sys/sendfile.h>
#include <sys/uio.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <malloc.h>
#include <poll.h>
#include <sched.h>

#include "http/answer_backlog.hpp"
#include "http/answer_bytes.hpp"
#include "core/client_hangup.hpp"
#include "core/error.hpp"
#include "core/open_file.hpp"
#include "core/log.hpp"
#include "http/router.hpp"
#include "http/websocket_upgrade.hpp"
#include "os/platform.hpp"

namespace qorva {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);

}  // namespace

// Named, not anonymous: the server's coroutine frames hold them.
namespace server_detail {

namespace asio = boost::asio;
namespace beast = boost::beast;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;
constexpr auto kNoDeadline = Clock::time_point::max();

struct Connection;

// One I/O thread's connections and the one timer that watches them all.
// Setting a read's or a write's time limit is a store into the connection;
// the timer, ticking while the lane has connections, closes those past their
// limit and starts the hang-up watch of handlers that have become slow. A
// timer armed and cancelled per read and per write cost system calls on
// every request.
struct Lane {
    explicit Lane(asio::io_context& context) : tick(context) {}
    asio::steady_timer tick;
    std::unordered_set<Connection*> members;
    bool ticking = false;
};

// Everything but the stream is touched on the connection's own thread only.
struct Connection : std::enable_shared_from_this<Connection> {
    Connection(tcp::socket socket, Lane& lane) : stream(std::move(socket)), lane(&lane) {}
    beast::tcp_stream stream;
    Lane* lane;
    bool idle = true;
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
    // The bytes of a small answer, built and written from one buffer that
    // the connection keeps between its requests.
    std::string answer;
    // The request being served, as the shut-down report names it, and the
    // gate of the place its handler reads (WorkGate), if any.
    std::string label;
    std::optional<std::string> gate;
    std::string_view gate_busy_code;

    void expire_after(Clock::duration limit) { deadline = Clock::now() + limit; }
    void expire_never() { deadline = kNoDeadline; }
    // An aborted read or write of a connection whose limit struck reads as
    // the stream's time-out, as it did with a per-operation timer.
    beast::error_code outcome(beast::error_code ec) const {
        if (ec && timed_out) return beast::error::timeout;
        return ec;
    }
};

// Wakes one request parked on its connection's thread (parked()), from any
// thread. The parked request's timer is cancelled on its own thread, never
// touched from the waking one.
struct Wakeup : std::enable_shared_from_this<Wakeup> {
    std::mutex mutex;
    bool woken = false;
    asio::steady_timer* timer = nullptr;  // while parked
    asio::any_io_executor executor;

    void wake() {
        std::lock_guard lock(mutex);
        if (woken) return;
        woken = true;
        if (timer == nullptr) return;
        asio::post(executor, [self = shared_from_this()] {
            std::lock_guard relock(self->mutex);
            if (self->timer != nullptr) self->timer->cancel();
        });
    }
};

// The gates of the places handlers read (WorkGate): per place, how many of
// its requests hold a worker and which wait for one, oldest first. A place
// that frees hands its worker to the oldest waiter.
class Gates {
public:
    struct Waiter {
        std::shared_ptr<Wakeup> wake = std::make_shared<Wakeup>();
        bool granted = false;  // under the gates' lock
    };

    // One request's hold on its place; handed on when destroyed.
    class Pass {
    public:
        Pass() = default;
        Pass(Gates* gates, std::string key) : gates_(gates), key_(std::move(key)) {}
        Pass(Pass&& other) noexcept : gates_(std::exchange(other.gates_, nullptr)), key_(std::move(other.key_)) {}
        Pass& operator=(Pass&& other) noexcept {
            if (this != &other) {
                release();
                gates_ = std::exchange(other.gates_, nullptr);
                key_ = std::move(other.key_);
            }
            return *this;
        }
        ~Pass() { release(); }

    private:
        void release() {
            if (gates_ != nullptr) gates_->leave(key_);
            gates_ = nullptr;
        }
        Gates* gates_ = nullptr;
        std::string key_;
    };

    explicit Gates(std::size_t holders) : holders_(std::max<std::size_t>(1, holders)) {}

    // Nothing when the caller holds the place at once; else its place in the line.
    std::shared_ptr<Waiter> enter(const std::string& key) {
        std::lock_guard lock(mutex_);
        Place& place = places_[key];
        if (place.holders < holders_) {
            ++place.holders;
            return nullptr;
        }
        auto waiter = std::make_shared<Waiter>();
        place.waiting.push_back(waiter);
        return waiter;
    }

    // A waiter that stops waiting: true when the place was handed to it
    // meanwhile (it holds it now), false when it left the line without.
    bool stop_waiting(const std::string& key, const std::shared_ptr<Waiter>& waiter) {
        std::lock_guard lock(mutex_);
        if (waiter->granted) return true;
        const auto place = places_.find(key);
        if (place != places_.end()) std::erase(place->second.waiting, waiter);
        return false;
    }

private:
    struct Place {
        std::size_t holders = 0;
        std::deque<std::shared_ptr<Waiter>> waiting;
    };

    void leave(const std::string& key) {
        std::shared_ptr<Waiter> next;
        {
            std::lock_guard lock(mutex_);
            const auto place = places_.find(key);
            if (place == places_.end()) return;
            if (place->second.waiting.empty()) {
                if (--place->second.holders == 0) places_.erase(place);
                return;
            }
            next = std::move(place->second.waiting.front());
            place->second.waiting.pop_front();
            next->granted = true;
        }
        next->wake->wake();
    }

    const std::size_t holders_;
    std::mutex mutex_;
    std::unordered_map<std::string, Place> places_;
};

}  // namespace server_detail

namespace {

using server_detail::Clock;
using server_detail::Connection;
using server_detail::Gates;
using server_detail::kNoDeadline;
using server_detail::Wakeup;
using server_detail::Lane;

std::string endpoint_text(const tcp::endpoint& endpoint) {
    const auto address = endpoint.address();
    if (address.is_v6()) return "[" + address.to_string() + "]:" + std::to_string(endpoint.port());
    return address.to_string() + ":" + std::to_string(endpoint.port());
}

constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";

using http_detail::bodiless_status;
using http_detail::copy_head;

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

// Writes all of `buffers` from a worker thread on a socket in non-blocking
// mode; false when the peer fails or takes nothing for `timeout`.
template <class Buffers>
bool write_blocking(tcp::socket& socket, const Buffers& buffers, std::chrono::milliseconds timeout) {
    beast::buffers_suffix<Buffers> rest(buffers);
    while (beast::buffer_bytes(rest) > 0) {
        beast::error_code ec;
        const std::size_t n = socket.write_some(rest, ec);
        if (!ec) {
            rest.consume(n);
            continue;
        }
        if (ec != asio::error::would_block && ec != asio::error::try_again) return false;
        pollfd ready{socket.native_handle(), POLLOUT, 0};
        const int polled = ::poll(&ready, 1, static_cast<int>(timeout.count()));
        if (polled == 0) return false;  // the peer stopped reading
        if (polled < 0 && errno != EINTR) return false;
    }
    return true;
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

// Whether the peer has closed its side: the socket reads as ended (or
// failed). Bytes waiting to be read (a next request) are left alone.
bool peer_hung_up(tcp::socket& socket) {
    char byte = 0;
    const auto got = ::recv(socket.native_handle(), &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    return got == 0 || (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR);
}

// Hands a request body to a handler on a worker thread while it arrives:
// each read runs one Beast read on the connection's own thread and waits for
// it. The stall time-out restarts with every piece, as for whole bodies.
struct StreamedBody {
    Connection& connection;
    beast::tcp_stream& stream;
    beast::flat_buffer& buffer;
    http::request_parser<http::buffer_body>& parser;
    bool continue_pending;  // "100 Continue" goes out before the first read
    std::chrono::milliseconds stall_timeout;

    std::size_t read(char* out, std::size_t size) {
        if (size == 0) return 0;
        while (!parser.is_done()) {
            auto& body = parser.get().body();
            body.data = out;
            body.size = size;
            body.more = true;
            // Only the posted work holds the promise: should it never run, the
            // wait below ends with a broken promise instead of hanging.
            auto done = std::make_shared<std::promise<beast::error_code>>();
            auto result = done->get_future();
            asio::post(stream.get_executor(), [this, done] { start(done); });
            beast::error_code error;
            try {
                error = result.get();
            } catch (const std::future_error&) {
                throw BodyReadError("the connection was closed");
            }
            const std::size_t got = size - body.size;
            body.data = nullptr;
            if (error == http::error::need_buffer) error = {};
            error = connection.outcome(error);
            if (error) throw BodyReadError(error.message());
            if (got > 0) return got;
        }
        return 0;
    }

private:
    void start(const std::shared_ptr<std::promise<beast::error_code>>& done) {
        connection.expire_after(stall_timeout);
        if (continue_pending) {
            continue_pending = false;
            asio::async_write(stream, asio::buffer(kContinue), [this, done](beast::error_code error, std::size_t) {
                if (error) {
                    connection.expire_never();
                    done->set_value(error);
                    return;
                }
                read_some(done);
            });
            return;
        }
        read_some(done);
    }

    void read_some(const std::shared_ptr<std::promise<beast::error_code>>& done) {
        http::async_read_some(stream, buffer, parser, [this, done](beast::error_code error, std::size_t) {
            connection.expire_never();
            done->set_value(error);
        });
    }
};

// The cores this process may run on: a server pinned to two cores (taskset,
// a container's cpuset) sizes its threads for two, not for the machine.
std::size_t cores() {
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (::sched_getaffinity(0, sizeof allowed, &allowed) == 0 && CPU_COUNT(&allowed) > 0) {
        return static_cast<std::size_t>(CPU_COUNT(&allowed));
    }
    return std::max(1u, std::thread::hardware_concurrency());
}

constexpr std::uint32_t kHeaderLimit = 64 * 1024;
// A handler that built an answer this large (an outline of thousands of
// nodes) freed many times that in pieces on its way.
constexpr std::size_t kLargeAnswerBytes = 1024 * 1024;

// Hands the memory that handlers freed back to the system, once they have
// built a large answer: glibc keeps freed pieces in its arenas, and a
// desktop user should not hold hundreds of megabytes after browsing one
// large outline. One trim at a time; it runs after the answer went out.
void give_back_free_memory() {
#ifdef __GLIBC__
    static std::atomic<bool> trimming{false};
    if (trimming.exchange(true)) return;
    ::malloc_trim(0);
    trimming.store(false);
#endif
}
// Smaller answers fit the socket's buffer at once; counting them against the
// slow-client backlog would cost every request and change nothing.
constexpr std::size_t kCountedAnswerBytes = 64 * 1024;
// What a connection's answer buffer may keep between requests: thousands of
// idle keep-alive connections must not each hold a large answer's room.
constexpr std::size_t kKeptAnswerBytes = 16 * 1024;
constexpr std::size_t kFirstRead = 4096;
// A small answer's body up to this size is copied behind its head and sent
// in one piece; a larger one is sent from where it lies.
constexpr std::size_t kCopiedBody = 1024;
// A file answer is sent from memory in pieces of this size when a worker
// has to read it, and checked to be in memory in pieces of this size when
// the kernel sends it.
constexpr std::size_t kReadPiece = 256 * 1024;
constexpr std::uint64_t kInMemoryPiece = 4 * 1024 * 1024;

// One single-threaded io_context per I/O thread: a connection stays on the
// thread that accepted it, so its steps need no strand.
std::vector<std::unique_ptr<asio::io_context>> make_contexts(std::size_t count) {
    std::vector<std::unique_ptr<asio::io_context>> contexts;
    for (std::size_t i = 0; i < std::max<std::size_t>(1, count); ++i) {
        contexts.push_back(std::make_unique<asio::io_context>(1));
    }
    return contexts;
}

// Threads for the synchronous handlers. A task wakes a sleeping thread only
// while fewer than `eager` threads are awake; beyond that the awake threads
// take the next task as they finish one, which saves a wake-up per task under
// load. When the queue has not moved for kStallTime (the running handlers
// block), a watcher wakes one more thread, up to all of them.
class WorkerPool {
public:
    WorkerPool(std::size_t threads, std::size_t eager)
        : threads_count_(std::max<std::size_t>(1, threads)), eager_(std::clamp<std::size_t>(eager, 1, threads_count_)) {
        for (std::size_t i = 0; i < threads_count_; ++i) threads_.emplace_back([this] { work(); });
        watcher_ = std::thread([this] { watch(); });
    }
    ~WorkerPool() {
        stop();
        join();
    }

    template <class Function>
    void post(Function function) {
        struct Holder final : Task {
            explicit Holder(Function f) : f(std::move(f)) {}
            void run() override { f(); }
            Function f;
        };
        auto task = std::make_unique<Holder>(std::move(function));
        bool wake = false;
        bool wake_watcher = false;
        {
            std::lock_guard lock(mutex_);
            queue_.push_back(std::move(task));
            const std::size_t awake = threads_count_ - sleeping_ + pending_wakes_;
            if (sleeping_ > pending_wakes_ && awake < eager_) {
                ++pending_wakes_;
                wake = true;
            } else if (watcher_idle_) {
                watcher_idle_ = false;
                wake_watcher = true;
            }
        }
        if (wake) ready_.notify_one();
        if (wake_watcher) watch_.notify_one();
    }

    // Running tasks finish; queued ones are dropped.
    void stop() {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        ready_.notify_all();
        watch_.notify_all();
    }
    void join() {
        for (auto& thread : threads_)
            if (thread.joinable()) thread.join();
        if (watcher_.joinable()) watcher_.join();
    }

private:
    struct Task {
        virtual ~Task() = default;
        virtual void run() = 0;
    };
    static constexpr auto kStallTime = std::chrono::milliseconds(1);

    void work() {
        std::unique_lock lock(mutex_);
        for (;;) {
            if (stopping_) return;
            if (queue_.empty()) {
                ++sleeping_;
                ready_.wait(lock);
                --sleeping_;
                if (pending_wakes_ > 0) --pending_wakes_;
                continue;
            }
            std::unique_ptr<Task> task = std::move(queue_.front());
            queue_.pop_front();
            ++taken_;
            lock.unlock();
            task->run();
            task.reset();
            lock.lock();
        }
    }

    void watch() {
        std::unique_lock lock(mutex_);
        while (!stopping_) {
            if (queue_.empty() && sleeping_ == threads_count_) {
                // Nothing queued or running: sleep until a task is left unwoken.
                watcher_idle_ = true;
                watch_.wait(lock, [&] { return !watcher_idle_ || stopping_; });
                watcher_idle_ = false;
                continue;
            }
            const std::uint64_t seen = taken_;
            watch_.wait_for(lock, kStallTime);
            if (!stopping_ && !queue_.empty() && taken_ == seen && sleeping_ > pending_wakes_) {
                ++pending_wakes_;
                ready_.notify_one();
            }
        }
    }

    const std::size_t threads_count_;
    const std::size_t eager_;
    std::mutex mutex_;
    std::condition_variable ready_;
    std::condition_variable watch_;
    std::deque<std::unique_ptr<Task>> queue_;
    std::size_t sleeping_ = 0;
    std::size_t pending_wakes_ = 0;  // notified, not yet awake
    std::uint64_t taken_ = 0;
    bool watcher_idle_ = false;
    bool stopping_ = false;
    std::vector<std::thread> threads_;
    std::thread watcher_;
};

}  // namespace

struct HttpServer::Impl {
    Impl(std::shared_ptr<Router> r, HttpServerOptions o)
        : router(std::move(r)),
          options(o),
          gates(o.gate_workers),
          contexts(make_contexts(o.io_threads ? o.io_threads : std::max<std::size_t>(2, cores() * 3 / 4))),
          acceptor(*contexts.front()),
          workers(o.worker_threads ? o.worker_threads : std::max<std::size_t>(8, 2 * cores()),
                  std::max<std::size_t>(2, cores() / 4)),
          signals(*contexts.front()),
          drain_timer(*contexts.front()),
          tick_interval(tick_interval_for(options.timeouts)) {
        for (auto& context : contexts) lanes.push_back(std::make_unique<Lane>(*context));
    }

    // A tenth of the shortest limit, so each strikes at most that late;
    // within 5 ms and 250 ms.
    static Clock::duration tick_interval_for(const ConnectionTimeouts& limits) {
        const auto shortest = std::min({limits.header, limits.body, limits.keep_alive, limits.write});
        return std::clamp<Clock::duration>(shortest / 10, std::chrono::milliseconds(5), std::chrono::milliseconds(250));
    }

    // After the drain time and this much more, serve() no longer waits for
    // handlers that are still running.
    static constexpr auto kDrainGrace = std::chrono::seconds(2);

    std::shared_ptr<Router> router;
    HttpServerOptions options;
    const ConnectionTimeouts& timeouts = options.timeouts;
    // Before the contexts: a request's hold on its place, in a coroutine
    // frame that goes with them, hands it on here.
    Gates gates;
    std::vector<std::unique_ptr<asio::io_context>> contexts;
    std::size_t next_context = 0;  // touched by the accept loop only
    tcp::acceptor acceptor;
    WorkerPool workers;
    asio::signal_set signals;
    asio::steady_timer drain_timer;
    const Clock::duration tick_interval;
    std::vector<std::unique_ptr<Lane>> lanes;  // one per context, same order

    std::mutex mutex;
    std::condition_variable changed;
    std::set<std::shared_ptr<Connection>> connections;
    bool stopping = false;
    std::atomic<bool> stopping_seen{false};  // `stopping`, read without the lock per request
    std::chrono::steady_clock::time_point stop_time;
    bool accepting = true;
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

    // Why a parked request goes on.
    enum class Resumed { woken, timed_out, hung_up };
    static constexpr int kRetryAfterSeconds = 5;

    // On the connection's thread: the lane's timer watches it from now on.
    void enlist(Connection& connection) {
        Lane& lane = *connection.lane;
        lane.members.insert(&connection);
        if (lane.ticking) return;
        lane.ticking = true;
        schedule_tick(lane);
    }

    static void delist(Lane& lane, Connection* connection) { lane.members.erase(connection); }

    void schedule_tick(Lane& lane) {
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

    void check_connection(Connection& connection, Clock::time_point now) {
        if (connection.deadline <= now) {
            connection.deadline = kNoDeadline;
            connection.timed_out = true;
            beast::error_code ignored;
            connection.stream.socket().close(ignored);
            return;
        }
        if (connection.handler_running && !connection.watching && now - connection.handler_started >= tick_interval) {
            watch_for_hangup(connection);
        }
    }

    void begin_stop() {
        std::vector<std::shared_ptr<Connection>> open;
        {
            std::lock_guard lock(mutex);
            if (stopping) return;
            stopping = true;
            stopping_seen.store(true, std::memory_order_release);
            stop_time = std::chrono::steady_clock::now();
            open.assign(connections.begin(), connections.end());
        }
        asio::post(acceptor.get_executor(), [this] {
            beast::error_code ignored;
            acceptor.close(ignored);
            signals.cancel(ignored);
            drain_timer.expires_after(timeouts.drain);
            drain_timer.async_wait([this](const beast::error_code& ec) {
                if (ec) return;
                if (options.on_drain_over) options.on_drain_over();
                cut_open_connections();
            });
        });
        // Idle keep-alive connections close now; busy ones after their answer.
        for (const auto& connection : open) {
            asio::post(connection->stream.get_executor(), [connection] {
                if (connection->idle) connection->stream.cancel();
            });
        }
        changed.notify_all();
    }

    // The drain time is over: a stalled upload or a client that does not
    // read its answer must not hold up the shut-down. Shutting the socket
    // down ends pending reads and writes, also a worker's blocking write.
    void cut_open_connections() {
        std::vector<std::shared_ptr<Connection>> open;
        {
            std::lock_guard lock(mutex);
            open.assign(connections.begin(), connections.end());
        }
        if (!open.empty()) logger("qorva")->warn("shutdown cut open connections count={}", open.size());
        for (const auto& connection : open) {
            asio::post(connection->stream.get_executor(), [connection] {
                beast::error_code ignored;
                connection->stream.socket().shutdown(tcp::socket::shutdown_both, ignored);
            });
        }
    }

    // Only the shut-down waits for the last connection to go: a wake-up of
    // that waiting thread per connection would cost every connection.
    void forget(const std::shared_ptr<Connection>& connection) {
        std::lock_guard lock(mutex);
        connections.erase(connection);
        if (stopping && connections.empty()) changed.notify_all();
    }

    asio::awaitable<void> accept_loop() {
        for (;;) {
            const std::size_t lane = next_context++ % contexts.size();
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
            beast::error_code ignored;
            socket.set_option(tcp::no_delay(true), ignored);  // answers and stream chunks go out at once
            auto connection = std::make_shared<Connection>(std::move(socket), *lanes[lane]);
            connection->peer = endpoint_text(peer);
            {
                std::lock_guard lock(mutex);
                if (stopping) break;
                connections.insert(connection);
            }
            asio::co_spawn(connection->stream.get_executor(), session(connection), asio::detached);
        }
        std::lock_guard lock(mutex);
        accepting = false;
        changed.notify_all();
    }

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

    // Waits on the connection's thread, holding no worker, until `wake`
    // wakes it, `until` passes or the client hangs up (the socket turns
    // readable with nothing to read; readable bytes, a next request, end
    // only the watch).
    asio::awaitable<Resumed> park(Connection& connection, const std::shared_ptr<Wakeup>& wake, Clock::time_point until) {
        auto& socket = connection.stream.socket();
        asio::steady_timer timer(socket.get_executor());
        timer.expires_at(until);
        {
            std::lock_guard lock(wake->mutex);
            if (wake->woken) co_return Resumed::woken;
            wake->timer = &timer;
            wake->executor = socket.get_executor();
        }
        struct Watch {
            bool active = true;
            bool waiting = true;
            bool hung_up = false;
        };
        const auto watch = std::make_shared<Watch>();
        // Whichever way the wait ends, also with the frame destroyed at
        // shut-down, neither the waker nor the watch reach the timer after.
        struct Unpark {
            Wakeup& wake;
            Watch& watch;
            ~Unpark() {
                watch.active = false;
                std::lock_guard lock(wake.mutex);
                wake.timer = nullptr;
            }
        } unpark{*wake, *watch};
        if (peer_hung_up(socket)) co_return Resumed::hung_up;
        socket.async_wait(tcp::socket::wait_read, [watch, &socket, &timer](const beast::error_code& ec) {
            if (!watch->active) return;
            watch->waiting = false;
            if (ec || !peer_hung_up(socket)) return;
            watch->hung_up = true;
            timer.cancel();
        });
        co_await timer.async_wait(use_tuple);
        if (watch->waiting) {
            beast::error_code ignored;
            socket.cancel(ignored);  // ends the watch
        }
        if (watch->hung_up) co_return Resumed::hung_up;
        std::lock_guard lock(wake->mutex);
        co_return wake->woken ? Resumed::woken : Resumed::timed_out;
    }

    // Holds the connection's place (its gate) once a worker of that place is
    // free; nothing once the wait is over, `why` says how.
    asio::awaitable<std::optional<Gates::Pass>> enter_gate(Connection& connection, Resumed& why) {
        const std::string& key = *connection.gate;
        const auto waiter = gates.enter(key);
        if (!waiter) co_return Gates::Pass(&gates, key);
        const auto waited_from = Clock::now();
        why = co_await park(connection, waiter->wake, waited_from + options.timeouts.gate);
        if (!gates.stop_waiting(key, waiter)) {
            if (why != Resumed::hung_up) {
                why = Resumed::timed_out;
                logger("qorva")->warn("request refused: its place kept every worker it may hold busy gate={} request={} "
                                      "waited_ms={}",
                                      key, connection.label,
                                      std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - waited_from)
                                          .count());
            }
            co_return std::nullopt;
        }
        Gates::Pass pass(&gates, key);
        if (why == Resumed::hung_up) co_return std::nullopt;  // handed on at once
        why = Resumed::woken;
        co_return pass;
    }

    // 503 with the gate's code, once its place stayed busy.
    static HttpResponse busy_answer(std::string_view code) {
        return error_response(ApiError(503, code).with_retry_after(kRetryAfterSeconds));
    }

    // `work` on a worker once the connection's place lets it (see WorkGate):
    // the busy answer once it has waited too long, nothing when the client
    // hung up meanwhile. With `watched` the client's connection is watched
    // for a hang-up while the work runs (HangupScope).
    template <class Work>
    asio::awaitable<std::optional<HttpResponse>> on_gated_workers(Connection& connection, Work& work,
                                                                  bool watched = false) {
        std::optional<Gates::Pass> pass;
        if (connection.gate) {
            Resumed why = Resumed::woken;
            pass = co_await enter_gate(connection, why);
            if (!pass) {
                if (why == Resumed::hung_up) co_return std::nullopt;
                co_return busy_answer(connection.gate_busy_code);
            }
        }
        if (watched) {
            connection.handler_started = Clock::now();
            connection.handler_running = true;
        }
        HttpResponse response = co_await on_workers(connection.label, work);
        if (watched) {
            connection.handler_running = false;
            if (connection.watching) {
                connection.watching = false;
                beast::error_code ignored;
                connection.stream.socket().cancel(ignored);  // ends the watch
            }
        }
        co_return response;
    }

    // An answer that waits for its turn (AnswerWait): parked on this
    // thread, then built on a worker. Nothing when the client hung up, and
    // the turn goes on to the next waiter then.
    asio::awaitable<std::optional<HttpResponse>> await_turn(Connection& connection, HttpResponse response,
                                                            const std::shared_ptr<std::atomic<bool>>& gone) {
        while (response.wait) {
            const auto wait = std::move(response.wait);
            const auto wake = std::make_shared<Wakeup>();
            bool built = false;
            auto give_up = [&] {
                if (built || !wait->abandon) return;
                try {
                    wait->abandon();
                } catch (const std::exception& failure) {
                    logger("qorva")->warn("giving up a wait failed: {}", failure.what());
                }
            };
            try {
                wait->start([wake] { wake->wake(); });
            } catch (...) {
                co_return response_from_exception(std::current_exception());
            }
            const auto resumed = co_await park(connection, wake, Clock::now() + wait->limit);
            if (resumed == Resumed::hung_up) {
                gone->store(true);
                give_up();
                co_return std::nullopt;
            }
            auto then = [&] {
                built = true;
                const HangupScope hangup(gone);
                return wait->then();
            };
            auto next = co_await on_gated_workers(connection, then, true);
            give_up();  // the turn it was given, when the answer was never built
            if (!next) co_return std::nullopt;
            response = std::move(*next);
        }
        co_return response;
    }

    asio::awaitable<void> session(std::shared_ptr<Connection> connection) {
        enlist(*connection);
        Connection* const enlisted = connection.get();
        Lane& lane = *connection->lane;
        try {
            co_await serve_connection(connection);
        } catch (const std::exception& failure) {
            logger("qorva")->debug("connection ended: {}", failure.what());
        }
        delist(lane, enlisted);
        if (connection) {
            // Closing the socket ends the connection as a shut-down would: it
            // is this connection's only descriptor.
            connection->stream.close();
            forget(connection);
        }
    }

    // Returns with `connection` reset when the socket was handed to the WebSocket acceptor.
    asio::awaitable<void> serve_connection(std::shared_ptr<Connection>& connection) {
        beast::flat_buffer buffer;
        const std::string& remote = connection->peer;
        auto& stream = connection->stream;

        for (bool first_request = true;; first_request = false) {
            connection->idle = true;
            if (is_stopping()) co_return;
            // A new connection has the header time to send its whole first
            // head; a kept-alive one may stay idle longer before its next.
            connection->expire_after(first_request ? timeouts.header : timeouts.keep_alive);
            if (buffer.size() == 0) {
                // From the socket itself: the stream's own read adds its time-out
                // bookkeeping, which the lane's deadline does instead.
                auto [wait_error, n] =
                    co_await stream.socket().async_read_some(buffer.prepare(kFirstRead), use_tuple);
                if (wait_error) co_return;
                buffer.commit(n);
            }
            connection->idle = false;
            if (!first_request) connection->expire_after(timeouts.header);
            http::request_parser<http::empty_body> head;
            head.header_limit(kHeaderLimit);
            head.body_limit(boost::none);  // the route's limit applies below
            beast::error_code read_error;
            if (!parse_buffered_head(head, buffer, read_error)) {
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
            connection->gate = std::move(exchange.gate);
            connection->gate_busy_code = exchange.gate_busy_code;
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
                response = co_await on_workers(connection->label, work);
                request.read_body = nullptr;
                unread_body = !parser.is_done();
            } else {
                http::request_parser<http::string_body> parser(std::move(head));
                parser.body_limit(exchange.body_limit);
                if (expects_continue && !parser.is_done()) {
                    auto [ec, n] = co_await asio::async_write(stream, asio::buffer(kContinue), use_tuple);
                    if (ec) co_return;
                }
                const auto body_error = co_await read_body(*connection, buffer, parser);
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
                    co_await hand_over(connection, exchange, parser.release());
                    co_return;
                } else if (exchange.never_blocks) {
                    request.body = std::move(parser.get().body());
                    response = router->run(exchange, request);
                } else if (request.body = std::move(parser.get().body());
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

    // While a handler runs, notices a client that closed its connection: the
    // socket turns readable with nothing to read. Readable bytes (a next,
    // pipelined request) end the watch without taking them.
    // Started only once the handler has run a while: a quick answer needs no
    // watch. A hang-up before the start left no readiness to wait for, so
    // the socket is looked at once first.
    static void watch_for_hangup(Connection& connection) {
        connection.watching = true;
        auto& socket = connection.stream.socket();
        if (peer_hung_up(socket)) {
            connection.gone->store(true);
            return;
        }
        socket.async_wait(tcp::socket::wait_read,
                          [self = connection.shared_from_this(), gone = connection.gone](const beast::error_code& ec) {
                              if (ec) return;
                              if (peer_hung_up(self->stream.socket())) gone->store(true);
                          });
    }

    // Reads the rest of a body; the time-out restarts with every piece, so a
    // slow upload goes on while a stalled one ends.
    asio::awaitable<beast::error_code> read_body(Connection& connection, beast::flat_buffer& buffer,
                                                 http::request_parser<http::string_body>& parser) {
        beast::error_code failure;
        while (!parser.is_done()) {
            connection.expire_after(timeouts.body);
            auto [ec, n] = co_await http::async_read_some(connection.stream, buffer, parser, use_tuple);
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
    static asio::awaitable<void> linger(Connection& connection) {
        auto& stream = connection.stream;
        beast::error_code ignored;
        stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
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

    asio::awaitable<void> hand_over(std::shared_ptr<Connection>& connection, Router::Exchange& exchange,
                                    WebSocketRequest request) {
        HttpResponse switching = HttpResponse::empty(exchange.websocket_status);
        router->finish(exchange, switching);
        const auto acceptor_slot = router->websocket_acceptor();
        auto owned = std::move(connection);
        delist(*owned->lane, owned.get());
        forget(owned);  // an upgraded connection does not hold up the drain
        acceptor_slot->accept(std::move(owned->stream), std::move(request), router->state(),
                              std::move(switching.headers));
        co_return;
    }

    // Writes a message; the write time-out restarts with every piece the
    // peer takes, so a slow reader is served and one that stopped reading
    // is dropped with the memory its answer holds.
    // `held_bytes` of the answer sit in memory until it is written; they
    // count towards the backlog of all slow clients, which may cut this one.
    template <class Body>
    asio::awaitable<bool> send(Connection& connection, http::response<Body>& message, bool header_only,
                               std::size_t held_bytes = 0) {
        auto& stream = connection.stream;
        http::response_serializer<Body> serializer(message);
        serializer.split(header_only);
        // Cleared on this connection's thread when the write is over, so a
        // late cut finds it and leaves the connection alone.
        std::shared_ptr<bool> writing;
        std::unique_ptr<AnswerBacklog::Entry> held;
        if (options.backlog && held_bytes >= kCountedAnswerBytes) {
            writing = std::make_shared<bool>(true);
            held = options.backlog->join([executor = stream.get_executor(), writing, &stream] {
                asio::post(executor, [writing, &stream] {
                    if (!*writing) return;
                    beast::error_code ignored;
                    stream.socket().shutdown(tcp::socket::shutdown_both, ignored);
                    stream.cancel();
                });
            });
            held->add(held_bytes);
        }
        bool sent = true;
        while (header_only ? !serializer.is_header_done() : !serializer.is_done()) {
            connection.expire_after(timeouts.write);
            auto [ec, n] = co_await http::async_write_some(stream, serializer, use_tuple);
            if (ec) {
                sent = false;
                break;
            }
            if (held && n > 0) held->progressed();
        }
        if (writing) *writing = false;
        connection.expire_never();
        co_return sent;
    }

    // Writes `bytes`, then the first `file_size` bytes of `file` (handed to
    // the kernel, sendfile), straight to the socket, waiting for it only when
    // it takes no more: an answer the socket takes at once, as most do, is
    // not handed back through the I/O loop. The write time-out restarts with
    // every piece the peer takes, as in send(). A file that shrank since it
    // was opened ends the connection: its length was sent.
    // sendfile waits for the disk when a page is not in memory, and this is
    // an I/O thread: a piece of the file that is not in memory (or on a
    // filesystem that may ask another program even then) is read by a
    // worker and written from memory.
    // `more` follows `bytes` in the same writes (a body where it lies, after
    // its head), before the file.
    asio::awaitable<bool> send_straight(Connection& connection, std::string_view bytes, std::string_view more = {},
                                        const OpenFile* file = nullptr, off_t file_size = 0) {
        auto& socket = connection.stream.socket();
        beast::error_code ec;
        // Asio's own reads and writes have made it non-blocking already as a rule.
        if (!socket.native_non_blocking()) socket.native_non_blocking(true, ec);
        bool sent = !ec;
        off_t offset = 0;
        std::string piece;  // the file's bytes a worker read, while `bytes` views them
        while (sent && (!bytes.empty() || !more.empty() || offset < file_size)) {
            if (bytes.empty()) bytes = std::exchange(more, std::string_view());
            const auto rest = static_cast<std::uint64_t>(file_size - offset);
            const std::uint64_t checked = std::min<std::uint64_t>(rest, kInMemoryPiece);
            if (bytes.empty() && !file->in_memory(static_cast<std::uint64_t>(offset), checked)) {
                connection.expire_never();  // the disk's time, not the peer's
                auto read = [&]() -> HttpResponse {
                    auto got = file->read_at(static_cast<std::uint64_t>(offset),
                                             static_cast<std::size_t>(std::min<std::uint64_t>(rest, kReadPiece)));
                    if (!got || got->empty()) return HttpResponse::empty(500);  // failed, or shrank
                    HttpResponse done = HttpResponse::empty(200);
                    done.body = std::move(*got);
                    return done;
                };
                auto outcome = co_await on_gated_workers(connection, read);
                if (!outcome || outcome->status != 200) {
                    sent = false;
                    break;
                }
                piece = std::move(outcome->body);
                bytes = piece;
                offset += static_cast<off_t>(piece.size());
                continue;
            }
            connection.expire_after(timeouts.write);
            ssize_t n = 0;
            if (!bytes.empty() && !more.empty()) {
                std::array<iovec, 2> parts{iovec{const_cast<char*>(bytes.data()), bytes.size()},
                                           iovec{const_cast<char*>(more.data()), more.size()}};
                msghdr message{};
                message.msg_iov = parts.data();
                message.msg_iovlen = parts.size();
                n = ::sendmsg(socket.native_handle(), &message, MSG_NOSIGNAL | (offset < file_size ? MSG_MORE : 0));
                if (n > 0) {
                    const auto taken = static_cast<std::size_t>(n);
                    if (taken >= bytes.size()) {
                        more.remove_prefix(taken - bytes.size());
                        bytes = std::exchange(more, std::string_view());
                    } else {
                        bytes.remove_prefix(taken);
                    }
                }
            } else if (!bytes.empty()) {
                // Held back for the file's next bytes to join it.
                n = ::send(socket.native_handle(), bytes.data(), bytes.size(),
                           MSG_NOSIGNAL | (offset < file_size ? MSG_MORE : 0));
                if (n > 0) bytes.remove_prefix(static_cast<std::size_t>(n));
            } else {
                n = ::sendfile(socket.native_handle(), file->descriptor(), &offset, static_cast<std::size_t>(checked));
            }
            if (n > 0 || (n < 0 && errno == EINTR)) continue;
            if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) {
                sent = false;
                break;
            }
            auto [wait_error] = co_await socket.async_wait(tcp::socket::wait_write, use_tuple);
            if (wait_error) sent = false;
        }
        connection.expire_never();
        co_return sent;
    }

    // A small answer, head and body built in the connection's own buffer and
    // written at once; nothing when its head is one to leave to Beast.
    asio::awaitable<std::optional<bool>> send_whole(Connection& connection, const HttpResponse& response,
                                                    bool keep_alive, std::string_view body) {
        connection.answer.clear();
        // A body of some size goes out from where it lies, after the head:
        // copying it into the head's buffer cost more than sending it.
        const bool apart = body.size() > kCopiedBody;
        if (apart ? !http_detail::append_answer_head(connection.answer, response, keep_alive, body.size())
                  : !http_detail::append_whole_answer(connection.answer, response, keep_alive, body)) {
            co_return std::nullopt;
        }
        const bool sent = co_await send_straight(connection, connection.answer, apart ? body : std::string_view());
        if (connection.answer.capacity() > kKeptAnswerBytes) connection.answer = std::string();
        co_return sent;
    }

    // A chunked answer whose producer runs on a worker thread and writes there.
    asio::awaitable<bool> send_stream(Connection& connection, HttpResponse& response, bool keep_alive) {
        auto& stream = connection.stream;
        http::response<http::empty_body> message;
        copy_head(response, message, keep_alive);
        message.chunked(true);
        auto produce = std::move(response.body_stream);
        auto& socket = stream.socket();
        const auto timeout = timeouts.write;
        auto work = [&]() -> HttpResponse {
            beast::error_code ec;
            socket.non_blocking(true, ec);
            bool alive = !ec;
            http::response_serializer<http::empty_body> serializer(message);
            serializer.split(true);
            while (alive && !serializer.is_header_done()) {
                serializer.next(ec, [&](beast::error_code& failure, const auto& buffers) {
                    const std::size_t size = beast::buffer_bytes(buffers);
                    if (!write_blocking(socket, buffers, timeout)) {
                        failure = asio::error::timed_out;
                        return;
                    }
                    serializer.consume(size);
                });
                alive = !ec;
            }
            produce([&](std::string_view chunk) {
                if (!alive) return false;
                if (chunk.empty()) return alive = !peer_hung_up(socket);
                alive = write_blocking(socket, http::make_chunk(asio::buffer(chunk.data(), chunk.size())), timeout);
                return alive;
            });
            if (alive) alive = write_blocking(socket, http::make_chunk_last(), timeout);
            socket.non_blocking(false, ec);
            return HttpResponse::empty(alive ? 200 : 500);
        };
        const auto outcome = co_await on_workers(connection.label, work);
        co_return outcome.status == 200;
    }

    // An answer whose body is an open file: the head from the connection's
    // own buffer, marked as followed by more, then the file handed to the
    // kernel, as a static file server sends it.
    asio::awaitable<bool> send_open_file(Connection& connection, const HttpResponse& response, bool head_request,
                                         bool keep_alive) {
        const OpenFile& file = *response.body_open_file;
        connection.answer.clear();
        if (!http_detail::append_answer_head(connection.answer, response, keep_alive, file.size())) {
            HttpResponse failed = HttpResponse::json_text(500, internal_error_from("no head for a file answer").body());
            co_return co_await write_response(connection, failed, head_request, false);
        }
        const bool sent = co_await send_straight(connection, connection.answer, {}, &file,
                                                 static_cast<off_t>(head_request ? 0 : file.size()));
        if (connection.answer.capacity() > kKeptAnswerBytes) connection.answer = std::string();
        co_return sent;
    }

    // Returns false when the connection can no longer be used.
    asio::awaitable<bool> write_response(Connection& connection, HttpResponse& response, bool head_request,
                                         bool keep_alive) {
        if (response.body_stream) co_return co_await send_stream(connection, response, keep_alive);
        if (response.body_open_file) co_return co_await send_open_file(connection, response, head_request, keep_alive);
        if (response.body_shared) {
            const std::string& shared = *response.body_shared;
            if (!head_request && shared.size() < kCountedAnswerBytes) {
                if (const auto sent = co_await send_whole(connection, response, keep_alive, shared)) co_return *sent;
            }
            // Larger texts and the rare answers the quick path leaves go the
            // way of any other body.
            response.body = shared;
            response.body_shared.reset();
        }
        if (response.body_file) {
            // Opened by a worker (an open may wait on the disk), then sent as
            // any open file.
            std::shared_ptr<const OpenFile> opened;
            auto open = [&]() -> HttpResponse {
                opened = OpenFile::open(*response.body_file);
                return HttpResponse::empty(opened ? 200 : 500);
            };
            co_await on_gated_workers(connection, open);
            if (!opened) {
                response = HttpResponse::json_text(500, internal_error_from("cannot open " + response.body_file->string()).body());
                co_return co_await write_response(connection, response, head_request, false);
            }
            response.body_file.reset();
            response.body_open_file = std::move(opened);
            co_return co_await send_open_file(connection, response, head_request, keep_alive);
        }
        if (!head_request && response.body.size() < kCountedAnswerBytes) {
            if (const auto sent = co_await send_whole(connection, response, keep_alive, response.body)) co_return *sent;
        }
        http::response<http::string_body> message;
        copy_head(response, message, keep_alive);
        if (bodiless_status(response.status)) {
            message.erase(http::field::content_length);
        } else if (head_request) {
            message.content_length(response.body.size());
            co_return co_await send(connection, message, true);
        } else {
            message.body() = std::move(response.body);
            message.prepare_payload();
        }
        const std::size_t held = message.body().size();
        co_return co_await send(connection, message, false, held);
    }
};

HttpServer::HttpServer(std::shared_ptr<Router> router, const std::string& ip, unsigned short port,
                       HttpServerOptions options)
    : impl_(std::make_unique<Impl>(std::move(router), options)) {
    const tcp::endpoint endpoint(asio::ip::make_address(ip), port);
    impl_->acceptor.open(endpoint.protocol());
    impl_->acceptor.set_option(asio::socket_base::reuse_address(true));
    impl_->acceptor.bind(endpoint);
    impl_->acceptor.listen(asio::socket_base::max_listen_connections);
    impl_->router->set_bound_port(local_port());
}

HttpServer::~HttpServer() {
    impl_->workers.stop();
    impl_->workers.join();
}

std::string HttpServer::local_address() const { return endpoint_text(impl_->acceptor.local_endpoint()); }

unsigned short HttpServer::local_port() const { return impl_->acceptor.local_endpoint().port(); }

void HttpServer::stop() { impl_->begin_stop(); }

std::vector<std::string> HttpServer::unfinished_requests() const {
    struct Found {
        Clock::time_point started;
        pid_t thread;
        std::string label;
    };
    std::vector<Found> found;
    {
        std::lock_guard lock(impl_->running_mutex);
        for (const auto& [thread, running] : impl_->running) {
            if (running.active) found.push_back({running.started, thread, running.label});
        }
    }
    std::sort(found.begin(), found.end(), [](const Found& a, const Found& b) { return a.started < b.started; });
    const auto now = Clock::now();
    const int pid = static_cast<int>(::getpid());
    std::vector<std::string> lines;
    for (const auto& request : found) {
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now - request.started).count();
        std::string line = request.label + " running for " + std::to_string(ms) + " ms on thread " +
                           std::to_string(request.thread);
        if (const auto wait = platform::thread_wait(pid, request.thread)) line += ", " + wait->text();
        lines.push_back(std::move(line));
    }
    return lines;
}

std::optional<std::string> HttpServer::serve(std::function<void()> on_shutdown_requested) {
    Impl& impl = *impl_;
    beast::error_code signal_error;
    impl.signals.add(SIGINT, signal_error);
    if (!signal_error) impl.signals.add(SIGTERM, signal_error);
    if (signal_error) {
        // Without a signal listener there is nothing to wait for.
        if (on_shutdown_requested) on_shutdown_requested();
        impl.begin_stop();
    } else {
        impl.signals.async_wait([&impl, on_shutdown_requested](const beast::error_code& ec, int) {
            if (ec) return;
            if (on_shutdown_requested) on_shutdown_requested();
            impl.begin_stop();
        });
    }
    asio::co_spawn(impl.acceptor.get_executor(), impl.accept_loop(), asio::detached);

    std::vector<asio::executor_work_guard<asio::io_context::executor_type>> keep_running;
    for (auto& context : impl.contexts) keep_running.push_back(asio::make_work_guard(*context));
    std::vector<std::thread> threads;
    for (auto& context : impl.contexts) {
        threads.emplace_back([&impl, &context] {
            try {
                context->run();
            } catch (const std::exception& failure) {
                std::lock_guard lock(impl.mutex);
                if (!impl.error) impl.error = failure.what();
                impl.changed.notify_all();
            }
        });
    }
    {
        std::unique_lock lock(impl.mutex);
        impl.changed.wait(lock, [&] { return impl.error.has_value() || impl.stopping; });
        // Connections still open after the drain time are cut; a handler that
        // still runs after that is not waited for.
        const auto give_up = impl.stop_time + impl.timeouts.drain + Impl::kDrainGrace;
        impl.changed.wait_until(lock, give_up, [&] {
            return impl.error.has_value() || (!impl.accepting && impl.connections.empty());
        });
    }
    for (auto& context : impl.contexts) context->stop();
    for (auto& thread : threads) thread.join();
    return impl.error;
}

}  // namespace qorva
