// One writer at a time among the process's connections to one database.
//
// SQLite lets a second writer wait in its busy handler, which polls, favours
// no one and gives up after the busy time-out: under many concurrent writers
// some fail although each write takes milliseconds. Writers of this process
// queue here instead, in arrival order, so the busy handler only ever waits
// for locks held by other processes.
#pragma once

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

    // Waits for the gate until `deadline`. A thread that already holds it
    // through another connection would wait for itself: it is told at once.
    Entry enter(std::chrono::steady_clock::time_point deadline);
    void leave();

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<std::uint64_t> waiting_;  // tickets in arrival order
    std::uint64_t next_ticket_ = 0;
    bool held_ = false;
    std::thread::id holder_;
};

}  // namespace qorva::db
