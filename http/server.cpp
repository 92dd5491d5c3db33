#include "http/server.hpp"

#include <sys/resource.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "core/log.hpp"
#include "http/server_impl.hpp"

namespace qorva {

namespace {


// One single-threaded io_context per I/O thread: a connection stays on the
// thread that accepted it, so its steps need no strand.
std::vector<std::unique_ptr<asio::io_context>> make_contexts(std::size_t count) {
    std::vector<std::unique_ptr<asio::io_context>> contexts;
    for (std::size_t i = 0; i < std::max<std::size_t>(1, count); ++i) {
        contexts.push_back(std::make_unique<asio::io_context>(1));
    }
    return contexts;
}

std::size_t worker_count(const HttpServerOptions& options) {
    return options.worker_threads ? options.worker_threads : std::max<std::size_t>(8, 2 * cores());
}

}  // namespace

// The calls of what may not answer that are not answering now hold at most
// what the pool can spare while everything else still answers at once: a
// worker inside a hung share never comes back, and the pool's net grows
// only after a stall, one worker at a time, so the rest keeps the other
// half of the workers it starts with. A slow call that answers is the
// pool's ordinary work and counts for nothing here.
std::shared_ptr<Lanes> make_server_lanes(const HttpServerOptions& options) {
    Lanes::Group group;
    if (options.lane_may_not_answer) {
        group.member = options.lane_may_not_answer;
        group.cap = options.may_not_answer_workers ? options.may_not_answer_workers
                                                   : std::max<std::size_t>(1, worker_count(options) / 2);
        group.refuse_surplus = true;
        group.quiet = options.lane_quiet;
    }
    auto lanes = Lanes::make(options.gate_workers, std::move(group));
    if (options.lane_bound) lanes->set_bounds(options.lane_bound);
    return lanes;
}

HttpServer::Impl::Impl(std::shared_ptr<Router> r, HttpServerOptions o)
    : router(std::move(r)),
      options(o),
      lanes(o.lanes ? o.lanes : make_server_lanes(o)),
      contexts(make_contexts(o.io_threads ? o.io_threads : std::max<std::size_t>(2, cores() * 3 / 4))),
      acceptor(*contexts.front()),
      workers(worker_count(o),
              std::max<std::size_t>(2, cores() / 4),
              WorkerPool::Growth{
                  .cap = o.worker_cap ? o.worker_cap : 4 * worker_count(o),
                  .stall = o.worker_stall,
                  .grown = [this](std::size_t threads) { log_held_workers(threads); }}),
      signals(*contexts.front()),
      drain_timer(*contexts.front()),
      tick_interval(tick_interval_for(options.timeouts)) {
    for (auto& context : contexts) watches.push_back(std::make_unique<ConnectionWatch>(*context));
    if (options.lane_epoch) lanes->set_epoch(options.lane_epoch);
    max_connections = options.max_connections;
    if (max_connections == 0) {
        struct rlimit files {};
        const std::uint64_t limit =
            ::getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur != RLIM_INFINITY ? files.rlim_cur : 1u << 20;
        std::uint64_t open_now = 0;
        std::error_code ignored;
        for (std::filesystem::directory_iterator fd("/proc/self/fd", ignored), end; !ignored && fd != end;
             fd.increment(ignored)) {
            ++open_now;
        }
        max_connections = connection_bound(limit, open_now);
    }
}

std::size_t connection_bound(std::uint64_t descriptor_limit, std::uint64_t open_now) {
    constexpr std::uint64_t kLeast = 16;
    const std::uint64_t reserve = std::clamp<std::uint64_t>(descriptor_limit / 8, 32, 1024);
    const std::uint64_t kept = open_now + reserve;
    return static_cast<std::size_t>(descriptor_limit > kept + kLeast ? descriptor_limit - kept : kLeast);
}

// The requests that hold the workers, by what they asked, longest first:
// the route that a lane missed is named where the next person looks.
void HttpServer::Impl::log_held_workers(std::size_t threads) {
    struct Held {
        std::size_t count = 0;
        Clock::time_point oldest = Clock::time_point::max();
    };
    std::map<std::string, Held> held;
    const auto now = Clock::now();
    {
        std::lock_guard lock(running_mutex);
        for (const auto& [thread, running] : this->running) {
            if (!running.active) continue;
            Held& entry = held[running.label];
            ++entry.count;
            entry.oldest = std::min(entry.oldest, running.started);
        }
    }
    std::vector<std::pair<std::string, Held>> sorted(held.begin(), held.end());
    std::sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) { return a.second.oldest < b.second.oldest; });
    std::string named;
    for (const auto& [label, entry] : sorted) {
        if (!named.empty()) named += ", ";
        named += label + " x" + std::to_string(entry.count) + " (" +
                 std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(now - entry.oldest).count()) +
                 " ms)";
    }
    logger("qorva")->warn("every worker was held and the queue stood still: one more worker started workers={} "
                          "held_by=[{}]",
                          threads, named);
}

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

}  // namespace qorva
