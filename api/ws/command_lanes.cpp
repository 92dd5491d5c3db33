#include "api/ws/command_lanes.hpp"

#include <algorithm>
#include <optional>
#include <utility>
#include <vector>

namespace qorva::ws {

void CommandLanes::Hold::release() {
    Lanes::Pass pass;
    {
        std::lock_guard lock(mutex_);
        pass = std::move(pass_);
    }
    // Handed on as `pass` goes, outside the hold's lock: the next command
    // may start on this thread and release a hold of its own.
}

void CommandLanes::Hold::release_unanswered() {
    Lanes::Pass pass;
    {
        std::lock_guard lock(mutex_);
        pass = std::move(pass_);
    }
    pass.release_unanswered();
}

std::shared_ptr<Lanes::Held> CommandLanes::Hold::held() {
    std::lock_guard lock(mutex_);
    return pass_.held();
}

std::shared_ptr<CommandLanes> CommandLanes::make(std::size_t per_lane, std::chrono::milliseconds wait) {
    return sharing(Lanes::make(std::max<std::size_t>(1, per_lane)), wait);
}

std::shared_ptr<CommandLanes> CommandLanes::sharing(std::shared_ptr<Lanes> lanes, std::chrono::milliseconds wait) {
    std::shared_ptr<CommandLanes> made(new CommandLanes(std::move(lanes), wait));
    made->self_ = made;
    return made;
}

CommandLanes::CommandLanes(std::shared_ptr<Lanes> lanes, std::chrono::milliseconds wait)
    : wait_(wait), lanes_(std::move(lanes)) {
    watcher_ = std::thread([this] { watch(); });
}

CommandLanes::~CommandLanes() {
    std::vector<Refused> refused;
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        for (auto& [ticket, entry] : waiting_) {
            if (!lanes_->stop_waiting(entry.first)) refused.push_back(std::move(entry.second));
        }
        waiting_.clear();
    }
    changed_.notify_all();
    // The last owner may be a callback the watcher let go of.
    if (watcher_.get_id() == std::this_thread::get_id()) {
        watcher_.detach();
    } else if (watcher_.joinable()) {
        watcher_.join();
    }
    for (auto& refuse : refused) {
        if (refuse) refuse({});
    }
}

void CommandLanes::follow_moves(std::function<std::uint64_t()> epoch) { lanes_->set_epoch(std::move(epoch)); }

void CommandLanes::enter(const std::string& key, Go go, Refused too_long, Lanes::Rekey rekey) {
    std::uint64_t ticket = 0;
    {
        std::lock_guard lock(mutex_);
        ticket = next_++;
    }
    // Let in later: on the thread that freed the place, which hands it on.
    // The lanes may be gone by then; the command still starts.
    auto granted = [self = self_, lanes = lanes_, ticket, go](const std::shared_ptr<Lanes::Waiter>& waiter) {
        if (const auto owner = self.lock()) {
            std::lock_guard lock(owner->mutex_);
            owner->waiting_.erase(ticket);
        }
        go(std::make_shared<Hold>(lanes->take(waiter)));
    };
    auto entry = lanes_->enter(key, 0, std::move(rekey), std::move(granted));
    if (entry.pass) {
        go(std::make_shared<Hold>(std::move(entry.pass)));
        return;
    }
    if (entry.refused()) {
        if (too_long) too_long(entry.not_answering);
        return;
    }
    {
        std::lock_guard lock(mutex_);
        // One let in before it was listed here is dropped by the watcher.
        waiting_.emplace(ticket, std::make_pair(std::move(entry.waiter), std::move(too_long)));
    }
    changed_.notify_all();
}

std::pair<std::size_t, std::size_t> CommandLanes::count(const std::string& key) const {
    return lanes_->count(key);
}

void CommandLanes::watch() {
    std::unique_lock lock(mutex_);
    while (!stopping_) {
        const auto now = Lanes::Clock::now();
        std::vector<Refused> refused;
        std::optional<Lanes::Clock::time_point> next;
        for (auto it = waiting_.begin(); it != waiting_.end();) {
            // Counted from the last move of its line, as told now.
            const auto until = lanes_->deadline(it->second.first, wait_);
            if (until > now) {
                if (!next || until < *next) next = until;
                ++it;
                continue;
            }
            if (!lanes_->stop_waiting(it->second.first)) refused.push_back(std::move(it->second.second));
            it = waiting_.erase(it);
        }
        if (!refused.empty()) {
            lock.unlock();
            for (auto& refuse : refused) {
                if (refuse) refuse({});
            }
            refused.clear();
            lock.lock();
            continue;
        }
        // While commands wait, a look at moved keys a few times a second:
        // one whose lane moved, or behind holders that moved away, is let in
        // (on this thread, which hands the place on). Lanes whose keys never
        // move, having no epoch, make it a look at nothing.
        if (!waiting_.empty()) {
            const auto look = now + Lanes::kFollowLook;
            if (!next || look < *next) next = look;
        }
        if (next) {
            changed_.wait_until(lock, *next);
        } else {
            changed_.wait(lock);
        }
        if (!waiting_.empty() && !stopping_) {
            lock.unlock();
            lanes_->follow();
            lock.lock();
        }
    }
}

}  // namespace qorva::ws
