#include "http/lanes.hpp"

#include <chrono>

#include "core/error.hpp"
#include "core/log.hpp"
#include "http/server_impl.hpp"

namespace qorva {

// Holds the connection's place (its gate) once a worker of that place is
// free; nothing once the wait is over, `why` says how.
asio::awaitable<std::optional<Lanes::Pass>> HttpServer::Impl::enter_lane(Connection& connection, Resumed& why) {
    const std::string& key = *connection.gate;
    const auto waiter = gates.enter(key);
    if (!waiter) co_return Lanes::Pass(&gates, key);
    const auto waited_from = Clock::now();
    why = co_await park(connection, waiter->wake, waited_from + options.timeouts.gate);
    if (!gates.stop_waiting(key, waiter)) {
        if (why != Resumed::hung_up) {
            why = Resumed::timed_out;
            logger("qorva")->warn("request refused: its place kept every worker it may hold busy gate={} request={} "
                                  "waited_ms={}",
                                  key, connection.label,
                                  std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - waited_from)
                                      .count());
        }
        co_return std::nullopt;
    }
    Lanes::Pass pass(&gates, key);
    if (why == Resumed::hung_up) co_return std::nullopt;  // handed on at once
    why = Resumed::woken;
    co_return pass;
}

// 503 with the gate's code, once its place stayed busy.
HttpResponse HttpServer::Impl::busy_answer(std::string_view code) {
    return error_response(ApiError(503, code).with_retry_after(kRetryAfterSeconds));
}

}  // namespace qorva
