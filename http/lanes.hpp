// The server's gates: how many requests of one place hold a worker, and
// which wait for one. Internal to the server's files under http/.
#pragma once

#include <algorithm>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>

#include "http/wakeup.hpp"

namespace qorva::server_detail {

// its requests hold a worker and which wait for one, oldest first. A place
// that frees hands its worker to the oldest waiter.
class Lanes {
public:
    struct Waiter {
        std::shared_ptr<Wakeup> wake = std::make_shared<Wakeup>();
        bool granted = false;  // under the gates' lock
    };

    // One request's hold on its place; handed on when destroyed.
    class Pass {
    public:
        Pass() = default;
        Pass(Lanes* gates, std::string key) : gates_(gates), key_(std::move(key)) {}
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
        Lanes* gates_ = nullptr;
        std::string key_;
    };

    explicit Lanes(std::size_t holders) : holders_(std::max<std::size_t>(1, holders)) {}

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

}  // namespace qorva::server_detail
