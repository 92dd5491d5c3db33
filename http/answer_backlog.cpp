#include "http/answer_backlog.hpp"

#include <algorithm>
#include <vector>

#include "core/log.hpp"

namespace qorva {
namespace {

std::int64_t now_ticks() { return AnswerBacklog::Clock::now().time_since_epoch().count(); }

}  // namespace

AnswerBacklog::AnswerBacklog(std::size_t limit) : limit_(limit) {}

std::unique_ptr<AnswerBacklog::Entry> AnswerBacklog::join(std::function<void()> shed) {
    std::unique_ptr<Entry> entry(new Entry(shared_from_this(), std::move(shed)));
    std::lock_guard lock(mutex_);
    entry->position_ = entries_.insert(entries_.end(), entry.get());
    return entry;
}

AnswerBacklog::Entry::Entry(std::shared_ptr<AnswerBacklog> owner, std::function<void()> shed)
    : owner_(std::move(owner)), on_shed_(std::move(shed)), waiting_since_(now_ticks()) {}

AnswerBacklog::Entry::~Entry() {
    std::lock_guard lock(owner_->mutex_);
    owner_->entries_.erase(position_);
    owner_->total_ -= bytes_.exchange(0);
}

void AnswerBacklog::Entry::add(std::size_t bytes) {
    if (bytes == 0) return;
    // Not behind while there was nothing to send: the wait starts now.
    if (bytes_.fetch_add(bytes) == 0) waiting_since_ = now_ticks();
    if (owner_->total_.fetch_add(bytes) + bytes > owner_->limit_) owner_->rebalance();
}

void AnswerBacklog::Entry::remove(std::size_t bytes) {
    bytes = std::min(bytes, bytes_.load());
    bytes_ -= bytes;
    owner_->total_ -= bytes;
}

void AnswerBacklog::Entry::progressed() { waiting_since_ = now_ticks(); }

void AnswerBacklog::rebalance() {
    std::vector<Entry*> shed;
    std::size_t total = 0;
    {
        std::lock_guard lock(mutex_);
        std::vector<Entry*> holders;
        for (Entry* entry : entries_) {
            if (entry->shed_ || entry->bytes_ == 0) continue;
            holders.push_back(entry);
            total += entry->bytes_;
        }
        // The longest wait first: a new answer waits since now, a client
        // that stopped reading since the last piece it took.
        std::stable_sort(holders.begin(), holders.end(), [](const Entry* a, const Entry* b) {
            return a->waiting_since_.load() < b->waiting_since_.load();
        });
        std::size_t left = holders.size();
        for (Entry* entry : holders) {
            if (total <= limit_ || left <= 1) break;
            entry->shed_ = true;
            total -= entry->bytes_;
            --left;
            shed.push_back(entry);
        }
        // Shed functions run under the lock: an entry cannot leave (and be
        // destroyed) while its function runs. They must not block.
        for (Entry* entry : shed) {
            logger("qorva")->warn("slow client dropped: answers waiting over the limit bytes={} total={} limit={}",
                                  entry->bytes_.load(), total_.load(), limit_);
            if (entry->on_shed_) entry->on_shed_();
        }
    }
}

}  // namespace qorva
