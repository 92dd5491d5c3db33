#include "http/server.hpp"

#include <sys/resource.h>

#include <algorithm>
#include <filesystem>
#include <system_error>

#include <memory>
#include <string>
#include <utility>
#include <vector>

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

}  // namespace

HttpServer::Impl::Impl(std::shared_ptr<Router> r, HttpServerOptions o)
    : router(std::move(r)),
      options(o),
      lanes(o.gate_workers),
      contexts(make_contexts(o.io_threads ? o.io_threads : std::max<std::size_t>(2, cores() * 3 / 4))),
      acceptor(*contexts.front()),
      workers(o.worker_threads ? o.worker_threads : std::max<std::size_t>(8, 2 * cores()),
              std::max<std::size_t>(2, cores() / 4)),
      signals(*contexts.front()),
      drain_timer(*contexts.front()),
      tick_interval(tick_interval_for(options.timeouts)) {
    for (auto& context : contexts) watches.push_back(std::make_unique<ConnectionWatch>(*context));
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
