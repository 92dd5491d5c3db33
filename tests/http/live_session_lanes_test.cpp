// The routes of the live exploration session work on that session's
// product although their path names none: each waits in the lane of that
// product's docs folder, told at the call from the live session held in
// memory, so a session whose product lies on a share that hangs holds its
// own lane only. Walked over the whole route table.
#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>

#include "app/routes.hpp"
#include "core/app_state.hpp"
#include "http/route_table.hpp"
#include "realtime/hub.hpp"
#include "services/exploration/live/state.hpp"

namespace qorva {
namespace {

// Every route under the live session's path (its start and its state, at
// the path itself, name their product or read none).
bool is_live_session_route(const RouteInfo& route) { return route.pattern.starts_with("/explore/session/"); }

TEST(LiveSessionLanes, TheLiveSessionsRoutesWaitInItsProductsDocsLaneChosenAtTheCall) {
    const RouteTable api = api_router();
    AppState state;
    state.hub = std::make_shared<RealtimeHub>();
    const auto service = exploration::make_exploration_service(state.hub);
    put_feature_state(state, service);
    const auto live_on = [&](std::optional<std::int64_t> session, std::optional<std::int64_t> product) {
        service->change_state([&](exploration::ExplorationServiceState& live) {
            live.view.session_id = session;
            live.view.product_id = product;
        });
    };
    const PathParams live_session{{"session_id", "5"}, {"asset_id", "1"}};
    const PathParams past_session{{"session_id", "4"}, {"asset_id", "1"}};
    int walked = 0;
    for (const auto& route : api.routes()) {
        if (!is_live_session_route(route)) continue;
        ++walked;
        SCOPED_TRACE(route.method + " " + route.pattern);
        ASSERT_NE(route.gate, nullptr) << "a live session's route outside every lane";
        EXPECT_EQ(route.gate->busy_code, "docs.folderBusy");
        const bool names_session = route.pattern.find("{session_id}") != std::string::npos;
        // Chosen at the call: the product of the session live now.
        live_on(5, 7);
        EXPECT_EQ(route.gate->key(state, live_session, ""), "product:7");
        live_on(5, 8);
        EXPECT_EQ(route.gate->key(state, live_session, ""), "product:8");
        if (names_session) {
            // Another session than the live one: not the live product's lane.
            EXPECT_EQ(route.gate->key(state, past_session, ""), "product:unplaced-docs");
        }
        // Nothing live: one lane of its kind, where the handler answers that.
        live_on(std::nullopt, std::nullopt);
        EXPECT_EQ(route.gate->key(state, live_session, ""), "product:unplaced-docs");
    }
    EXPECT_GE(walked, 13) << "the live session's routes are gone";
}

}  // namespace
}  // namespace qorva
