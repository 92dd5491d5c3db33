/*
 * Checks the hub that passes realtime events from the publish functions to subscribers. Some
 * events are also stored as snapshots under a key, where a later event replaces the earlier one,
 * while others reach current subscribers only. A receiver is polled with try_recv, which answers
 * with a value, empty, lagged or closed, so each test publishes first and then drains. Subscribing
 * must come before publishing for an event to be received.
 */
#include <gtest/gtest.h>

#include "realtime/hub.hpp"
#include "services/cloud/views/events.hpp"
#include "services/direct_write/run_view.hpp"
#include "services/exploration/live/views.hpp"

namespace qorva {
namespace {

using Kind = HubReceiver::Item::Kind;

// Builds the view only; publishing it is left to publish_publish_job_updated.
JobView publish_job(std::uint64_t id, const std::string& status) {
    JobView job;
    job.id = id;
    job.status = status;
    return job;
}

TEST(RealtimeHub, SnapshotKeysKeepOnlyTheLatestEventPerJob) {
    RealtimeHub hub;
    EXPECT_TRUE(hub.list_task_snapshots().empty());

    // Stored even though nobody is subscribed.
    publish_publish_job_updated(hub, publish_job(5, "running"));
    // Same job id as above, so this replaces the "running" snapshot.
    publish_publish_job_updated(hub, publish_job(5, "succeeded"));
    SubdomainView subdomain;
    subdomain.prefix = "demo";
    publish_subdomain_updated(hub, 3, subdomain);
    // nullopt does not delete the stored entry: it replaces "demo" with an event whose subdomain
    // is null.
    publish_subdomain_updated(hub, 3, std::nullopt);
    publish_custom_domain_updated(hub, -4, std::nullopt);

    auto snapshots = hub.list_snapshot_events();
    // Five events were published under three keys: job 5, the subdomain of product 3 and the
    // custom domain of product -4.
    ASSERT_EQ(snapshots.size(), 3u);
    std::map<std::string, std::string> by_type;
    // Indexed by type so that the checks don't depend on the order in which snapshots are listed.
    for (const auto& event : snapshots) by_type[event->value["type"]] = event->wire;
    EXPECT_EQ(by_type["subdomain.updated"], R"({"productId":3,"subdomain":null,"type":"subdomain.updated"})");
    EXPECT_EQ(by_type["custom-domain.updated"], R"({"binding":null,"productId":-4,"type":"custom-domain.updated"})");
    EXPECT_NE(by_type["publish-job.updated"].find(R"("status":"succeeded")"), std::string::npos);
}

TEST(RealtimeHub, BroadcastOnlyEventsAreNotStored) {
    RealtimeHub hub;
    // Subscribed before publishing; these events are not kept, so a later subscriber could not get
    // them.
    auto receiver = hub.subscribe();
    publish_exploration_toolbar_state(hub, ExplorationStateView{});
    publish_direct_write_updated(hub, DirectWriteRunView{});
    publish_exploration_batch_updated(hub, ExplorationBatchView{});
    publish_exploration_event(hub, std::nullopt, ExplorationEventView{});
    EXPECT_TRUE(hub.list_task_snapshots().empty());

    std::vector<std::string> types;
    // Stops at the first item that is not a value, which after four events is the empty queue.
    for (auto item = receiver.try_recv(); item.kind == Kind::value; item = receiver.try_recv()) {
        types.push_back((*item.value)->value["type"]);
    }
    EXPECT_EQ(types, (std::vector<std::string>{"exploration.toolbar-state", "direct-write.updated",
                                               "exploration.batch.updated", "exploration.event"}));
}

TEST(RealtimeHub, ExplorationEventWithoutSessionCarriesNull) {
    RealtimeHub hub;
    auto receiver = hub.subscribe();
    publish_exploration_event(hub, std::nullopt, ExplorationEventView{});
    auto item = receiver.try_recv();
    ASSERT_EQ(item.kind, Kind::value);
    // Refers into the event held by item, so item must stay alive while value is used.
    const Json& value = (*item.value)->value;
    ASSERT_TRUE(value.contains("sessionId"));
    EXPECT_TRUE(value["sessionId"].is_null());
}

TEST(RealtimeHub, SubscriberSeesOnlyLaterEventsAndLearnsWhatItMissed) {
    RealtimeHub hub;
    publish_publish_job_updated(hub, publish_job(1, "before"));
    auto receiver = hub.subscribe();
    // The event published before subscribing is not replayed; it is found through the snapshots
    // instead.
    EXPECT_EQ(receiver.try_recv().kind, Kind::empty);

    // Ids 101 to 165 make 65 events for a receiver that can fall 64 behind, so exactly one, id
    // 101, is lost.
    for (std::uint64_t i = 1; i <= 65; ++i) publish_publish_job_updated(hub, publish_job(100 + i, "s"));
    auto lag = receiver.try_recv();
    // The loss is reported once, before any further event, so a subscriber knows it must catch up.
    ASSERT_EQ(lag.kind, Kind::lagged);
    EXPECT_EQ(lag.missed, 1u);
    // Goes on with the oldest event still held: the second one published.
    auto next = receiver.try_recv();
    ASSERT_EQ(next.kind, Kind::value);
    EXPECT_EQ((*next.value)->value["job"]["id"], 102);
    std::size_t rest = 0;
    while (receiver.try_recv().kind == Kind::value) ++rest;
    // Of the 64 events held, 102 was read above, which leaves 103 to 165.
    EXPECT_EQ(rest, 63u);
}

TEST(RealtimeHub, ClosingTheHubEndsSubscriptions) {
    auto hub = realtime_hub_new();
    auto receiver = hub->subscribe();
    EXPECT_EQ(hub->subscriber_count(), 1u);
    // The receiver outlives the hub here: it must report closed, not empty, or a polling
    // subscriber would wait for ever.
    hub.reset();
    EXPECT_EQ(receiver.try_recv().kind, Kind::closed);
}

}  // namespace
}  // namespace qorva
