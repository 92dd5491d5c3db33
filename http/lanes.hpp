// The server's lanes (WorkGate): per lane, how many of its requests hold a
// worker and which wait for one, oldest first. A lane that frees hands its
// worker to its oldest waiter, which is woken on its own connection's
// thread; a waiter that gives up (its wait is over, its client hung up)
// leaves the line, or hands on at once what it was given meanwhile.
// Nothing here waits: entering, leaving and giving up take one short lock.
// Internal to the server's files under http/.
#pragma once

#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>

#include "http/wakeup.hpp"

namespace qorva::server_detail {

class Lanes {
public:
    struct Waiter {
        std::shared_ptr<Wakeup> wake = std::make_shared<Wakeup>();
        bool granted = false;  // under the lanes' lock
    };

    // One request's hold on its lane; handed on when destroyed.
    class Pass {
    public:
        Pass() = default;
        Pass(Lanes* lanes, std::string key) : lanes_(lanes), key_(std::move(key)) {}
        Pass(Pass&& other) noexcept : lanes_(std::exchange(other.lanes_, nullptr)), key_(std::move(other.key_)) {}
        Pass& operator=(Pass&& other) noexcept {
            if (this != &other) {
                release();
                lanes_ = std::exchange(other.lanes_, nullptr);
                key_ = std::move(other.key_);
            }
            return *this;
        }
        ~Pass() { release(); }

    private:
        void release() {
            if (lanes_ != nullptr) lanes_->leave(key_);
            lanes_ = nullptr;
        }
        Lanes* lanes_ = nullptr;
        std::string key_;
    };

    // `workers`: what a lane holds at once when its request names 0.
    explicit Lanes(std::size_t workers) : default_workers_(workers == 0 ? 1 : workers) {}

    // Nothing when the caller holds a worker of lane `key` at once (it must
    // make a Pass of it); else its place in the line. `workers` is the
    // lane's bound (0: the default), as its first holder named it.
    std::shared_ptr<Waiter> enter(const std::string& key, std::size_t workers = 0);

    // A waiter that stops waiting: true when the lane was handed to it
    // meanwhile (it holds it now and must make a Pass of it), false when it
    // left the line without.
    bool stop_waiting(const std::string& key, const std::shared_ptr<Waiter>& waiter);

    // How many hold lane `key` and how many wait for it.
    std::pair<std::size_t, std::size_t> count(const std::string& key) const;

private:
    struct Lane {
        std::size_t bound = 1;
        std::size_t holders = 0;
        std::deque<std::shared_ptr<Waiter>> waiting;
    };

    void leave(const std::string& key);

    const std::size_t default_workers_;
    mutable std::mutex mutex_;
    std::unordered_map<std::string, Lane> lanes_;
};

}  // namespace qorva::server_detail
