// Requests that wait without a worker: parked on their connection's thread
// until they are woken, their time is over or the client hangs up; and
// answers that wait for their turn (AnswerWait).
#include <exception>
#include <memory>
#include <mutex>

#include "core/log.hpp"
#include "http/server_impl.hpp"

namespace qorva {

// Waits on the connection's thread, holding no worker, until `wake`
// wakes it, `until` passes or the client hangs up (the socket turns
// readable with nothing to read; readable bytes, a next request, end
// only the watch).
asio::awaitable<HttpServer::Impl::Resumed> HttpServer::Impl::park(Connection& connection, const std::shared_ptr<Wakeup>& wake,
                                                             Clock::time_point until) {
    auto& socket = connection.socket;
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

// An answer that waits for its turn (AnswerWait): parked on this
// thread, then built on a worker. Nothing when the client hung up, and
// the turn goes on to the next waiter then.
asio::awaitable<std::optional<HttpResponse>> HttpServer::Impl::await_turn(Connection& connection, HttpResponse response,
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
        // The wait follows its line: once it was parked long enough, it
        // asks again, and a line that moved meanwhile has it wait on.
        const auto began = Clock::now();
        Resumed resumed = Resumed::timed_out;
        for (;;) {
            // Told before the co_await, never in its operand: GCC 12 builds a
            // conditional there so that the awaited park never starts, and the
            // wait then ends neither at its turn, its limit nor a hang-up.
            const Clock::time_point until = wait->until ? wait->until() : began + wait->limit;
            resumed = co_await park(connection, wake, until);
            if (resumed != Resumed::timed_out || !wait->until || wait->until() <= Clock::now()) break;
        }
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

}  // namespace qorva
