#include "db/write_gate.hpp"

#include <algorithm>

namespace qorva::db {

namespace {
std::atomic<bool> held_elsewhere{false};
}  // namespace

bool database_held_elsewhere() noexcept { return held_elsewhere.load(std::memory_order_relaxed); }

void note_database_held_elsewhere(bool held) noexcept {
    // Most writes find it clear: no store, no cache line bounced between threads.
    if (held_elsewhere.load(std::memory_order_relaxed) != held) held_elsewhere.store(held, std::memory_order_relaxed);
}

void WriteGate::set_holder_stalled(bool stalled) {
    set_holder_stalled(stalled, std::chrono::steady_clock::time_point::max());
}

void WriteGate::set_holder_stalled(bool stalled, std::chrono::steady_clock::time_point gives_up_at) {
    {
        std::lock_guard lock(mutex_);
        holder_stalled_ = stalled;
        holder_gives_up_at_.store(gives_up_at.time_since_epoch().count(), std::memory_order_relaxed);
        holder_stalled_now_.store(stalled, std::memory_order_relaxed);
    }
    changed_.notify_all();
}

WriteGate::Entry WriteGate::enter(std::chrono::steady_clock::duration wait,
                                  std::chrono::steady_clock::time_point* counted_from) {
    std::unique_lock lock(mutex_);
    if (held_ && holder_ == std::this_thread::get_id()) return Entry::held_by_this_thread;
    if (held_ && holder_stalled_ && !waiting_.empty()) return Entry::timed_out;
    const std::uint64_t ticket = next_ticket_++;
    waiting_.push_back(ticket);
    auto from = std::chrono::steady_clock::now();
    std::uint64_t seen = writes_through_;
    // Behind a holder that waits for another program, only the first in line
    // keeps waiting: the others are told at once, freeing their threads.
    const auto told_busy = [&] { return held_ && holder_stalled_ && waiting_.front() != ticket; };
    const auto turn = [&] { return !held_ && waiting_.front() == ticket; };
    for (;;) {
        const bool woke = changed_.wait_until(lock, from + wait,
                                              [&] { return turn() || told_busy() || writes_through_ != seen; });
        if (woke && turn()) break;
        if (woke && !told_busy() && writes_through_ != seen) {
            // The line moved: the wait starts again from that write.
            seen = writes_through_;
            from = last_write_;
            continue;
        }
        waiting_.erase(std::find(waiting_.begin(), waiting_.end(), ticket));
        // The next in line may have been waiting behind this ticket.
        changed_.notify_all();
        return Entry::timed_out;
    }
    waiting_.pop_front();
    held_ = true;
    holder_ = std::this_thread::get_id();
    if (counted_from) *counted_from = from;
    return Entry::entered;
}

void WriteGate::leave(bool wrote) {
    {
        std::lock_guard lock(mutex_);
        held_ = false;
        holder_stalled_ = false;
        holder_stalled_now_.store(false, std::memory_order_relaxed);
        holder_ = {};
        if (wrote) {
            ++writes_through_;
            last_write_ = std::chrono::steady_clock::now();
        }
    }
    changed_.notify_all();
}

}  // namespace qorva::db
