#include "api/http/lanes.hpp"

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "db/write_gate.hpp"

namespace qorva {

std::shared_ptr<const WorkGate> platform_gate() {
    static const auto gate = std::make_shared<const WorkGate>(WorkGate{
        .key = [](const AppState&, const PathParams&, std::string_view) -> std::optional<std::string> {
            return "platform";
        },
        .busy_code = "platform.busy",
    });
    return gate;
}

std::shared_ptr<const WorkGate> database_write_gate() {
    static const auto gate = std::make_shared<const WorkGate>(WorkGate{
        .key = [](const AppState&, const PathParams&,
                  std::string_view) -> std::optional<std::string> {
            if (db::database_held_elsewhere()) return "database";
            return std::nullopt;
        },
        .busy_code = "database.busy",
        // Its workers' writes wait for the other program already, each up to
        // one busy time-out in all: a write that queued behind them would
        // wait for its turn here and then that long again. Past a short
        // wait (long enough for writes that go through once the file is
        // free) it is refused at once, as a database browser may hold the
        // file for minutes.
        .wait = std::chrono::milliseconds(250),
        .retry_after_seconds = 2,
    });
    return gate;
}

}  // namespace qorva
