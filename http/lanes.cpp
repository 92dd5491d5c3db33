#include "http/lanes.hpp"

#include <algorithm>
#include <chrono>

#include "core/error.hpp"
#include "core/log.hpp"
#include "http/server_impl.hpp"

namespace qorva {

namespace server_detail {

Lanes::Lane& Lanes::lane_locked(const std::string& key, std::size_t workers) {
    auto [found, made] = lanes_.try_emplace(key);
    if (made) found->second.bound = workers == 0 ? default_workers_ : workers;
    return found->second;
}

std::shared_ptr<Lanes::Waiter> Lanes::enter(const std::string& key, std::size_t workers, Rekey rekey) {
    std::vector<std::shared_ptr<Waiter>> wake;
    std::shared_ptr<Waiter> waiter;
    {
        std::lock_guard lock(mutex_);
        check_epoch_locked(wake);
        Lane& lane = lane_locked(key, workers);
        if (lane.holders < lane.bound) {
            ++lane.holders;
        } else {
            waiter = std::make_shared<Waiter>();
            waiter->key = key;
            waiter->workers = workers;
            waiter->rekey = std::move(rekey);
            lane.waiting.push_back(waiter);
        }
    }
    for (const auto& next : wake) next->wake->wake();
    return waiter;
}

bool Lanes::stop_waiting(const std::string&, const std::shared_ptr<Waiter>& waiter) {
    std::lock_guard lock(mutex_);
    if (waiter->granted) return true;
    const auto lane = lanes_.find(waiter->key);
    if (lane != lanes_.end()) {
        std::erase(lane->second.waiting, waiter);
        if (lane->second.holders == 0 && lane->second.waiting.empty()) lanes_.erase(lane);
    }
    return false;
}

Lanes::Pass Lanes::take(const std::shared_ptr<Waiter>& waiter) {
    std::string key;
    {
        std::lock_guard lock(mutex_);
        key = waiter->key;
    }
    return Pass(this, std::move(key), waiter->rekey, waiter->workers);
}

std::pair<std::size_t, std::size_t> Lanes::count(const std::string& key) const {
    std::lock_guard lock(mutex_);
    const auto lane = lanes_.find(key);
    if (lane == lanes_.end()) return {0, 0};
    return {lane->second.holders, lane->second.waiting.size()};
}

std::shared_ptr<Lanes::Held> Lanes::hold(std::string key, Rekey rekey, std::size_t workers) {
    auto held = std::make_shared<Held>(Held{std::move(key), workers, std::move(rekey)});
    if (held->rekey) {
        std::vector<std::shared_ptr<Waiter>> wake;
        {
            std::lock_guard lock(mutex_);
            following_.insert(held);
            // Its lane may have moved since it was let in.
            if (const auto now = held->rekey(); now && *now != held->key) {
                lane_locked(*now, held->workers).holders++;
                free_place_locked(held->key, wake);
                held->key = *now;
            }
        }
        for (const auto& next : wake) next->wake->wake();
    }
    return held;
}

void Lanes::admit_locked(Lane& lane, std::vector<std::shared_ptr<Waiter>>& wake) {
    while (lane.holders < lane.bound && !lane.waiting.empty()) {
        auto next = std::move(lane.waiting.front());
        lane.waiting.pop_front();
        next->granted = true;
        ++lane.holders;
        wake.push_back(std::move(next));
    }
}

void Lanes::free_place_locked(const std::string& key, std::vector<std::shared_ptr<Waiter>>& wake) {
    const auto lane = lanes_.find(key);
    if (lane == lanes_.end()) return;
    Lane& freed = lane->second;
    if (freed.holders > 0) --freed.holders;
    // The worker goes on to the oldest waiter while the lane has room.
    admit_locked(freed, wake);
    if (freed.holders == 0 && freed.waiting.empty()) lanes_.erase(lane);
}

void Lanes::leave(const std::shared_ptr<Held>& held) {
    std::vector<std::shared_ptr<Waiter>> wake;
    {
        std::lock_guard lock(mutex_);
        following_.erase(held);
        free_place_locked(held->key, wake);
    }
    for (const auto& next : wake) next->wake->wake();
}

void Lanes::check_epoch_locked(std::vector<std::shared_ptr<Waiter>>& wake) {
    if (!epoch_) return;
    const std::uint64_t now = epoch_();
    if (now == seen_epoch_) return;
    seen_epoch_ = now;
    rekey_locked(wake);
}

void Lanes::follow() {
    std::vector<std::shared_ptr<Waiter>> wake;
    {
        std::lock_guard lock(mutex_);
        check_epoch_locked(wake);
    }
    for (const auto& next : wake) next->wake->wake();
}

void Lanes::rekey() {
    std::vector<std::shared_ptr<Waiter>> wake;
    {
        std::lock_guard lock(mutex_);
        if (epoch_) seen_epoch_ = epoch_();
        rekey_locked(wake);
    }
    for (const auto& next : wake) next->wake->wake();
}

void Lanes::rekey_locked(std::vector<std::shared_ptr<Waiter>>& wake) {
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
        lane_locked(*now, held->workers).holders++;
        if (auto old = lanes_.find(held->key); old != lanes_.end() && old->second.holders > 0) --old->second.holders;
        held->key = *now;
    }
    for (auto& waiter : moved) lane_locked(waiter->key, waiter->workers).waiting.push_back(std::move(waiter));
    // Every lane with room lets its oldest in; an empty one goes.
    for (auto it = lanes_.begin(); it != lanes_.end();) {
        Lane& lane = it->second;
        admit_locked(lane, wake);
        if (lane.holders == 0 && lane.waiting.empty()) it = lanes_.erase(it);
        else ++it;
    }
}

}  // namespace server_detail

asio::awaitable<std::optional<Lanes::Pass>> HttpServer::Impl::enter_lane(Connection& connection, Resumed& why) {
    const std::string& key = *connection.lane;
    const WorkGate* rule = connection.lane_rule;
    const std::size_t workers = rule != nullptr ? rule->workers : 0;
    // Where the lane's keys may move, the request follows its lane: told
    // again from what named it, so nothing of the exchange is read later.
    Lanes::Rekey rekey;
    // A rule that reads the body keeps a copy of it: told without it, the
    // request would move to the lane of a product it does not name.
    if (options.lane_epoch && rule != nullptr && (rule->key || rule->body_key)) {
        rekey = [router = router, rule, params = router->lane_params(*connection.exchange, *connection.request),
                 query = connection.request->query,
                 body = rule->body_key ? connection.request->body : std::string()] {
            return router->lane_key(*rule, params, query, body);
        };
    }
    const auto waiter = lanes.enter(key, workers, rekey);
    if (!waiter) co_return Lanes::Pass(&lanes, key, std::move(rekey), workers);
    const auto waited_from = Clock::now();
    const Clock::duration wait =
        rule != nullptr && rule->wait ? Clock::duration(*rule->wait) : Clock::duration(options.timeouts.gate);
    const auto deadline = waited_from + wait;
    if (!options.lane_epoch) {
        why = co_await park(connection, waiter->wake, deadline);
    } else {
        // The lanes' keys may move while nobody enters (a link swapped, a
        // share mounted): a waiter looks now and then, so one kept behind
        // requests that went elsewhere is let in.
        constexpr auto kLook = std::chrono::milliseconds(250);
        if (options.lane_waits) options.lane_waits();
        for (;;) {
            why = co_await park(connection, waiter->wake, std::min(deadline, Clock::now() + kLook));
            if (why != Resumed::timed_out || Clock::now() >= deadline) break;
            lanes.follow();
        }
    }
    if (!lanes.stop_waiting(key, waiter)) {
        if (why != Resumed::hung_up) {
            why = Resumed::timed_out;
            logger("qorva")->warn("request refused: its lane kept every worker it may hold busy lane={} request={} "
                                  "waited_ms={}",
                                  key, connection.label,
                                  std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - waited_from)
                                      .count());
        }
        co_return std::nullopt;
    }
    Lanes::Pass pass = lanes.take(waiter);
    if (why == Resumed::hung_up) co_return std::nullopt;  // handed on at once
    why = Resumed::woken;
    co_return pass;
}

HttpResponse HttpServer::Impl::busy_answer(const Connection& connection) {
    const int retry_after = connection.lane_rule != nullptr ? connection.lane_rule->retry_after_seconds : 5;
    return error_response(ApiError(503, connection.lane_busy_code).with_retry_after(retry_after));
}

}  // namespace qorva
