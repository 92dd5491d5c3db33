#include "core/lanes.hpp"

#include <algorithm>

namespace qorva {

void Lanes::Pass::release() {
    if (lanes_ != nullptr && held_ != nullptr) lanes_->leave(held_);
    lanes_.reset();
    held_.reset();
}

void Lanes::Pass::release_unanswered() {
    if (lanes_ != nullptr && held_ != nullptr) lanes_->leave(held_, false);
    lanes_.reset();
    held_.reset();
}

std::shared_ptr<Lanes> Lanes::make(std::size_t workers) { return make(workers, Group{}); }

std::shared_ptr<Lanes> Lanes::make(std::size_t workers, Group group) {
    return std::shared_ptr<Lanes>(new Lanes(workers, std::move(group)));
}

Lanes::Lanes(std::size_t workers, Group group)
    : default_workers_(workers == 0 ? 1 : workers), group_(std::move(group)) {}

void Lanes::set_epoch(std::function<std::uint64_t()> epoch) {
    std::lock_guard lock(mutex_);
    epoch_ = std::move(epoch);
}

Lanes::Lane& Lanes::lane_locked(const std::string& key, std::size_t workers) {
    auto [found, made] = lanes_.try_emplace(key);
    if (made) {
        found->second.bound = workers == 0 ? default_workers_ : workers;
        found->second.grouped = group_.member && group_.member(key);
    }
    return found->second;
}

bool Lanes::has_room_locked(const Lane& lane) const {
    return lane.holders < lane.bound && (!lane.grouped || group_holders_ < group_.cap);
}

void Lanes::add_holder_locked(Lane& lane) {
    ++lane.holders;
    if (lane.grouped) ++group_holders_;
}

void Lanes::drop_holder_locked(Lane& lane, bool freed) {
    if (lane.holders == 0) return;
    --lane.holders;
    if (lane.grouped && group_holders_ > 0) --group_holders_;
    if (!freed) return;
    const auto now = Clock::now();
    lane.last_freed = now;
    if (lane.grouped) group_last_freed_ = now;
}

void Lanes::tell(Wake& wake) {
    for (const auto& next : wake) {
        auto granted = std::move(next->on_granted);
        if (granted) granted(next);
    }
}

Lanes::Entry Lanes::enter(const std::string& key, std::size_t workers, Rekey rekey, Granted granted) {
    Wake wake;
    Entry entry;
    bool at_once = false;
    {
        std::lock_guard lock(mutex_);
        check_epoch_locked(wake);
        Lane& lane = lane_locked(key, workers);
        if (lane.waiting.empty() && has_room_locked(lane)) {
            add_holder_locked(lane);
            at_once = true;
        } else if (lane.grouped && group_.refuse_surplus && lane.holders < lane.bound) {
            // The lane has room but its group holds all it may: the surplus
            // is told at once rather than kept waiting behind other lanes.
            drop_if_empty_locked(key);
        } else {
            auto waiter = std::make_shared<Waiter>();
            waiter->key = key;
            waiter->workers = workers;
            waiter->rekey = rekey;
            waiter->on_granted = std::move(granted);
            waiter->since = Clock::now();
            waiter->ticket = next_ticket_++;
            lane.waiting.push_back(waiter);
            entry.waiter = std::move(waiter);
        }
    }
    tell(wake);
    if (at_once) entry.pass = Pass(shared_from_this(), hold(key, std::move(rekey), workers));
    return entry;
}

Lanes::Clock::time_point Lanes::deadline(const std::shared_ptr<Waiter>& waiter, Clock::duration wait) const {
    std::lock_guard lock(mutex_);
    Clock::time_point from = waiter->since;
    if (!waiter->granted) {
        if (const auto lane = lanes_.find(waiter->key); lane != lanes_.end()) {
            from = std::max(from, lane->second.last_freed);
            if (lane->second.grouped && lane->second.holders < lane->second.bound) {
                from = std::max(from, group_last_freed_);
            }
        }
    }
    return from + wait;
}

bool Lanes::stop_waiting(const std::shared_ptr<Waiter>& waiter) {
    std::lock_guard lock(mutex_);
    if (waiter->granted) return true;
    if (const auto lane = lanes_.find(waiter->key); lane != lanes_.end()) {
        std::erase(lane->second.waiting, waiter);
        drop_if_empty_locked(waiter->key);
    }
    waiter->on_granted = nullptr;
    return false;
}

Lanes::Pass Lanes::take(const std::shared_ptr<Waiter>& waiter) {
    std::string key;
    {
        std::lock_guard lock(mutex_);
        key = waiter->key;
    }
    return Pass(shared_from_this(), hold(std::move(key), waiter->rekey, waiter->workers));
}

std::pair<std::size_t, std::size_t> Lanes::count(const std::string& key) const {
    std::lock_guard lock(mutex_);
    const auto lane = lanes_.find(key);
    if (lane == lanes_.end()) return {0, 0};
    return {lane->second.holders, lane->second.waiting.size()};
}

std::size_t Lanes::group_held() const {
    std::lock_guard lock(mutex_);
    return group_holders_;
}

std::shared_ptr<Lanes::Held> Lanes::hold(std::string key, Rekey rekey, std::size_t workers) {
    auto held = std::make_shared<Held>(Held{std::move(key), workers, std::move(rekey)});
    if (held->rekey) {
        Wake wake;
        {
            std::lock_guard lock(mutex_);
            following_.insert(held);
            // Its lane may have moved since it was let in.
            if (const auto now = held->rekey(); now && *now != held->key) {
                add_holder_locked(lane_locked(*now, held->workers));
                free_place_locked(held->key, wake);
                held->key = *now;
            }
        }
        tell(wake);
    }
    return held;
}

void Lanes::admit_locked(Lane& lane, Wake& wake) {
    while (!lane.waiting.empty() && has_room_locked(lane)) {
        auto next = std::move(lane.waiting.front());
        lane.waiting.pop_front();
        next->granted = true;
        add_holder_locked(lane);
        wake.push_back(std::move(next));
    }
}

void Lanes::admit_group_locked(Wake& wake) {
    // A place of the group goes to the oldest waiter of any of its lanes
    // that has room of its own.
    while (group_holders_ < group_.cap) {
        Lane* oldest = nullptr;
        for (auto& [key, lane] : lanes_) {
            if (!lane.grouped || lane.waiting.empty() || lane.holders >= lane.bound) continue;
            if (oldest == nullptr || lane.waiting.front()->ticket < oldest->waiting.front()->ticket) oldest = &lane;
        }
        if (oldest == nullptr) return;
        auto next = std::move(oldest->waiting.front());
        oldest->waiting.pop_front();
        next->granted = true;
        add_holder_locked(*oldest);
        wake.push_back(std::move(next));
    }
}

void Lanes::drop_if_empty_locked(const std::string& key) {
    const auto lane = lanes_.find(key);
    if (lane != lanes_.end() && lane->second.holders == 0 && lane->second.waiting.empty()) lanes_.erase(lane);
}

void Lanes::free_place_locked(const std::string& key, Wake& wake, bool moved) {
    const auto found = lanes_.find(key);
    if (found == lanes_.end()) return;
    Lane& lane = found->second;
    drop_holder_locked(lane, moved);
    if (lane.grouped) {
        admit_group_locked(wake);
    } else {
        admit_locked(lane, wake);
    }
    drop_if_empty_locked(key);
}

void Lanes::leave(const std::shared_ptr<Held>& held, bool moved) {
    Wake wake;
    {
        std::lock_guard lock(mutex_);
        following_.erase(held);
        free_place_locked(held->key, wake, moved);
    }
    tell(wake);
}

void Lanes::check_epoch_locked(Wake& wake) {
    if (!epoch_) return;
    const std::uint64_t now = epoch_();
    if (now == seen_epoch_) return;
    seen_epoch_ = now;
    rekey_locked(wake);
}

void Lanes::follow() {
    Wake wake;
    {
        std::lock_guard lock(mutex_);
        check_epoch_locked(wake);
    }
    tell(wake);
}

void Lanes::rekey() {
    Wake wake;
    {
        std::lock_guard lock(mutex_);
        if (epoch_) seen_epoch_ = epoch_();
        rekey_locked(wake);
    }
    tell(wake);
}

void Lanes::rekey_locked(Wake& wake) {
    // The waiters leave their old lines first, so a place freed below is
    // not handed to a waiter that is going elsewhere.
    std::vector<std::shared_ptr<Waiter>> moved;
    for (auto& [key, lane] : lanes_) {
        for (auto it = lane.waiting.begin(); it != lane.waiting.end();) {
            const auto now = (*it)->rekey ? (*it)->rekey() : std::nullopt;
            if (!now || *now == key) {
                ++it;
                continue;
            }
            (*it)->key = *now;
            moved.push_back(std::move(*it));
            it = lane.waiting.erase(it);
        }
    }
    // A holder may go over its new lane's bound: it is inside already, and
    // no one is let in there until the lane is below its bound again.
    for (const auto& held : following_) {
        const auto now = held->rekey();
        if (!now || *now == held->key) continue;
        add_holder_locked(lane_locked(*now, held->workers));
        if (auto old = lanes_.find(held->key); old != lanes_.end()) drop_holder_locked(old->second, true);
        held->key = *now;
    }
    // In the order they came, wherever they go now.
    std::sort(moved.begin(), moved.end(), [](const auto& a, const auto& b) { return a->ticket < b->ticket; });
    for (auto& waiter : moved) {
        Lane& lane = lane_locked(waiter->key, waiter->workers);
        const auto at = std::find_if(lane.waiting.begin(), lane.waiting.end(),
                                     [&](const auto& other) { return other->ticket > waiter->ticket; });
        lane.waiting.insert(at, std::move(waiter));
    }
    // Every lane with room lets its oldest in; an empty one goes.
    for (auto& [key, lane] : lanes_) {
        if (!lane.grouped) admit_locked(lane, wake);
    }
    admit_group_locked(wake);
    for (auto it = lanes_.begin(); it != lanes_.end();) {
        if (it->second.holders == 0 && it->second.waiting.empty()) it = lanes_.erase(it);
        else ++it;
    }
}

}  // namespace qorva
