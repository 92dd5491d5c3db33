/*
 * Passes commands from counted senders to a receiving loop through a mutex-guarded queue, and
 * carries a separate wake-up signal. The shared queue holds the number of live senders and whether
 * the receiver still exists, so each side can see that the other has gone. Waiters are notified
 * after the mutex is released.
 */
#include "services/exploration/runs/run_handles.hpp"

namespace qorva::exploration {

CommandSender::CommandSender(std::shared_ptr<detail::CommandQueue> queue) : queue_(std::move(queue)) {
    if (!queue_) return;
    std::lock_guard lock(queue_->mutex);
    ++queue_->senders;
}

CommandSender::CommandSender(const CommandSender& other) : CommandSender(other.queue_) {}

CommandSender& CommandSender::operator=(const CommandSender& other) {
    if (this != &other) {
        // The local copy keeps the other queue counted while this sender lets go of its own. With
        // one sender on the other queue, its count goes to 2, then 3, and back to 2 when the copy
        // ends.
        CommandSender copy(other);
        release();
        queue_ = copy.queue_;
        if (queue_) {
            std::lock_guard lock(queue_->mutex);
            ++queue_->senders;
        }
    }
    return *this;
}

CommandSender::~CommandSender() { release(); }

void CommandSender::release() {
    if (!queue_) return;
    {
        std::lock_guard lock(queue_->mutex);
        --queue_->senders;
    }
    // Wakes a waiting receive_until so that it can see the last sender leave.
    queue_->ready.notify_all();
    queue_.reset();
}

bool CommandSender::send(ExplorationRunCommand command) const {
    if (!queue_) return false;
    {
        std::lock_guard lock(queue_->mutex);
        if (!queue_->receiver_open) return false;
        queue_->items.push_back(std::move(command));
    }
    queue_->ready.notify_one();
    return true;
}

CommandReceiver::~CommandReceiver() {
    if (!queue_) return;
    std::lock_guard lock(queue_->mutex);
    queue_->receiver_open = false;
    queue_->items.clear();
}

std::optional<ExplorationRunCommand> CommandReceiver::receive_for(std::chrono::milliseconds timeout) {
    std::unique_lock lock(queue_->mutex);
    // The sender count is not looked at, so on an empty channel without senders this waits out the
    // timeout.
    if (!queue_->ready.wait_for(lock, timeout, [&] { return !queue_->items.empty(); })) return std::nullopt;
    ExplorationRunCommand command = std::move(queue_->items.front());
    queue_->items.pop_front();
    return command;
}

CommandWait CommandReceiver::receive_until(std::chrono::steady_clock::time_point deadline, std::stop_token stop) {
    std::unique_lock lock(queue_->mutex);
    queue_->ready.wait_until(lock, stop, deadline, [&] { return !queue_->items.empty() || queue_->senders <= 0; });
    // A stop request wins over queued commands, which stay in the queue.
    if (stop.stop_requested()) return {CommandWait::Kind::stopped, std::nullopt};
    if (!queue_->items.empty()) {
        CommandWait wait{CommandWait::Kind::command, std::move(queue_->items.front())};
        queue_->items.pop_front();
        return wait;
    }
    if (queue_->senders <= 0) return {CommandWait::Kind::closed, std::nullopt};
    return {CommandWait::Kind::timeout, std::nullopt};
}

void RunNotifier::notify() {
    {
        std::lock_guard lock(mutex_);
        // A flag, not a count: two calls before a wait satisfy one wait.
        permit_ = true;
    }
    signalled_.notify_one();
}

bool RunNotifier::wait_for(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    if (!signalled_.wait_for(lock, timeout, [&] { return permit_; })) return false;
    permit_ = false;
    return true;
}

}  // namespace qorva::exploration
