#include "http/lanes.hpp"

#include <algorithm>
#include <chrono>

#include <nlohmann/json.hpp>

#include "core/error.hpp"
#include "core/log.hpp"
#include "http/server_impl.hpp"

namespace qorva {

asio::awaitable<std::optional<Lanes::Pass>> HttpServer::Impl::enter_lane(Connection& connection, Resumed& why) {
    const std::string& key = *connection.lane;
    const WorkGate* rule = connection.lane_rule;
    const std::size_t workers = rule == nullptr ? 0 : rule->workers_of ? rule->workers_of(key) : rule->workers;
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
    const auto wake = std::make_shared<Wakeup>();
    auto entry = lanes->enter(key, workers, rekey, [wake](const std::shared_ptr<Lanes::Waiter>&) { wake->wake(); });
    if (entry.pass) co_return std::move(entry.pass);
    if (entry.refused()) {
        // The calls that do not answer hold all the pool can spare, and
        // this request's own lane has not answered lately: it is told what
        // does not answer.
        why = Resumed::timed_out;
        std::string named;
        for (const auto& lane : entry.not_answering) named += (named.empty() ? "" : ",") + lane;
        if (!entry.not_answering.empty()) {
            connection.lane_not_answering = entry.not_answering.front();
            if (options.lane_busy_code) connection.lane_busy_code = options.lane_busy_code(entry.not_answering.front());
        }
        refusal_warnings.warn("request refused: the calls that do not answer hold every worker they may",
                              fmt::format("request refused: the calls that do not answer hold every worker they may "
                                          "lane={} request={} not_answering=[{}]",
                                          key, connection.label, named));
        co_return std::nullopt;
    }
    const auto waiter = entry.waiter;
    const auto waited_from = Clock::now();
    const Clock::duration wait =
        rule != nullptr && rule->wait ? Clock::duration(*rule->wait) : Clock::duration(options.timeouts.gate);
    // The wait is over once the line has stood still for `wait`: a place
    // freed meanwhile counts it again from then (Lanes::deadline).
    // The lanes' keys may move while nobody enters (a link swapped, a share
    // mounted): a waiter looks now and then (Lanes::kFollowLook), so one kept
    // behind requests that went elsewhere is let in.
    for (;;) {
        const auto deadline = lanes->deadline(waiter, wait);
        const auto now = Clock::now();
        if (now >= deadline) {
            why = Resumed::timed_out;
            break;
        }
        // Told before the co_await, never in its operand (see await_turn).
        // So does one waiting for its lane's try while another lane's try
        // runs: time alone ends that try (Lanes::follow).
        const bool looks = options.lane_epoch || lanes->counts_quiet();
        const Clock::time_point until = looks ? std::min(deadline, now + Lanes::kFollowLook) : deadline;
        why = co_await park(connection, wake, until);
        if (why != Resumed::timed_out) break;
        if (looks) lanes->follow();
    }
    if (!lanes->stop_waiting(waiter)) {
        if (why != Resumed::hung_up) {
            why = Resumed::timed_out;
            connection.lane_not_answering = key;
            refusal_warnings.warn(
                "request refused: its lane stood still for its whole wait",
                fmt::format("request refused: its lane stood still for its whole wait lane={} request={} waited_ms={}",
                            key, connection.label,
                            std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - waited_from).count()));
        }
        co_return std::nullopt;
    }
    Lanes::Pass pass = lanes->take(waiter);
    if (why == Resumed::hung_up) co_return std::nullopt;  // handed on at once
    why = Resumed::woken;
    co_return pass;
}

HttpResponse HttpServer::Impl::busy_answer(const Connection& connection) const {
    const int retry_after = connection.lane_rule != nullptr ? connection.lane_rule->retry_after_seconds : 5;
    const ApiError error = ApiError(503, connection.lane_busy_code).with_retry_after(retry_after);
    const std::string place = options.lane_place && !connection.lane_not_answering.empty()
                                  ? options.lane_place(connection.lane_not_answering)
                                  : std::string();
    if (place.empty()) return error_response(error);
    // The code says what kind of thing does not answer; the place says
    // which, so a page can name it rather than the folder it asked for.
    auto body = nlohmann::ordered_json::parse(error.body());
    body["notAnswering"] = place;
    HttpResponse response =
        HttpResponse::json_text(503, body.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace));
    response.set_header("retry-after", std::to_string(retry_after));
    return response;
}

}  // namespace qorva
