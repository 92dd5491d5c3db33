// The bytes of answers that wait for their clients to read them, across all
// connections: HTTP answers being written and WebSocket reply queues.
//
// A client that stops reading keeps its answer in memory until a time-out;
// many such clients would hold any amount. The backlog keeps their sum under
// a limit: when an addition goes over it, the connections that have waited
// longest for their client to take anything are shed (their `shed` function
// closes them) until the rest fits. A connection that holds nothing is never
// shed, and one is never shed for its own first answer alone.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>

namespace qorva {

class AnswerBacklog : public std::enable_shared_from_this<AnswerBacklog> {
public:
    static constexpr std::size_t kDefaultLimit = 256u * 1024 * 1024;
    using Clock = std::chrono::steady_clock;

    explicit AnswerBacklog(std::size_t limit = kDefaultLimit);

    // One connection's share. Thread-safe; leaves the backlog when destroyed.
    class Entry {
    public:
        ~Entry();
        Entry(const Entry&) = delete;
        Entry& operator=(const Entry&) = delete;

        // Bytes now waiting; may shed other connections, or this one.
        void add(std::size_t bytes);
        void remove(std::size_t bytes);
        // The client took bytes: it is not behind since now.
        void progressed();
        std::size_t bytes() const { return bytes_.load(); }
        bool shed() const { return shed_.load(); }

    private:
        friend class AnswerBacklog;
        Entry(std::shared_ptr<AnswerBacklog> owner, std::function<void()> shed);

        std::shared_ptr<AnswerBacklog> owner_;
        std::function<void()> on_shed_;
        std::atomic<std::size_t> bytes_{0};
        std::atomic<bool> shed_{false};
        std::atomic<std::int64_t> waiting_since_;  // Clock ticks since the client last took bytes
        std::list<Entry*>::iterator position_;
    };

    // `shed` must not block: it asks the connection to close (from any
    // thread) and the connection releases its bytes when it has.
    std::unique_ptr<Entry> join(std::function<void()> shed);

    std::size_t limit() const { return limit_; }
    std::size_t total() const { return total_.load(); }

private:
    void rebalance();

    const std::size_t limit_;
    std::atomic<std::size_t> total_{0};
    std::mutex mutex_;
    std::list<Entry*> entries_;
};

}  // namespace qorva
