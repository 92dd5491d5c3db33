#include "api/ws/command_lanes.hpp"

#include <algorithm>
#include <optional>
#include <utility>
#include <vector>

namespace qorva::ws {

void CommandLanes::Hold::release() {
    std::call_once(released_, [this] {
        if (const auto lanes = lanes_.lock()) lanes->leave(key_);
    });
}

std::shared_ptr<CommandLanes> CommandLanes::make(std::size_t per_lane, std::chrono::milliseconds wait) {
    std::shared_ptr<CommandLanes> lanes(new CommandLanes(per_lane, wait));
    lanes->self_ = lanes;
    return lanes;
}

CommandLanes::CommandLanes(std::size_t per_lane, std::chrono::milliseconds wait)
    : per_lane_(std::max<std::size_t>(1, per_lane)), wait_(wait) {
    watcher_ = std::thread([this] { watch(); });
}

CommandLanes::~CommandLanes() {
    std::vector<std::function<void()>> refused;
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        for (auto& [key, lane] : lanes_) {
            for (auto& waiter : lane.waiting) refused.push_back(std::move(waiter.too_long));
        }
        lanes_.clear();
    }
    changed_.notify_all();
    // The last owner may be a callback the watcher let go of.
    if (watcher_.get_id() == std::this_thread::get_id()) {
        watcher_.detach();
    } else if (watcher_.joinable()) {
        watcher_.join();
    }
    for (auto& refuse : refused) {
        if (refuse) refuse();
    }
}

void CommandLanes::enter(const std::string& key, Go go, std::function<void()> too_long) {
    {
        std::lock_guard lock(mutex_);
        Lane& lane = lanes_[key];
        if (lane.holders >= per_lane_) {
            lane.waiting.push_back(Waiter{std::move(go), std::move(too_long), std::chrono::steady_clock::now() + wait_});
            changed_.notify_all();
            return;
        }
        ++lane.holders;
    }
    go(std::make_shared<Hold>(self_, key));
}

std::pair<std::size_t, std::size_t> CommandLanes::count(const std::string& key) const {
    std::lock_guard lock(mutex_);
    const auto lane = lanes_.find(key);
    if (lane == lanes_.end()) return {0, 0};
    return {lane->second.holders, lane->second.waiting.size()};
}

void CommandLanes::leave(const std::string& key) {
    std::optional<Waiter> next;
    {
        std::lock_guard lock(mutex_);
        const auto lane = lanes_.find(key);
        if (lane == lanes_.end()) return;
        if (lane->second.waiting.empty()) {
            if (--lane->second.holders == 0) lanes_.erase(lane);
            return;
        }
        // The place goes on to the oldest waiter: the holders stay as many.
        next.emplace(std::move(lane->second.waiting.front()));
        lane->second.waiting.pop_front();
    }
    next->go(std::make_shared<Hold>(self_, key));
}

void CommandLanes::watch() {
    std::unique_lock lock(mutex_);
    while (!stopping_) {
        const auto now = std::chrono::steady_clock::now();
        std::vector<std::function<void()>> refused;
        std::optional<std::chrono::steady_clock::time_point> next;
        for (auto& [key, lane] : lanes_) {
            // Oldest first: the waits of one lane end in order.
            while (!lane.waiting.empty() && lane.waiting.front().until <= now) {
                refused.push_back(std::move(lane.waiting.front().too_long));
                lane.waiting.pop_front();
            }
            if (!lane.waiting.empty()) {
                const auto until = lane.waiting.front().until;
                if (!next || until < *next) next = until;
            }
        }
        if (!refused.empty()) {
            lock.unlock();
            for (auto& refuse : refused) {
                if (refuse) refuse();
            }
            refused.clear();
            lock.lock();
            continue;
        }
        if (next) {
            changed_.wait_until(lock, *next);
        } else {
            changed_.wait(lock);
        }
    }
}

}  // namespace qorva::ws
