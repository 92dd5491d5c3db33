// Wakes one request parked on its connection's thread, from any thread.
// Internal to the server's files under http/.
#pragma once

#include <memory>
#include <mutex>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>

namespace qorva::server_detail {

namespace asio = boost::asio;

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


}  // namespace qorva::server_detail
