#include "http/server.hpp"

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
    if (options.lane_epoch) lanes.set_epoch(options.lane_epoch);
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
