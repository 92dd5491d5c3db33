// One writer at a time among the process's connections to one database.
//
// SQLite lets a second writer wait in its busy handler, which polls, favours
// no one and gives up after the busy time-out: under many concurrent writers
// some fail although each write takes milliseconds. Writers of this process
// queue here instead, in arrival order, so the busy handler only ever waits
// for locks held by other processes.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <thread>

namespace qorva::db {

class WriteGate {
public:
    enum class Entry { entered, timed_out, held_by_this_thread };

    // Waits for the gate until the line has not moved for `wait`: a write
    // of this process that gets through meanwhile starts the wait anew, so
    // a long line that keeps moving is waited out however loaded the
    // machine, and a holder that writes nothing ends the wait in time.
    // `counted_from`, when given, gets the moment the last wait began (the
    // last write that got through, or the call). A thread that already
    // holds the gate through another connection would wait for itself: it
    // is told at once. While the holder waits for another program's lock
    // (held_elsewhere), one writer may queue behind it; any further one is
    // told at once that the database is busy rather than keep its thread (a
    // request's worker) waiting for a lock that may stay taken for minutes.
    Entry enter(std::chrono::steady_clock::duration wait,
                std::chrono::steady_clock::time_point* counted_from = nullptr);
    // `wrote`: the holder's write got through (the line moved); false when
    // it gave up.
    void leave(bool wrote = true);

    // The holder says it is waiting for a lock another program holds, or
    // that the wait is over.
    void set_holder_stalled(bool stalled);
    // The same, with the moment the stalled holder gives its wait up.
    void set_holder_stalled(bool stalled, std::chrono::steady_clock::time_point gives_up_at);

    // Whether the holder waits for another program's lock now. Read without
    // the gate's lock, from a reader's busy handler: in the rollback journal
    // that holder keeps the file's pending lock, so no new reader gets in
    // until its wait ends.
    bool holder_stalled() const noexcept { return holder_stalled_now_.load(std::memory_order_relaxed); }
    // When the stalled holder gives its wait up (the far future when it did
    // not say), read the same way.
    std::chrono::steady_clock::time_point holder_gives_up_at() const noexcept {
        return std::chrono::steady_clock::time_point(
            std::chrono::steady_clock::duration(holder_gives_up_at_.load(std::memory_order_relaxed)));
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<std::uint64_t> waiting_;  // tickets in arrival order
    std::uint64_t next_ticket_ = 0;
    bool held_ = false;
    bool holder_stalled_ = false;
    std::atomic<bool> holder_stalled_now_{false};  // holder_stalled_, for readers outside the lock
    std::atomic<std::chrono::steady_clock::rep> holder_gives_up_at_{
        std::chrono::steady_clock::time_point::max().time_since_epoch().count()};
    std::thread::id holder_;
    std::uint64_t writes_through_ = 0;                  // leaves that wrote
    std::chrono::steady_clock::time_point last_write_;  // the last of them
};

// Whether the last write of this process found the database held by another
// program (a database browser's or backup tool's transaction), cleared by
// the next write that gets through. Read without waiting, so the server can
// route writes into a lane of their own while it is set.
bool database_held_elsewhere() noexcept;
void note_database_held_elsewhere(bool held) noexcept;

}  // namespace qorva::db
