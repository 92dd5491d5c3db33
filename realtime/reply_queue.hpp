// The reply queue of one WebSocket connection: any number of producers (the
// connection, its hub forwarder, its command tasks) put messages in; one
// writer takes them out in order and sends each as a text frame.
//
// Putting never waits. Once the writer has gone, messages are dropped. The
// queue is bounded by the bytes waiting in it: a client that stops reading
// overflows it, which closes the queue and ends the connection instead of
// growing memory without limit. Its bytes, the one being sent included, can
// also count towards the server's limit for all slow clients together.
#pragma once

#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "http/answer_backlog.hpp"
#include "core/json.hpp"

namespace qorva {

using WireText = std::shared_ptr<const std::string>;

class ReplyQueue {
public:
    static constexpr std::size_t kDefaultMaxPendingBytes = 32u * 1024 * 1024;

    explicit ReplyQueue(std::size_t max_pending_bytes = kDefaultMaxPendingBytes);

    // Producer side. False when the message was dropped.
    bool push(WireText text);

    // Writer side.
    struct Next {
        WireText text;         // null when there is nothing to send now
        bool finished = false;  // closed, overflowed, or empty with no producer left
    };
    Next pop();
    // Called (without the lock held) after a push, when the last producer
    // leaves, and on overflow. Must not block.
    void set_wakeup(std::function<void()> wakeup);
    // The writer is gone: later messages are dropped.
    void close();
    // Drops what waits and closes, as an overflow does.
    void overflow();
    // The writer has finished sending a popped message (or failed to).
    void sent(std::size_t bytes);
    // Counts the waiting bytes in `entry` from now on; before any push.
    void count_in(std::unique_ptr<AnswerBacklog::Entry> entry);

    std::size_t pending_messages() const;
    bool overflowed() const;
    bool closed() const;

private:
    friend class ReplySender;
    void add_sender();
    void remove_sender();
    void wake();
    void clear_locked();

    mutable std::mutex mutex_;
    std::deque<WireText> items_;
    std::size_t pending_bytes_ = 0;
    const std::size_t max_pending_bytes_;
    std::size_t senders_ = 0;
    bool closed_ = false;
    bool overflowed_ = false;
    std::function<void()> wakeup_;
    std::unique_ptr<AnswerBacklog::Entry> backlog_;
};

// A sending end. Copies are further sending ends; the queue's writer ends
// once it is empty and no sending end is left.
class ReplySender {
public:
    ReplySender() = default;
    explicit ReplySender(std::shared_ptr<ReplyQueue> queue);
    ReplySender(const ReplySender& other);
    ReplySender(ReplySender&& other) noexcept;
    ReplySender& operator=(ReplySender other) noexcept;
    ~ReplySender();

    // Writes the value in the channel's wire form and queues it.
    bool send(const Json& value) const;
    bool send_text(WireText text) const;
    bool is_closed() const;
    const std::shared_ptr<ReplyQueue>& queue() const { return queue_; }
    void reset();

private:
    std::shared_ptr<ReplyQueue> queue_;
};

}  // namespace qorva
