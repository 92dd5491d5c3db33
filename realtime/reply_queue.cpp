/*
 * Passes messages from any number of senders to one writer under a single mutex, and tells the
 * writer when it can end. A message enters through push, which counts its bytes; pop hands it
 * over, and sent later releases its share of the backlog entry, if count_in supplied one. Closing
 * is final, since nothing clears the flag again. The wakeup is copied under the lock but called
 * after its release, so it may call back into the queue without deadlock.
 */
#include "realtime/reply_queue.hpp"

#include "realtime/wire_text.hpp"

namespace qorva {

ReplyQueue::ReplyQueue(std::size_t max_pending_bytes) : max_pending_bytes_(max_pending_bytes) {}

bool ReplyQueue::push(WireText text) {
    if (!text) return false;
    {
        std::lock_guard lock(mutex_);
        if (closed_) return false;
        // Reaching the limit exactly is allowed: with a limit of 100 and 60 waiting, 40 more fit,
        // while 41 close the queue and drop the waiting 60 as well.
        if (pending_bytes_ + text->size() > max_pending_bytes_) {
            overflowed_ = true;
            clear_locked();
        } else {
            pending_bytes_ += text->size();
            // Under the lock, so that the writer's sent() never comes first.
            if (backlog_) backlog_->add(text->size());
            items_.push_back(std::move(text));
        }
    }
    wake();
    return !overflowed();
}

ReplyQueue::Next ReplyQueue::pop() {
    std::lock_guard lock(mutex_);
    Next next;
    if (closed_) {
        next.finished = true;
        return next;
    }
    if (items_.empty()) {
        // An empty queue that has no sender yet also counts as finished, so a ReplySender must
        // exist before the writer first pops.
        next.finished = senders_ == 0;
        return next;
    }
    next.text = std::move(items_.front());
    items_.pop_front();
    pending_bytes_ -= next.text->size();
    return next;
}

void ReplyQueue::set_wakeup(std::function<void()> wakeup) {
    std::lock_guard lock(mutex_);
    wakeup_ = std::move(wakeup);
}

void ReplyQueue::close() {
    std::function<void()> wakeup;
    {
        std::lock_guard lock(mutex_);
        clear_locked();
        // Moved to a local declared outside the lock, so whatever the callback captured is
        // destroyed after the mutex is released and may use the queue.
        wakeup = std::move(wakeup_);
        wakeup_ = nullptr;
    }
}

void ReplyQueue::overflow() {
    {
        std::lock_guard lock(mutex_);
        if (closed_) return;
        overflowed_ = true;
        clear_locked();
    }
    wake();
}

void ReplyQueue::clear_locked() {
    closed_ = true;
    // Must come before the reset to zero. A message already popped is not in this sum; sent
    // releases it.
    if (backlog_) backlog_->remove(pending_bytes_);
    items_.clear();
    pending_bytes_ = 0;
}

void ReplyQueue::sent(std::size_t bytes) {
    std::lock_guard lock(mutex_);
    if (!backlog_) return;
    backlog_->remove(bytes);
    backlog_->progressed();
}

void ReplyQueue::count_in(std::unique_ptr<AnswerBacklog::Entry> entry) {
    std::lock_guard lock(mutex_);
    backlog_ = std::move(entry);
}

std::size_t ReplyQueue::pending_messages() const {
    std::lock_guard lock(mutex_);
    return items_.size();
}

bool ReplyQueue::overflowed() const {
    std::lock_guard lock(mutex_);
    return overflowed_;
}

bool ReplyQueue::closed() const {
    std::lock_guard lock(mutex_);
    return closed_;
}

void ReplyQueue::add_sender() {
    std::lock_guard lock(mutex_);
    ++senders_;
}

void ReplyQueue::remove_sender() {
    bool last = false;
    {
        std::lock_guard lock(mutex_);
        last = --senders_ == 0;
    }
    if (last) wake();
}

void ReplyQueue::wake() {
    std::function<void()> wakeup;
    {
        std::lock_guard lock(mutex_);
        wakeup = wakeup_;
    }
    if (wakeup) wakeup();
}

ReplySender::ReplySender(std::shared_ptr<ReplyQueue> queue) : queue_(std::move(queue)) {
    if (queue_) queue_->add_sender();
}

ReplySender::ReplySender(const ReplySender& other) : queue_(other.queue_) {
    if (queue_) queue_->add_sender();
}

ReplySender::ReplySender(ReplySender&& other) noexcept : queue_(std::move(other.queue_)) {}

// The by-value parameter already counts as a sender, so self-assignment never lets the count touch
// zero in reset.
ReplySender& ReplySender::operator=(ReplySender other) noexcept {
    reset();
    queue_ = std::move(other.queue_);
    return *this;
}

ReplySender::~ReplySender() { reset(); }

void ReplySender::reset() {
    if (queue_) {
        // The local keeps the queue alive through the last wakeup, and the emptied member makes a
        // second reset do nothing.
        auto queue = std::move(queue_);
        queue->remove_sender();
    }
}

bool ReplySender::send(const Json& value) const {
    if (!queue_ || queue_->closed()) return false;
    return queue_->push(std::make_shared<const std::string>(to_wire_text(value)));
}

bool ReplySender::send_text(WireText text) const { return queue_ && queue_->push(std::move(text)); }

bool ReplySender::is_closed() const { return !queue_ || queue_->closed(); }

}  // namespace qorva
