// The server's lanes (WorkGate): per lane, how many of its requests hold a
// worker and which wait for one, oldest first. A lane that frees hands its
// worker to its oldest waiter, which is woken on its own connection's
// thread; a waiter that gives up (its wait is over, its client hung up)
// leaves the line, or hands on at once what it was given meanwhile.
// Nothing here waits: entering, leaving and giving up take one short lock.
// Internal to the server's files under http/.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "http/wakeup.hpp"

namespace qorva::server_detail {

class Lanes {
public:
    // A request's lane as its rule tells it now; nothing keeps it where it is.
    using Rekey = std::function<std::optional<std::string>()>;

    struct Waiter {
        std::shared_ptr<Wakeup> wake = std::make_shared<Wakeup>();
        bool granted = false;  // under the lanes' lock
        std::string key;       // under the lanes' lock: the lane it waits in now
        std::size_t workers = 0;
        Rekey rekey;
    };

    // A request's hold on a lane, under the lanes' lock: the lane it is
    // counted in may change while it holds it.
    struct Held {
        std::string key;
        std::size_t workers = 0;
        Rekey rekey;
    };

    // One request's hold on its lane; handed on when destroyed.
    class Pass {
    public:
        Pass() = default;
        // A hold made when enter() let the caller in at once; with `rekey`
        // it follows its lane when the lanes' keys move (see set_epoch).
        Pass(Lanes* lanes, std::string key, Rekey rekey = {}, std::size_t workers = 0)
            : lanes_(lanes), held_(lanes->hold(std::move(key), std::move(rekey), workers)) {}
        Pass(Pass&& other) noexcept : lanes_(std::exchange(other.lanes_, nullptr)), held_(std::move(other.held_)) {}
        Pass& operator=(Pass&& other) noexcept {
            if (this != &other) {
                release();
                lanes_ = std::exchange(other.lanes_, nullptr);
                held_ = std::move(other.held_);
            }
            return *this;
        }
        ~Pass() { release(); }

    private:
        void release() {
            if (lanes_ != nullptr) lanes_->leave(held_);
            lanes_ = nullptr;
            held_.reset();
        }
        Lanes* lanes_ = nullptr;
        std::shared_ptr<Held> held_;
    };

    // `workers`: what a lane holds at once when its request names 0.
    explicit Lanes(std::size_t workers) : default_workers_(workers == 0 ? 1 : workers) {}

    // The lanes' keys may move (a file system mounted over a folder, a
    // folder moved onto another): `epoch` grows each time they do, and the
    // next entry then counts every request that holds or waits for a lane
    // and named a `rekey` in its lane as told now, so a request keyed where
    // it no longer goes keeps no place of that lane. Set before use.
    void set_epoch(std::function<std::uint64_t()> epoch) { epoch_ = std::move(epoch); }

    // Nothing when the caller holds a worker of lane `key` at once (it must
    // make a Pass of it); else its place in the line. `workers` is the
    // lane's bound (0: the default), as its first holder named it.
    std::shared_ptr<Waiter> enter(const std::string& key, std::size_t workers = 0, Rekey rekey = {});

    // A waiter that stops waiting: true when the lane was handed to it
    // meanwhile (it holds it now and must take its pass), false when it
    // left the line without. `key` is where it first waited.
    bool stop_waiting(const std::string& key, const std::shared_ptr<Waiter>& waiter);
    // The hold of a waiter that was handed its lane.
    Pass take(const std::shared_ptr<Waiter>& waiter);

    // How many hold lane `key` and how many wait for it.
    std::pair<std::size_t, std::size_t> count(const std::string& key) const;

    // Counts every request in its lane as told now (see set_epoch): at
    // once, or when the epoch has grown since it was last looked at.
    void rekey();
    void follow();

private:
    struct Lane {
        std::size_t bound = 1;
        std::size_t holders = 0;
        std::deque<std::shared_ptr<Waiter>> waiting;
    };

    std::shared_ptr<Held> hold(std::string key, Rekey rekey, std::size_t workers);
    void leave(const std::shared_ptr<Held>& held);
    // Under the lock: one holder less in `key`, its worker handed to the
    // oldest waiter (added to `wake`).
    void free_place_locked(const std::string& key, std::vector<std::shared_ptr<Waiter>>& wake);
    Lane& lane_locked(const std::string& key, std::size_t workers);
    void rekey_locked(std::vector<std::shared_ptr<Waiter>>& wake);
    // Lets `lane`'s oldest waiters in while it has room (into `wake`).
    static void admit_locked(Lane& lane, std::vector<std::shared_ptr<Waiter>>& wake);
    void check_epoch_locked(std::vector<std::shared_ptr<Waiter>>& wake);

    const std::size_t default_workers_;
    std::function<std::uint64_t()> epoch_;
    mutable std::mutex mutex_;
    std::uint64_t seen_epoch_ = 0;
    std::unordered_map<std::string, Lane> lanes_;
    // The holds that follow their lane.
    std::unordered_set<std::shared_ptr<Held>> following_;
};

}  // namespace qorva::server_detail
