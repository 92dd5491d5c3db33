// While another program holds the database (a write of this process found
// it held), the writes that wait in no lane of their own wait in the
// database's: only a few of them hold a worker, so reads and health go on,
// and the rest are answered "database.busy". Walked over the whole route
// table, so a write route left out of that lane fails here.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "app/routes.hpp"
#include "core/app_state.hpp"
#include "db/write_gate.hpp"
#include "http/route_table.hpp"

namespace qorva {
namespace {

// The route's lane for a request of product 7 with an empty JSON body.
std::optional<std::string> lane_of(const RouteInfo& route, const AppState& state) {
    if (route.gate == nullptr) return std::nullopt;
    PathParams params;
    for (std::size_t open = route.pattern.find('{'); open != std::string::npos; open = route.pattern.find('{', open + 1)) {
        const auto close = route.pattern.find('}', open);
        params[route.pattern.substr(open + 1, close - open - 1)] = "7";
    }
    if (route.gate->body_key) return route.gate->body_key(state, params, "", "{}");
    return route.gate->key(state, params, "");
}

std::string busy_code_of(const WorkGate& gate, const std::string& lane) {
    return gate.busy_code_of ? std::string(gate.busy_code_of(lane)) : gate.busy_code;
}

TEST(DatabaseLane, WritesWithoutALaneOfTheirOwnWaitInTheDatabasesWhileItIsHeld) {
    const RouteTable api = api_router();
    const AppState state;
    struct Reset {
        ~Reset() { db::note_database_held_elsewhere(false); }
    } reset;
    std::size_t writes = 0;
    for (const auto& route : api.routes()) {
        if (route.method == "GET" || route.method == "HEAD" || route.method == "OPTIONS") continue;
        SCOPED_TRACE(route.method + " " + route.pattern);
        db::note_database_held_elsewhere(false);
        const auto free = lane_of(route, state);
        if (free) continue;  // a lane of its own
        ++writes;
        db::note_database_held_elsewhere(true);
        const auto held = lane_of(route, state);
        ASSERT_EQ(held, std::optional<std::string>("database")) << "a write holds a worker while the database is held";
        EXPECT_EQ(busy_code_of(*route.gate, *held), "database.busy");
    }
    EXPECT_GT(writes, 20u) << "the walk found hardly any writes";
}

}  // namespace
}  // namespace qorva
