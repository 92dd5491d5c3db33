#include "http/lanes.hpp"

#include <algorithm>
#include <chrono>

#include "core/error.hpp"
#include "core/log.hpp"
#include "http/server_impl.hpp"

namespace qorva {

namespace server_detail {

std::shared_ptr<Lanes::Waiter> Lanes::enter(const std::string& key, std::size_t workers) {
    std::lock_guard lock(mutex_);
    auto [found, made] = lanes_.try_emplace(key);
    Lane& lane = found->second;
    if (made) lane.bound = workers == 0 ? default_workers_ : workers;
    if (lane.holders < lane.bound) {
        ++lane.holders;
        return nullptr;
    }
    auto waiter = std::make_shared<Waiter>();
    lane.waiting.push_back(waiter);
    return waiter;
}

bool Lanes::stop_waiting(const std::string& key, const std::shared_ptr<Waiter>& waiter) {
    std::lock_guard lock(mutex_);
    if (waiter->granted) return true;
    const auto lane = lanes_.find(key);
    if (lane != lanes_.end()) std::erase(lane->second.waiting, waiter);
    return false;
}

std::pair<std::size_t, std::size_t> Lanes::count(const std::string& key) const {
    std::lock_guard lock(mutex_);
    const auto lane = lanes_.find(key);
    if (lane == lanes_.end()) return {0, 0};
    return {lane->second.holders, lane->second.waiting.size()};
}

void Lanes::leave(const std::string& key) {
    std::shared_ptr<Waiter> next;
    {
        std::lock_guard lock(mutex_);
        const auto lane = lanes_.find(key);
        if (lane == lanes_.end()) return;
        if (lane->second.waiting.empty()) {
            if (--lane->second.holders == 0) lanes_.erase(lane);
            return;
        }
        // The worker goes on to the oldest waiter: the holders stay as many.
        next = std::move(lane->second.waiting.front());
        lane->second.waiting.pop_front();
        next->granted = true;
    }
    next->wake->wake();
}

}  // namespace server_detail

asio::awaitable<std::optional<Lanes::Pass>> HttpServer::Impl::enter_lane(Connection& connection, Resumed& why) {
    const std::string& key = *connection.lane;
    const WorkGate* rule = connection.lane_rule;
    const auto waiter = lanes.enter(key, rule != nullptr ? rule->workers : 0);
    if (!waiter) co_return Lanes::Pass(&lanes, key);
    const auto waited_from = Clock::now();
    const Clock::duration wait =
        rule != nullptr && rule->wait ? Clock::duration(*rule->wait) : Clock::duration(options.timeouts.gate);
    why = co_await park(connection, waiter->wake, waited_from + wait);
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
    Lanes::Pass pass(&lanes, key);
    if (why == Resumed::hung_up) co_return std::nullopt;  // handed on at once
    why = Resumed::woken;
    co_return pass;
}

HttpResponse HttpServer::Impl::busy_answer(const Connection& connection) {
    const int retry_after = connection.lane_rule != nullptr ? connection.lane_rule->retry_after_seconds : 5;
    return error_response(ApiError(503, connection.lane_busy_code).with_retry_after(retry_after));
}

}  // namespace qorva
