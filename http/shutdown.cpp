// The shut-down: a signal or stop() ends the accepting, lets open requests
// finish within the drain time, then cuts what is still open; and the
// report of the handlers it could not end.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>

#include "core/log.hpp"
#include "http/server_impl.hpp"
#include "os/platform.hpp"

namespace qorva {

void HttpServer::Impl::begin_stop() {
    std::vector<std::shared_ptr<Connection>> open;
    {
        std::lock_guard lock(mutex);
        if (stopping) return;
        stopping = true;
        stopping_seen.store(true, std::memory_order_release);
        stop_time = std::chrono::steady_clock::now();
        open.assign(connections.begin(), connections.end());
    }
    for (auto& more : more_acceptors) {
        asio::post(more->get_executor(), [&more] {
            beast::error_code ignored;
            more->close(ignored);
        });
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
        asio::post(connection->socket.get_executor(), [connection] {
            if (beast::error_code ignored; connection->idle) connection->socket.cancel(ignored);
        });
    }
    changed.notify_all();
}

// The drain time is over: a stalled upload or a client that does not
// read its answer must not hold up the shut-down. Shutting the socket
// down ends pending reads and writes, also a worker's blocking write.
void HttpServer::Impl::cut_open_connections() {
    std::vector<std::shared_ptr<Connection>> open;
    {
        std::lock_guard lock(mutex);
        open.assign(connections.begin(), connections.end());
    }
    if (!open.empty()) logger("qorva")->warn("shutdown cut open connections count={}", open.size());
    for (const auto& connection : open) {
        asio::post(connection->socket.get_executor(), [connection] {
            beast::error_code ignored;
            connection->socket.shutdown(tcp::socket::shutdown_both, ignored);
        });
    }
}

// Only the shut-down waits for the last connection to go: a wake-up of
// that waiting thread per connection would cost every connection.
void HttpServer::Impl::forget(const std::shared_ptr<Connection>& connection) {
    std::lock_guard lock(mutex);
    connections.erase(connection);
    if (stopping && connections.empty()) changed.notify_all();
}

void HttpServer::flush_refusals() { impl_->refusal_warnings.flush(); }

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
    // Every thread accepts from the listening socket, through a descriptor
    // of its own; a thread whose descriptor cannot be had leaves it to the
    // others.
    for (std::size_t i = 1; i < impl.contexts.size(); ++i) {
        const int copy = ::fcntl(impl.acceptor.native_handle(), F_DUPFD_CLOEXEC, 0);
        if (copy < 0) break;
        beast::error_code failed;
        auto more = std::make_unique<tcp::acceptor>(*impl.contexts[i]);
        more->assign(impl.acceptor.local_endpoint().protocol(), copy, failed);
        if (failed) {
            ::close(copy);
            break;
        }
        impl.more_acceptors.push_back(std::move(more));
    }
    impl.accepting = 1 + impl.more_acceptors.size();
    asio::co_spawn(impl.acceptor.get_executor(), impl.accept_loop(0), asio::detached);
    for (std::size_t i = 0; i < impl.more_acceptors.size(); ++i) {
        asio::co_spawn(impl.more_acceptors[i]->get_executor(), impl.accept_loop(i + 1), asio::detached);
    }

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
