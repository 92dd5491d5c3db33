/*
 * Passes commands between threads through a shared queue guarded by a mutex, and carries a
 * separate wake-up signal that holds at most one permit.
 */
#include "services/exploration/run_handles.hpp"

namespace qorva::exploration {

bool CommandSender::send(ExplorationRunCommand command) const {
    if (!queue_) return false;
    {
        std::lock_guard lock(queue_->mutex);
        if (!queue_->receiver_open) return false;
        queue_->items.push_back(std::move(command));
    }
    // Notifying after the lock is released lets the woken receiver take the mutex at once.
    queue_->ready.notify_one();
    return true;
}

CommandReceiver::~CommandReceiver() {
    // A moved-from receiver holds a null queue and must not close the channel its successor now
    // owns.
    if (!queue_) return;
    std::lock_guard lock(queue_->mutex);
    queue_->receiver_open = false;
    queue_->items.clear();
}

std::optional<ExplorationRunCommand> CommandReceiver::receive_for(std::chrono::milliseconds timeout) {
    std::unique_lock lock(queue_->mutex);
    if (!queue_->ready.wait_for(lock, timeout, [&] { return !queue_->items.empty(); })) return std::nullopt;
    ExplorationRunCommand command = std::move(queue_->items.front());
    queue_->items.pop_front();
    return command;
}

void RunNotifier::notify() {
    {
        std::lock_guard lock(mutex_);
        permit_ = true;
    }
    signalled_.notify_one();
}

bool RunNotifier::wait_for(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    if (!signalled_.wait_for(lock, timeout, [&] { return permit_; })) return false;
    // Taking the permit resets it: two notify calls before one wait satisfy that wait and leave
    // nothing for the next.
    permit_ = false;
    return true;
}

}  // namespace qorva::exploration
