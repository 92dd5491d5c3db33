// The batch registry: counters, pause by the user, item results, completion,
// the active batch, the localised JSON form and the compact text form.
#include "services/exploration/batch/registry.hpp"

#include <gtest/gtest.h>

#include "realtime/hub.hpp"
#include "tests/services/exploration/batch/batch_test_support.hpp"

namespace qorva::exploration {
namespace {

using testing_batch::drain_batch_events;
using testing_batch::make_batch;

// Each test gets a fresh registry and hub. The registry functions are called directly, and what
// they publish is read back from the subscription made in SetUp.
class BatchRegistryTest : public ::testing::Test {
protected:
    void SetUp() override { events = hub.subscribe(); }
    // Writes straight into the map, past the registry functions, so seeding a batch publishes no
    // event. A batch already stored under the same id is overwritten, which lets the loops below
    // reuse "b".
    void put(const ExplorationBatchView& batch) {
        registry.batches.with([&](auto& batches) { batches[batch.id] = batch; });
    }
    // Returns a copy, so a later change needs a new call to be seen. The lookup result is
    // dereferenced unchecked: the id must have been put first.
    ExplorationBatchView get(const std::string& id) { return *lookup_exploration_batch(registry, id); }

    ExplorationBatchRegistry registry;
    RealtimeHub hub;
    // Declared after the hub, so it is destroyed before the hub it subscribed to.
    HubReceiver events;
};

TEST(BatchRecount, CountsEachStatusWhereItBelongs) {
    // Ten items: skipped, cancelled and interrupted all count as skipped (3), so completed is 1 +
    // 1 + 3 = 5. Statuses match by exact case: "Succeeded" and "weird", like the three open
    // statuses, add to the total only.
    auto batch = make_batch("b", {"pending", "running", "blocked", "succeeded", "failed", "skipped", "cancelled",
                                  "interrupted", "Succeeded", "weird"});
    recount_exploration_batch(batch);
    EXPECT_EQ(batch.total, 10u);
    EXPECT_EQ(batch.succeeded, 1u);
    EXPECT_EQ(batch.failed, 1u);
    EXPECT_EQ(batch.skipped, 3u);
    EXPECT_EQ(batch.completed, 5u);

    // Leftover counters on a batch without items must be reset, not added to.
    ExplorationBatchView empty;
    empty.total = 4;
    empty.completed = 2;
    recount_exploration_batch(empty);
    EXPECT_EQ(empty.total + empty.completed + empty.succeeded + empty.failed + empty.skipped, 0u);
}

TEST_F(BatchRegistryTest, CompletionChoosesStatusAndText) {
    struct Case {
        std::vector<std::string> items;
        std::string status;
        std::optional<std::string> error;
    };
    // One success among the failures selects the partial text with the failed count, here 3. With
    // no success, two failures and a cancelled item already give the text for a total failure.
    // Without any failure, even with no items at all, the batch succeeds and has no error.
    const std::vector<Case> cases = {
        {{"skipped", "skipped"}, "succeeded", std::nullopt},
        {{"failed", "failed", "failed", "succeeded"}, "failed", "部分功能探索失败（3 个）"},
        {{"failed", "failed", "cancelled"}, "failed", "所有功能探索失败"},
        {{}, "succeeded", std::nullopt},
    };
    for (const auto& c : cases) {
        auto batch = make_batch("b", c.items);
        // These four fields are filled beforehand so that completion has to replace or clear each
        // of them; the old error must go even when the batch succeeds.
        batch.status = "running";
        batch.pause_reason = "user";
        batch.current_item_id = "b-1";
        batch.error = "old";
        put(batch);
        registry.active_batch_id.with([](auto& active) { active = "b"; });

        complete_exploration_batch(registry, hub, "b");
        const auto done = get("b");
        EXPECT_EQ(done.status, c.status);
        EXPECT_EQ(done.error, c.error);
        EXPECT_FALSE(done.current_item_id);
        EXPECT_FALSE(done.pause_reason);
        // All items in the table have ended, so completed equals the item count, which is 0 for
        // the empty list.
        EXPECT_EQ(done.completed, c.items.size());
        EXPECT_FALSE(registry.active_batch_id.with([](auto& active) { return active; }));
        // Draining also empties the receiver, so the next case counts its own single event.
        EXPECT_EQ(drain_batch_events(events).size(), 1u);
    }
}

TEST_F(BatchRegistryTest, CancelledBatchIsFinalForPauseAndCompletion) {
    auto batch = make_batch("b", {"failed", "pending"});
    batch.status = "cancelled";
    // A marker that no real timestamp equals: if it is still there afterwards, none of the refused
    // calls stamped the batch.
    batch.updated_at = "then";
    put(batch);
    registry.active_batch_id.with([](auto& active) { active = "b"; });

    mark_batch_paused_by_user(registry, hub, "b");
    complete_exploration_batch(registry, hub, "b");
    // The callback asks for the change by returning true, yet the result is false because a
    // cancelled batch refuses it.
    EXPECT_FALSE(change_exploration_batch(registry, hub, "b", [](auto& b) {
        b.status = "running";
        return true;
    }));

    EXPECT_EQ(get("b").status, "cancelled");
    EXPECT_EQ(get("b").updated_at, "then");
    // A refused completion must not release the active batch either.
    EXPECT_EQ(registry.active_batch_id.with([](auto& active) { return active; }), "b");
    EXPECT_TRUE(drain_batch_events(events).empty());

    // An item result after the cancel is still recorded.
    record_batch_item_result(registry, hub, "b", "b-2", "succeeded", std::nullopt, std::nullopt, std::nullopt);
    // The counters are taken anew from the items, so b-2 going from pending to succeeded shows up
    // although the batch status stays fixed.
    EXPECT_EQ(get("b").succeeded, 1u);
    EXPECT_EQ(get("b").status, "cancelled");
}

TEST_F(BatchRegistryTest, PauseByUserKeepsCurrentItemOnlyWithALiveSession) {
    struct Case {
        std::string item_status;
        std::optional<std::int64_t> session;
        bool keeps;
    };
    // Both conditions are needed: a session id, and an item that is running or blocked. Session 7
    // alone does not keep a pending or succeeded item current.
    for (const auto& c : std::vector<Case>{{"running", 7, true},
                                           {"blocked", 7, true},
                                           {"running", std::nullopt, false},
                                           {"pending", 7, false},
                                           {"succeeded", 7, false}}) {
        auto batch = make_batch("b", {c.item_status});
        batch.status = "running";
        batch.items[0].session_id = c.session;
        batch.current_item_id = "b-1";
        put(batch);
        mark_batch_paused_by_user(registry, hub, "b");
        const auto paused = get("b");
        EXPECT_EQ(paused.status, "paused");
        EXPECT_EQ(paused.pause_reason, "user");
        EXPECT_EQ(paused.current_item_id.has_value(), c.keeps) << c.item_status;
        // The pause changes the batch only; the item keeps its status, so a resume can still tell
        // where it stood.
        EXPECT_EQ(paused.items[0].status, c.item_status);
    }
    // A current item id naming no item is cleared too.
    auto batch = make_batch("b", {"running"});
    batch.current_item_id = "b-9";
    put(batch);
    mark_batch_paused_by_user(registry, hub, "b");
    EXPECT_FALSE(get("b").current_item_id);
}

TEST_F(BatchRegistryTest, ItemResultReplacesFieldsAndKeepsEarlierSession) {
    auto batch = make_batch("b", {"running", "pending"});
    batch.items[0].session_id = 11;
    batch.items[0].failure_type = "old";
    batch.items[0].started_at = "start";
    batch.updated_at = "then";
    put(batch);

    // Without a session id in the result, the earlier 11 stays.
    record_batch_item_result(registry, hub, "b", "b-1", "failed", "x.code", "boom", std::nullopt);
    auto item = get("b").items[0];
    EXPECT_EQ(item.status, "failed");
    EXPECT_EQ(item.failure_type, "x.code");
    EXPECT_EQ(item.message, "boom");
    EXPECT_EQ(item.session_id, 11);
    EXPECT_EQ(item.started_at, "start");
    EXPECT_TRUE(item.finished_at);
    EXPECT_EQ(get("b").failed, 1u);
    EXPECT_EQ(drain_batch_events(events).size(), 1u);

    // A given session id replaces the old one, whereas an absent failure type or message clears
    // what the previous result left.
    record_batch_item_result(registry, hub, "b", "b-1", "succeeded", std::nullopt, std::nullopt, 12);
    item = get("b").items[0];
    EXPECT_EQ(item.session_id, 12);
    EXPECT_FALSE(item.failure_type);
    EXPECT_FALSE(item.message);

    // Unknown item or batch: nothing changes, nothing is published.
    drain_batch_events(events);
    const auto before = get("b").updated_at;
    record_batch_item_result(registry, hub, "b", "b-9", "failed", std::nullopt, std::nullopt, std::nullopt);
    record_batch_item_result(registry, hub, "nope", "b-1", "failed", std::nullopt, std::nullopt, std::nullopt);
    EXPECT_EQ(get("b").updated_at, before);
    EXPECT_TRUE(drain_batch_events(events).empty());
}

TEST_F(BatchRegistryTest, ActiveBatchOnlyWhileQueuedRunningOrPaused) {
    EXPECT_FALSE(get_active_exploration_batch(registry));
    // The id stays recorded through the whole loop, so the answer depends on the batch status
    // alone. The lookup of the unknown batch must not clear it, or the "queued" case would fail.
    registry.active_batch_id.with([](auto& active) { active = "b"; });
    EXPECT_FALSE(get_active_exploration_batch(registry));  // id recorded, batch unknown
    for (const auto& [status, active] : std::vector<std::pair<std::string, bool>>{
             {"queued", true}, {"running", true}, {"paused", true},
             {"succeeded", false}, {"failed", false}, {"cancelled", false}}) {
        auto batch = make_batch("b", {"pending"});
        batch.status = status;
        put(batch);
        EXPECT_EQ(get_active_exploration_batch(registry).has_value(), active) << status;
    }
}

TEST_F(BatchRegistryTest, PublishedBatchCarriesLocalisedCompanionsAndNulls) {
    auto batch = make_batch("b", {"failed", "skipped"});
    // A known text, which gets a companion when published, in contrast to the unknown one below.
    batch.items[0].message = "批量探索已取消";
    batch.items[1].message = "something unknown";
    batch.items[1].message_i18n = LocalizedMessage{};  // stale companion: must not leave the server
    batch.status = "running";
    put(batch);
    // Completion serves here to publish the batch. One failed and one skipped item without a
    // success lead to the error code for a total failure.
    complete_exploration_batch(registry, hub, "b");

    const auto published = drain_batch_events(events);
    // Stops the test here, since the next line indexes the first event.
    ASSERT_EQ(published.size(), 1u);
    const Json& json = published[0];
    EXPECT_TRUE(json["error"].is_string());
    EXPECT_EQ(json["errorI18n"]["code"], "server.exploration.batchAllFailed");
    // An unset field is sent as an explicit null, while its companion is left out altogether.
    EXPECT_TRUE(json["pauseReason"].is_null());
    EXPECT_FALSE(json.contains("pauseReasonI18n"));
    EXPECT_TRUE(json["rootNodeId"].is_null());
    EXPECT_TRUE(json["items"][0].contains("messageI18n"));
    EXPECT_FALSE(json["items"][1].contains("messageI18n"));
    EXPECT_TRUE(json["items"][1]["sessionId"].is_null());
    // The registry itself keeps no companion.
    EXPECT_FALSE(get("b").error_i18n);
}

TEST(CompactBatchText, FoldsWhiteSpaceAndCutsAt200Characters) {
    const std::string two_hundred(200, 'a');
    std::string chinese;
    // Each of these characters takes 3 bytes in UTF-8, so the text has 603 bytes. The expected 600
    // bytes are 200 whole characters, which shows that the limit counts characters and never
    // splits one.
    for (int i = 0; i < 201; ++i) chinese += "字";
    struct Case {
        std::string in;
        std::string out;
    };
    // Exactly 200 characters pass unchanged; the 201st is replaced by an ellipsis, which comes on
    // top of the 200 kept. Text of white space only becomes empty.
    const std::vector<Case> cases = {
        {"  one \t\n\r  two  ", "one two"},
        {"a\u3000b", "a b"},  // ideographic space counts as white space
        {two_hundred, two_hundred},
        {two_hundred + "b", two_hundred + "…"},
        {chinese, chinese.substr(0, 600) + "…"},
        {" \n\t ", ""},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(compact_batch_text(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace qorva::exploration
