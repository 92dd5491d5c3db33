// A bounded broadcast channel: every receiver gets its own copy of every
// value sent after it subscribed. The channel keeps only the last `capacity`
// values; a receiver that falls further behind is told how many it missed and
// goes on with the oldest value still kept. Senders never wait for receivers.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace qorva {

template <class T>
class BroadcastReceiver;

template <class T>
class BroadcastChannel {
public:
    explicit BroadcastChannel(std::size_t capacity) : state_(std::make_shared<State>(capacity)) {}
    ~BroadcastChannel() { close(); }
    BroadcastChannel(const BroadcastChannel&) = delete;
    BroadcastChannel& operator=(const BroadcastChannel&) = delete;

    // Returns the number of receivers that will see the value (0: dropped).
    std::size_t send(T value) {
        std::vector<std::function<void()>> notify;
        std::size_t receivers = 0;
        {
            std::lock_guard lock(state_->mutex);
            if (state_->closed) return 0;
            receivers = state_->receivers;
            if (receivers == 0) return 0;  // nobody listens: nothing is kept
            state_->ring.push_back(std::move(value));
            if (state_->ring.size() > state_->capacity) state_->ring.pop_front();
            ++state_->next_seq;
            notify.reserve(state_->notifiers.size());
            for (const auto& [id, fn] : state_->notifiers) notify.push_back(fn);
        }
        state_->cv.notify_all();
        for (auto& fn : notify) fn();
        return receivers;
    }

    BroadcastReceiver<T> subscribe() { return BroadcastReceiver<T>(state_); }

    void close() {
        std::vector<std::function<void()>> notify;
        {
            std::lock_guard lock(state_->mutex);
            if (state_->closed) return;
            state_->closed = true;
            for (const auto& [id, fn] : state_->notifiers) notify.push_back(fn);
        }
        state_->cv.notify_all();
        for (auto& fn : notify) fn();
    }

    std::size_t receiver_count() const {
        std::lock_guard lock(state_->mutex);
        return state_->receivers;
    }

private:
    friend class BroadcastReceiver<T>;
    struct State {
        explicit State(std::size_t cap) : capacity(cap) {}
        mutable std::mutex mutex;
        std::condition_variable cv;
        const std::size_t capacity;
        std::deque<T> ring;
        std::uint64_t next_seq = 0;  // sequence the next sent value gets
        std::size_t receivers = 0;
        bool closed = false;
        std::uint64_t next_notifier = 0;
        std::map<std::uint64_t, std::function<void()>> notifiers;
        std::uint64_t head_seq() const { return next_seq - ring.size(); }
    };
    std::shared_ptr<State> state_;
};

template <class T>
class BroadcastReceiver {
public:
    struct Item {
        enum class Kind { value, lagged, empty, closed };
        Kind kind = Kind::empty;
        std::optional<T> value;
        std::uint64_t missed = 0;
    };

    BroadcastReceiver() = default;
    BroadcastReceiver(BroadcastReceiver&& other) noexcept { *this = std::move(other); }
    BroadcastReceiver& operator=(BroadcastReceiver&& other) noexcept {
        if (this != &other) {
            release();
            state_ = std::move(other.state_);
            next_ = other.next_;
            notifier_ = other.notifier_;
            other.notifier_.reset();
        }
        return *this;
    }
    BroadcastReceiver(const BroadcastReceiver&) = delete;
    BroadcastReceiver& operator=(const BroadcastReceiver&) = delete;
    ~BroadcastReceiver() { release(); }

    // Takes the next item without waiting.
    Item try_recv() {
        std::lock_guard lock(state_->mutex);
        return take_locked();
    }

    // Waits until a value, a lag report or the channel's end is there.
    Item recv() {
        std::unique_lock lock(state_->mutex);
        state_->cv.wait(lock, [&] { return next_ < state_->next_seq || state_->closed; });
        return take_locked();
    }

    // The same, but gives up after `timeout` with an empty item.
    template <class Rep, class Period>
    Item recv_for(std::chrono::duration<Rep, Period> timeout) {
        std::unique_lock lock(state_->mutex);
        state_->cv.wait_for(lock, timeout, [&] { return next_ < state_->next_seq || state_->closed; });
        return take_locked();
    }

    // Called (on the sender's thread, without locks held) after every send
    // and at close. Must not block; typically posts a wake-up elsewhere.
    void set_notify(std::function<void()> notify) {
        std::lock_guard lock(state_->mutex);
        if (notifier_) state_->notifiers.erase(*notifier_);
        notifier_ = state_->next_notifier++;
        state_->notifiers.emplace(*notifier_, std::move(notify));
    }

    void clear_notify() {
        if (!state_ || !notifier_) return;
        std::lock_guard lock(state_->mutex);
        state_->notifiers.erase(*notifier_);
        notifier_.reset();
    }

    explicit operator bool() const { return static_cast<bool>(state_); }

private:
    friend class BroadcastChannel<T>;
    using State = typename BroadcastChannel<T>::State;

    explicit BroadcastReceiver(std::shared_ptr<State> state) : state_(std::move(state)) {
        std::lock_guard lock(state_->mutex);
        next_ = state_->next_seq;
        ++state_->receivers;
    }

    Item take_locked() {
        Item item;
        const std::uint64_t head = state_->head_seq();
        if (next_ < head) {
            item.kind = Item::Kind::lagged;
            item.missed = head - next_;
            next_ = head;
        } else if (next_ < state_->next_seq) {
            item.kind = Item::Kind::value;
            item.value = state_->ring[next_ - head];
            ++next_;
        } else {
            item.kind = state_->closed ? Item::Kind::closed : Item::Kind::empty;
        }
        return item;
    }

    void release() {
        if (!state_) return;
        const std::shared_ptr<State> state = std::move(state_);
        std::lock_guard lock(state->mutex);
        if (notifier_) state->notifiers.erase(*notifier_);
        notifier_.reset();
        --state->receivers;
    }

    std::shared_ptr<State> state_;
    std::uint64_t next_ = 0;
    std::optional<std::uint64_t> notifier_;
};

}  // namespace qorva
