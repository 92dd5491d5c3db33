#include "db/write_gate.hpp"

#include <algorithm>

namespace qorva::db {

WriteGate::Entry WriteGate::enter(std::chrono::steady_clock::time_point deadline) {
    std::unique_lock lock(mutex_);
    if (held_ && holder_ == std::this_thread::get_id()) return Entry::held_by_this_thread;
    const std::uint64_t ticket = next_ticket_++;
    waiting_.push_back(ticket);
    if (!changed_.wait_until(lock, deadline, [&] { return !held_ && waiting_.front() == ticket; })) {
        waiting_.erase(std::find(waiting_.begin(), waiting_.end(), ticket));
        // The next in line may have been waiting behind this ticket.
        changed_.notify_all();
        return Entry::timed_out;
    }
    waiting_.pop_front();
    held_ = true;
    holder_ = std::this_thread::get_id();
    return Entry::entered;
}

void WriteGate::leave() {
    {
        std::lock_guard lock(mutex_);
        held_ = false;
        holder_ = {};
    }
    changed_.notify_all();
}

}  // namespace qorva::db
