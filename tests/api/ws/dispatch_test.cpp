#include <gtest/gtest.h>

#include <boost/pfr.hpp>

#include <condition_variable>
#include <atomic>
#include <future>
#include <map>
#include <mutex>
#include <thread>

#include "api/ws/dispatch.hpp"
#include "app/ws_commands.hpp"
#include "core/error.hpp"
#include "core/task_executor.hpp"
#include "realtime/wire_text.hpp"
#include "services/chapters/batch/batch.hpp"
#include "services/docs_export/jobs.hpp"
#include "services/exploration/live/state.hpp"
#include "support/test_support.hpp"

namespace qorva::ws {
namespace {

// Runs each command task at once, on the caller's thread.
TaskSpawner inline_spawner() {
    return [](std::function<void()> task) {
        task();
        // The task has already ended here, so a test that uses this spawner can drain the queue
        // right after dispatching, without waiting.
        return SpawnOutcome::started;
    };
}

// Runs each command task on a pool, as the connection does.
TaskSpawner pool_spawner(TaskExecutor& pool) {
    return [&pool](std::function<void()> task) {
        // A post that the pool turns down is reported as stopping, so the dispatcher answers the
        // command with a failure instead of leaving it silent.
        return pool.post(std::move(task)) ? SpawnOutcome::started : SpawnOutcome::stopping;
    };
}

// Takes what is queued now and does not wait for more: a pop without text ends the loop, whether
// the queue is merely empty or finished. With a pool spawner one call may therefore see only part
// of the replies.
std::vector<std::string> drain(ReplyQueue& queue) {
    std::vector<std::string> out;
    for (auto next = queue.pop(); next.text; next = queue.pop()) out.push_back(*next.text);
    return out;
}

// Keeps the queue's order, so a test can check the sequence of replies by index.
std::vector<Json> drain_json(ReplyQueue& queue) {
    std::vector<Json> out;
    for (const auto& text : drain(queue)) out.push_back(Json::parse(text));
    return out;
}

// An outline with one document, as every finished job has.
outline::OutlineView outline_with_document(std::int64_t id) {
    outline::OutlineView view;
    // A default view has no document. OutlineJobWithoutADocumentIsAnInternalFailure returns such a
    // view on purpose.
    view.document = OutlineDocumentView{};
    view.document->id = id;
    return view;
}

// Picks its ending from the command and a flag: a scoped command ends in a not-found error,
// throw_plain ends in an ordinary exception, and otherwise the outline has document 9.
class FakeOutline {
public:
    std::optional<std::int64_t> scope_seen;
    bool throw_plain = false;
    outline::OutlineView run(const AppState&, const OutlineGenerate& command, const OutlineProgressSink& progress,
                             const OutlineAbandoned&) {
        // Comes before the progress calls, so a scoped command yields no outline.event. The scope
        // is stored before the throw, which lets the test check that it reached the feature.
        if (command.scope_node_id) {
            scope_seen = command.scope_node_id;
            throw not_found("outline.nodeNotFound");
        }
        // The first step carries no localized message and the second one does, so the test can see
        // textI18n left out of one event and present in the other.
        progress(OutlineProgress{"scan", "step 1", std::nullopt});
        progress(OutlineProgress{"draft", "step 2", localized_message_new("outline.drafting")});
        // Thrown after both progress calls, so the failure ends a stream that has already begun.
        if (throw_plain) throw std::runtime_error("boom");
        return outline_with_document(9);
    }
};

// Stands in for the chapter batch feature with a real broadcast channel, so the dispatcher's
// following of a batch runs against true subscription and lag behaviour.
class FakeChapterBatches {
public:
    // Has the registry's own capacity. ChapterBatchFollowerCatchesUpAfterLostUpdates sends 71
    // updates before the first is read and counts on that being more than the channel keeps.
    BroadcastChannel<ChapterBatchView> updates{chapters::ChapterBatchRegistry::kUpdateCapacity};
    std::function<void()> after_start;  // publishes progress while the task runs
    // What a lookup by id returns, whatever the id. A follower that has lost updates learns the
    // batch's present state from here.
    std::optional<ChapterBatchView> current;

    ChapterBatchView start(const AppState&, const ChapterBatchStart&) {
        ChapterBatchView view = batch("b1", "queued");
        // Sent before start returns, so only a subscription made before the start call receives
        // this queued update.
        updates.send(view);
        if (after_start) after_start();
        return view;
    }

    static ChapterBatchView batch(std::string id, std::string status) {
        ChapterBatchView view;
        view.id = std::move(id);
        view.status = std::move(status);
        return view;
    }
};

class FakeExplorationBatches {
public:
    // Keeps the last mode the dispatcher passed on, which shows the default it fills in when the
    // command names none.
    std::string mode_seen;
    // Empty stands for no running batch; the replay test sets it to get an
    // exploration.batch.updated reply.
    std::optional<ExplorationBatchView> active;
    ExplorationBatchView resume(const std::string& id, const std::string& mode) {
        mode_seen = mode;
        ExplorationBatchView view;
        view.id = id;
        view.status = "running";
        return view;
    }
};

class FakeExploration {
public:
    ExplorationStateView snapshot() {
        ExplorationStateView view;
        view.status = "exploring";
        view.session_id = 42;
        return view;
    }
    ExplorationEventsPage events() {
        ExplorationEventsPage page;
        for (std::int64_t seq : {1, 2, 3}) {
            ExplorationEventView event;
            event.sequence = seq;
            page.events.push_back(event);
        }
        // Equals the sequence of the last event, 3, and not one past it. An idle server likewise
        // reports 0 with an empty list.
        page.next_sequence = 3;
        page.session_id = 42;
        return page;
    }
};

class FakeDirectWrites {
public:
    std::optional<DirectWriteRunView> running;
    DirectWriteRunView cancel(const std::string& id) {
        DirectWriteRunView view;
        // Echoes the id it was given and sets both the status and the request flag, so the test
        // can check that each reaches the reply's task object.
        view.id = id;
        view.status = "cancelled";
        view.cancel_requested = true;
        return view;
    }
};

// The commands call the stand-ins in place of the features.
void bind(FeatureCalls& calls, const std::shared_ptr<FakeOutline>& fake) {
    calls.run_outline = [fake](const AppState& state, const OutlineGenerate& command,
                               const OutlineProgressSink& progress, const OutlineAbandoned& abandoned) {
        return fake->run(state, command, progress, abandoned);
    };
}

void bind(FeatureCalls& calls, const std::shared_ptr<FakeChapterBatches>& fake) {
    // Subscribes to the same channel that start() sends on. The tests also read its receiver count
    // to see whether a follower has let go of its subscription.
    calls.subscribe_chapter_batches = [fake](const AppState&) { return fake->updates.subscribe(); };
    calls.start_chapter_batch = [fake](const AppState& state, const ChapterBatchStart& command) {
        return fake->start(state, command);
    };
    // The batch is over when it is returned, which is the case where the dispatcher answers once
    // and follows nothing.
    calls.fill_missing_chapters = [](const AppState&, const ChapterBatchFillMissing&) {
        return FakeChapterBatches::batch("b-empty", "succeeded");
    };
    // The return type has to be written out: a body that only throws would be deduced as void, and
    // the lambda would not fit a call that returns a view.
    calls.cancel_chapter_batch = [](const AppState&, const std::string&) -> ChapterBatchView {
        throw not_found("chapterBatch.notFound");
    };
    calls.find_chapter_batch = [fake](const AppState&, const std::string&) { return fake->current; };
}

void bind(FeatureCalls& calls, const std::shared_ptr<FakeExplorationBatches>& fake) {
    calls.active_exploration_batch = [fake](const AppState&) { return fake->active; };
    // A conflict is an ApiError with a code of its own, and that code is expected unchanged in the
    // failure reply.
    calls.start_exploration_batch = [](const AppState&, const ExplorationBatchStart&) -> ExplorationBatchView {
        throw conflict("exploration.batchBusy");
    };
    calls.pause_exploration_batch = [](const AppState&, const std::string&) -> ExplorationBatchView {
        throw conflict("exploration.batchNotActive");
    };
    calls.resume_exploration_batch = [fake](const AppState&, const std::string& id, const std::string& mode,
                                            const std::optional<std::string>&) { return fake->resume(id, mode); };
    calls.cancel_exploration_batch = [](const AppState&, const std::string&) -> ExplorationBatchView {
        // Not an ApiError, so the client is to see internal.error and not this text.
        throw std::runtime_error("lock lost");
    };
}

void bind(FeatureCalls& calls, const std::shared_ptr<FakeExploration>& fake) {
    calls.exploration_state = [fake](const AppState&) { return fake->snapshot(); };
    calls.exploration_events = [fake](const AppState&) { return fake->events(); };
}

void bind(FeatureCalls& calls, const std::shared_ptr<FakeDirectWrites>& fake) {
    // This call returns nothing and gets the reply sender as well, unlike the chapter and
    // exploration starts, which return a view for the dispatcher to send.
    calls.start_direct_write = [](const AppState&, const ReplySender&, const DirectWriteStart&) {
        throw std::runtime_error("unexpected");
    };
    calls.cancel_direct_write = [fake](const AppState&, const std::string& id) { return fake->cancel(id); };
    calls.current_direct_write = [fake](const AppState&) { return fake->running; };
}

class DispatchTest : public ::testing::Test {
protected:
    AppState state;
    std::shared_ptr<ReplyQueue> queue = std::make_shared<ReplyQueue>();
    // Built from queue, so it must stay declared after it: members are initialised in the order of
    // their declaration.
    ReplySender replies{queue};
    // The server's own list of commands until a test binds a stand-in.
    std::shared_ptr<FeatureCalls> features = std::make_shared<FeatureCalls>(*ws_commands());

    // The hub is made first because the exploration service takes it. No other feature service is
    // put into the state, and CommandsWithoutTheirServiceAnswerTheirFamilyFailureOnce depends on
    // that.
    void SetUp() override {
        state.hub = realtime_hub_new();
        put_feature_state(state, exploration::make_exploration_service(state.hub));
    }
    CommandContext context() const { return CommandContext{state, features, replies}; }
    template <class Fake>
    void use(const std::shared_ptr<Fake>& fake) {
        bind(*features, fake);
    }
    // Returns after the command's task has run, so the replies are complete and in the queue.
    void dispatch(std::string_view text) { ws_dispatch_message(context(), text, inline_spawner()); }
    // Returns possibly before the task has begun. The pool must outlive the tasks, and the test
    // has to poll for the replies.
    void dispatch_with(TaskExecutor& pool, std::string_view text) {
        ws_dispatch_message(context(), text, pool_spawner(pool));
    }
};

// Builds the expected text with the same to_wire_text and message_from_code that the code base
// offers, so a test names only the family, the request id and the error code and compares the
// whole reply.
std::string failure(const std::string& type, const std::string& request, const std::string& code) {
    return to_wire_text(Json{{"type", type},
                             {"requestId", request},
                             {"error", Json{{"code", code}, {"message", message_from_code(code)}}}});
}

TEST_F(DispatchTest, MalformedMessagesGetTheOneErrorAndPingIsAnswered) {
    // Three different kinds of bad input: text that is not JSON, an object with an unknown type,
    // and valid JSON that is an array and no object. Each must give the same single reply, which
    // has no request id.
    for (const char* text : {"{", R"({"type":"nope"})", R"(["ping",1])"}) {
        dispatch(text);
        EXPECT_EQ(drain(*queue), std::vector<std::string>{
                                     R"({"error":{"code":"ws.invalidMessage","message":"WebSocket 消息格式无效"},"type":"error"})"})
            << text;
    }
    // The extra payload field must not turn a valid ping into an invalid message.
    dispatch(R"({"type":"ping","payload":"x"})");
    EXPECT_EQ(drain(*queue), std::vector<std::string>{R"({"type":"pong"})"});
}

TEST_F(DispatchTest, CommandsWithoutTheirServiceAnswerTheirFamilyFailureOnce) {
    struct Case {
        std::string command;
        std::vector<std::string> replies;
    };
    const std::vector<Case> cases = {
        // A missing service is a wiring fault, still answered once.
        {R"({"type":"direct-write.cancel","requestId":"c1","taskId":"nope"})",
         {failure("direct-write.failed", "c1", "internal.error")}},
        {R"({"type":"direct-write.start","requestId":"d1","productId":1,"documentId":2})",
         {failure("direct-write.failed", "d1", "internal.error")}},
        {R"({"type":"chapter.batch.cancel","requestId":"k1","batchId":"b"})",
         {failure("chapter.batch.failed", "k1", "internal.error")}},
        {R"({"type":"chapter.batch.start","requestId":"k2","productId":1,"documentId":9,"rootNodeId":3})",
         {failure("chapter.batch.failed", "k2", "internal.error")}},
        {R"({"type":"chapter.batch.fill-missing","requestId":"k3","productId":1,"documentId":9})",
         {failure("chapter.batch.failed", "k3", "internal.error")}},
        {R"({"type":"exploration.batch.start","requestId":"e1","productId":1,"documentId":2})",
         {failure("exploration.batch.failed", "e1", "internal.error")}},
        {R"({"type":"exploration.batch.pause","requestId":"p1","batchId":"nope"})",
         {failure("exploration.batch.failed", "p1", "internal.error")}},
        {R"({"type":"exploration.batch.resume","requestId":"e2","batchId":"nope"})",
         {failure("exploration.batch.failed", "e2", "internal.error")}},
        {R"({"type":"exploration.batch.resume","requestId":"e3","batchId":"nope","mode":"again"})",
         {failure("exploration.batch.failed", "e3", "internal.error")}},
        {R"({"type":"exploration.batch.cancel","requestId":"e4","batchId":"nope"})",
         {failure("exploration.batch.failed", "e4", "internal.error")}},
    };
    for (const auto& c : cases) {
        dispatch(c.command);
        EXPECT_EQ(drain(*queue), c.replies) << c.command;
    }
}

TEST_F(DispatchTest, OutlineJobStreamsProgressThenOneResult) {
    auto outline = std::make_shared<FakeOutline>();
    use(outline);

    dispatch(R"({"type":"outline.generate","requestId":"r1","productId":7})");
    auto replies_seen = drain_json(*queue);
    ASSERT_EQ(replies_seen.size(), 4u);
    EXPECT_EQ(replies_seen[0]["type"], "outline.started");
    EXPECT_EQ(replies_seen[1]["type"], "outline.event");
    EXPECT_EQ(replies_seen[1]["event"]["text"], "step 1");
    EXPECT_FALSE(replies_seen[1]["event"].contains("textI18n"));
    EXPECT_EQ(replies_seen[2]["event"]["textI18n"]["code"], "outline.drafting");
    EXPECT_EQ(replies_seen[3]["type"], "outline.completed");
    EXPECT_EQ(replies_seen[3]["outline"]["document"]["id"], 9);
    for (const auto& reply : replies_seen) {
        EXPECT_EQ(reply["requestId"], "r1");
        EXPECT_EQ(reply["productId"], 7);
    }

    // The ordinary exception gives outline.internal with a prefixed message, whereas the ApiError
    // of the scoped command below keeps its own code.
    outline->throw_plain = true;
    dispatch(R"({"type":"outline.generate","requestId":"r2","productId":7})");
    auto failed = drain_json(*queue).back();
    EXPECT_EQ(failed["type"], "outline.failed");
    EXPECT_EQ(failed["error"]["code"], "outline.internal");
    // With a start position of 0, rfind can match only at the very beginning, so a result of 0
    // means that the message starts with the prefix.
    EXPECT_EQ(failed["error"]["message"].get<std::string>().rfind(kOutlineTaskFailedPrefix, 0), 0u);

    dispatch(R"({"type":"outline.generate","requestId":"r3","productId":7,"scopeNodeId":12})");
    auto scoped = drain_json(*queue);
    EXPECT_EQ(scoped.front()["scopeNodeId"], 12);
    EXPECT_EQ(outline->scope_seen, 12);
    EXPECT_EQ(scoped.back()["error"]["code"], "outline.nodeNotFound");
}

// Blocks every job until both have started.
class GatedOutline {
public:
    std::mutex mutex;
    std::condition_variable cv;
    // Only ever counts up. If a job took itself off on leaving, the first one out could bring the
    // count back to 1 before the other had checked it, and that one would wait on alone.
    int running = 0;
    outline::OutlineView run(const AppState&, const OutlineGenerate&, const OutlineProgressSink&,
                             const OutlineAbandoned&) {
        std::unique_lock lock(mutex);
        ++running;
        cv.notify_all();
        // The wait gives up the mutex, which lets the second job in to raise the count. A job left
        // alone for 10 seconds throws, so commands run one after the other show up as
        // outline.failed and not as a test that hangs.
        if (!cv.wait_for(lock, std::chrono::seconds(10), [&] { return running >= 2; })) throw std::runtime_error("alone");
        return outline_with_document(1);
    }
};

TEST_F(DispatchTest, CommandsOfOneConnectionRunAtTheSameTime) {
    auto gated = std::make_shared<GatedOutline>();
    features->run_outline = [gated](const AppState& s, const OutlineGenerate& c, const OutlineProgressSink& p,
                                    const OutlineAbandoned& a) { return gated->run(s, c, p, a); };
    TaskExecutor pool(4);
    for (const char* id : {"a", "b"}) {
        ws_dispatch_message(context(),
                            std::string(R"({"type":"outline.generate","productId":1,"requestId":")") + id + "\"}",
                            pool_spawner(pool));
    }
    std::map<std::string, std::string> outcome;
    // Has no deadline of its own; it ends because each job either meets the other or gives up
    // after its 10 seconds, and both ways produce a final reply.
    while (outcome.size() < 2) {
        for (const auto& reply : drain_json(*queue)) {
            // The gated job reports no progress, so the one reply other than started is the job's
            // ending.
            if (reply["type"] != "outline.started") outcome[reply["requestId"]] = reply["type"];
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_EQ(outcome["a"], "outline.completed");
    EXPECT_EQ(outcome["b"], "outline.completed");
}

// A finished job always has a document; one that comes back without is not
// reported as a completed outline.
TEST_F(DispatchTest, OutlineJobWithoutADocumentIsAnInternalFailure) {
    features->run_outline = [](const AppState&, const OutlineGenerate&, const OutlineProgressSink&,
                               const OutlineAbandoned&) { return outline::OutlineView{}; };
    dispatch(R"({"type":"outline.generate","requestId":"r1","productId":7})");
    const auto replies_seen = drain_json(*queue);
    // Started has gone out before the job ran, so the missing document can only be reported as a
    // second reply. Its code is internal.error, not the outline.internal that a throwing job gets.
    ASSERT_EQ(replies_seen.size(), 2u);
    EXPECT_EQ(replies_seen[1]["type"], "outline.failed");
    EXPECT_EQ(replies_seen[1]["error"]["code"], "internal.error");
}

// Every command and every part of the replay reaches a feature in the
// server's own list: an unbound one would answer "internal.error" to every
// client. The table is walked field by field, so a call added later is
// checked without a change here.
TEST(WsCommandList, EveryCallIsBound) {
    const auto calls = ws_commands();
    ASSERT_TRUE(calls);
    std::size_t fields = 0;
    boost::pfr::for_each_field(*calls, [&](const auto& call, std::size_t index) {
        ++fields;
        // The check needs only a conversion to bool, which serves the callable fields and the
        // command_lanes pointer alike. The index tells which field is empty, as the walk knows no
        // names.
        EXPECT_TRUE(static_cast<bool>(call)) << "field " << index << " of ws::FeatureCalls (counted from 0) is unbound";
    });
    EXPECT_EQ(fields, boost::pfr::tuple_size_v<ws::FeatureCalls>);
    // Keeps the test from passing on a table without fields, where the walk above would check
    // nothing.
    EXPECT_GT(fields, 0u);
}

TEST_F(DispatchTest, OutlineCommandOnAClosedQueueStartsNothing) {
    auto outline = std::make_shared<FakeOutline>();
    use(outline);
    // With the queue closed the started reply cannot be delivered, and the command is expected to
    // end there, before the spawner is asked.
    queue->close();
    bool spawned = false;
    ws_dispatch_message(context(), R"({"type":"outline.generate","requestId":"r1","productId":7,"scopeNodeId":1})",
                        [&](std::function<void()>) {
                            spawned = true;
                            return SpawnOutcome::started;
                        });
    EXPECT_FALSE(spawned);
    EXPECT_FALSE(outline->scope_seen);
}

TEST_F(DispatchTest, ExplorationBatchCommandsAnswerOnceWithTheServiceOutcome) {
    auto batches = std::make_shared<FakeExplorationBatches>();
    use(batches);

    dispatch(R"({"type":"exploration.batch.resume","requestId":"r1","batchId":"b1"})");
    // The command named no mode, so continue is the default that was filled in on the way to the
    // service.
    EXPECT_EQ(batches->mode_seen, "continue");
    auto resumed = drain_json(*queue);
    ASSERT_EQ(resumed.size(), 1u);
    EXPECT_EQ(resumed[0]["type"], "exploration.batch.resumed");
    EXPECT_EQ(resumed[0]["batch"]["id"], "b1");

    dispatch(R"({"type":"exploration.batch.resume","requestId":"r2","batchId":"b1","mode":"restart"})");
    EXPECT_EQ(batches->mode_seen, "restart");
    // Empties the queue so that the next check sees only the replies to its own command.
    drain(*queue);

    dispatch(R"({"type":"exploration.batch.start","requestId":"s1","productId":1,"documentId":2})");
    EXPECT_EQ(drain(*queue), std::vector<std::string>{failure("exploration.batch.failed", "s1", "exploration.batchBusy")});

    // A failure that is not an ApiError still gets exactly one failure reply.
    dispatch(R"({"type":"exploration.batch.cancel","requestId":"c1","batchId":"b1"})");
    EXPECT_EQ(drain(*queue), std::vector<std::string>{failure("exploration.batch.failed", "c1", "internal.error")});
}

TEST_F(DispatchTest, DirectWriteCancelAnswersWithTheRunAndStartFailureIsReported) {
    use(std::make_shared<FakeDirectWrites>());
    dispatch(R"({"type":"direct-write.cancel","requestId":"c1","taskId":"t1"})");
    auto reply = drain_json(*queue);
    ASSERT_EQ(reply.size(), 1u);
    EXPECT_EQ(reply[0]["type"], "direct-write.cancelled");
    EXPECT_EQ(reply[0]["task"]["status"], "cancelled");
    EXPECT_EQ(reply[0]["task"]["cancelRequested"], true);

    dispatch(R"({"type":"direct-write.start","requestId":"d1","productId":1,"documentId":2})");
    EXPECT_EQ(drain(*queue), std::vector<std::string>{failure("direct-write.failed", "d1", "internal.error")});
}

TEST_F(DispatchTest, ChapterBatchStartFollowsOnlyItsOwnBatchUntilItEnds) {
    auto chapters = std::make_shared<FakeChapterBatches>();
    use(chapters);
    chapters->after_start = [&] {
        chapters->updates.send(FakeChapterBatches::batch("other", "running"));
        chapters->updates.send(FakeChapterBatches::batch("b1", "running"));
        chapters->updates.send(FakeChapterBatches::batch("b1", "succeeded"));
        chapters->updates.send(FakeChapterBatches::batch("b1", "after-end"));
    };
    dispatch(R"({"type":"chapter.batch.start","requestId":"r1","productId":1,"documentId":2,"rootNodeId":3})");
    std::vector<std::string> seen;
    for (const auto& reply : drain_json(*queue)) {
        EXPECT_EQ(reply["batch"]["id"], "b1");
        // The request id belongs to the direct answer alone. The updates that follow are tied to
        // the batch only by its id.
        EXPECT_EQ(reply.contains("requestId"), reply["type"] == "chapter.batch.started");
        seen.push_back(reply["type"].get<std::string>() + ":" + reply["batch"]["status"].get<std::string>());
    }
    // The channel held b1 queued, other running, b1 running, b1 succeeded and b1 after-end. The
    // update of the other batch is passed over, and succeeded ends the following, so after-end is
    // never sent. The first updated:queued also proves that the subscription came before the
    // start.
    EXPECT_EQ(seen, (std::vector<std::string>{"chapter.batch.started:queued", "chapter.batch.updated:queued",
                                              "chapter.batch.updated:running", "chapter.batch.updated:succeeded"}));

    // A batch that is already over is answered and not followed.
    dispatch(R"({"type":"chapter.batch.fill-missing","requestId":"r2","productId":1,"documentId":2})");
    auto filled = drain_json(*queue);
    ASSERT_EQ(filled.size(), 1u);
    EXPECT_EQ(filled[0]["type"], "chapter.batch.started");
    EXPECT_EQ(filled[0]["batch"]["status"], "succeeded");
}

// Batch starts into a folder whose share never answers: they hold two
// command threads of its lane, the others wait without one and are
// answered with the lane's busy code; another product's start, on another
// file system, is answered at once, and the held ones answer once the share
// does. No start is left without a reply.
TEST_F(DispatchTest, BatchStartsIntoAHungFolderHoldOnlyTheirLanesThreads) {
    using namespace std::chrono_literals;
    constexpr int kStarts = 32;
    // Two places per lane, and a wait of half a second before a start that found no place is
    // refused.
    features->command_lanes = CommandLanes::make(2, 500ms);
    // The lane follows from the product's folder: product 1 lies on the hung share and the other
    // product in a lane of its own.
    features->docs_folder_lane = [](const AppState&, std::int64_t product) {
        return product == 1 ? std::string("fs:hung") : std::string("fs:local");
    };
    std::mutex mutex;
    std::condition_variable changed;
    int inside = 0;
    bool answers = false;
    auto chapters = std::make_shared<FakeChapterBatches>();
    use(chapters);
    features->start_chapter_batch = [&](const AppState&, const ChapterBatchStart& command) {
        if (command.product_id == 1) {
            std::unique_lock lock(mutex);
            ++inside;
            changed.notify_all();
            // The 30 seconds only bound the damage if the test fails early; in a good run the flag
            // ends the wait. The mutex is free while a start is held here, so the test can read
            // the counter.
            changed.wait_for(lock, 30s, [&] { return answers; });
            --inside;
        }
        // Already over, so the start is answered without being followed and its thread is free
        // again.
        return FakeChapterBatches::batch("b" + command.request_id, "succeeded");
    };
    // As many threads as there are starts into the hung folder: if each start held a thread while
    // it waited, none would be left for the other product. Declared after the mutex and flags that
    // the start call uses by reference, so it is destroyed before them.
    TaskExecutor pool(kStarts);
    for (int i = 0; i < kStarts; ++i) {
        dispatch_with(pool, R"({"type":"chapter.batch.start","requestId":"h)" + std::to_string(i) +
                                R"(","productId":1,"documentId":2,"rootNodeId":3})");
    }
    {
        // Waits until both places of the lane are taken, so the other product's start below really
        // meets a full hung lane.
        std::unique_lock lock(mutex);
        ASSERT_TRUE(changed.wait_for(lock, 10s, [&] { return inside >= 2; }));
    }
    std::map<std::string, Json> replies;
    // Keyed by request id, so the map's size is the number of requests answered, not the number of
    // replies received.
    const auto collect = [&] {
        for (auto& reply : drain_json(*queue)) replies[reply["requestId"].get<std::string>()] = reply;
    };
    const auto from = std::chrono::steady_clock::now();
    dispatch_with(pool, R"({"type":"chapter.batch.start","requestId":"other","productId":2,"documentId":2,"rootNodeId":3})");
    ASSERT_TRUE(qorva::testing::wait_until([&] { collect(); return replies.contains("other"); }, 10s));
    // One that waited for the hung folder would wait until it answers below.
    EXPECT_LT(std::chrono::steady_clock::now() - from, 5s) << "another product's start waited for the hung folder";
    EXPECT_EQ(replies["other"]["type"], "chapter.batch.started");

    // With 32 starts and 2 of them held, 30 are refused; with the other product's reply that makes
    // 31, the most that can arrive before the folder answers.
    ASSERT_TRUE(qorva::testing::wait_until([&] { collect(); return replies.size() >= kStarts - 2 + 1; }, 10s));
    {
        std::lock_guard lock(mutex);
        // Read under the mutex and before the flag is set, while the held starts are certain to be
        // still inside.
        EXPECT_EQ(inside, 2) << "more starts entered the hung folder than its lane lets";
        answers = true;
        changed.notify_all();
    }
    // All 32 starts and the one of the other product: 33 replies.
    ASSERT_TRUE(qorva::testing::wait_until([&] { collect(); return replies.size() == kStarts + 1; }, 10s))
        << replies.size() << " replies";
    int busy = 0;
    for (const auto& [request, reply] : replies) {
        if (request == "other") continue;
        if (reply["type"] == "chapter.batch.failed") {
            EXPECT_EQ(reply["error"]["code"], "docs.folderBusy") << reply.dump();
            ++busy;
        } else {
            EXPECT_EQ(reply["type"], "chapter.batch.started") << reply.dump();
        }
    }
    EXPECT_EQ(busy, kStarts - 2);
}

// A start given up on its folder (504: the folder never answered) hands its
// place on, but its line has not moved: a start still waiting behind it is
// refused when its own wait is over, not one given-up holder later, as a
// request that answered 504 leaves its lane.
TEST_F(DispatchTest, AStartGivenUpOnItsFolderLeavesTheWaitsBehindItAsTheyWere) {
    using namespace std::chrono_literals;
    // One place; the wait is over before the second holder gives up, and
    // would not be if the first one's leaving counted the wait anew.
    constexpr auto kWait = 4000ms;
    // Traced with one place: the first start gives up at 3 s and the second takes over until 6 s.
    // The third began to wait near 0 s, so its 4 s are over at 4 s and it is refused as busy.
    // Counted anew from 3 s, its wait would last until 7 s, and it would get the place at 6 s and
    // answer as the others do.
    constexpr auto kGivenUpAfter = 3000ms;
    features->command_lanes = CommandLanes::make(1, kWait);
    features->docs_folder_lane = [](const AppState&, std::int64_t) { return std::string("fs:hung"); };
    auto chapters = std::make_shared<FakeChapterBatches>();
    use(chapters);
    features->start_chapter_batch = [&](const AppState&, const ChapterBatchStart&) -> ChapterBatchView {
        // Stays inside the call for the whole time, so the lane's only place is taken until the
        // error is thrown.
        std::this_thread::sleep_for(kGivenUpAfter);
        throw ApiError(504, "docs.folderNotAnswering");
    };
    TaskExecutor pool(4);
    for (const char* request : {"first", "second", "third"}) {
        dispatch_with(pool, std::string(R"({"type":"chapter.batch.start","requestId":")") + request +
                                R"(","productId":1,"documentId":2,"rootNodeId":3})");
    }
    std::map<std::string, Json> replies;
    // The bound leaves ample room: the last reply is due after about 6 seconds, when the second
    // start gives up.
    ASSERT_TRUE(qorva::testing::wait_until(
        [&] {
            for (auto& reply : drain_json(*queue)) replies[reply["requestId"].get<std::string>()] = reply;
            return replies.size() == 3;
        },
        30s))
        << replies.size() << " replies";
    EXPECT_EQ(replies["first"]["error"]["code"], "docs.folderNotAnswering") << replies["first"].dump();
    EXPECT_EQ(replies["second"]["error"]["code"], "docs.folderNotAnswering") << replies["second"].dump();
    EXPECT_EQ(replies["third"]["error"]["code"], "docs.folderBusy") << replies["third"].dump();
}

// A share mounted over a product's folder after its starts were let in:
// the starts stuck in it are counted in the share's lane, and a start that
// waits behind them in the local lane, or whose own product moved to a lane
// with room, is let in without another command coming to count the lanes
// again, long before its line's wait (a minute) is over.
TEST_F(DispatchTest, ACommandWaitingBehindALaneThatMovedIsLetIn) {
    using namespace std::chrono_literals;
    const struct {
        const char* name;
        std::int64_t moved;  // the product whose folder the share is mounted over
        const char* to;
        // Lanes shared with the requests, whose server tells them the epoch,
        // rather than the commands' own told through follow_moves.
        bool shared;
    } cases[] = {{"the holders' product moved to the share", 1, "fs:share", false},
                 {"the waiter's own product moved to a lane with room", 2, "fs:other", false},
                 {"the holders moved, in lanes shared with the requests", 1, "fs:share", true},
                 {"the waiter moved, in lanes shared with the requests", 2, "fs:other", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::mutex mutex;
        std::condition_variable changed;
        // Both products begin on the same file system, so a start for product 2 has to queue
        // behind those of product 1.
        std::map<std::int64_t, std::string> where = {{1, "fs:local"}, {2, "fs:local"}};
        // Atomic because the test raises it while other threads may be reading it through the
        // lanes.
        std::atomic<std::uint64_t> epoch{0};
        int inside = 0;
        bool answers = false;
        if (c.shared) {
            // The epoch source is set before the lanes are moved into CommandLanes, after which
            // this pointer is empty.
            auto lanes = Lanes::make(2);
            lanes->set_epoch([&epoch] { return epoch.load(); });
            features->command_lanes = CommandLanes::sharing(std::move(lanes), 60s);
        } else {
            features->command_lanes = CommandLanes::make(2, 60s);
            features->command_lanes->follow_moves([&epoch] { return epoch.load(); });
        }
        // Called again after a move, possibly from a pool thread, hence the lock around the map.
        // It cannot be blocked by the held starts, since they release the mutex while they wait.
        features->docs_folder_lane = [&](const AppState&, std::int64_t product) {
            std::lock_guard lock(mutex);
            return where.at(product);
        };
        auto chapters = std::make_shared<FakeChapterBatches>();
        use(chapters);
        features->start_chapter_batch = [&](const AppState&, const ChapterBatchStart& command) {
            // Only starts for product 1 are held. The waiting start is for product 2, so it is
            // answered as soon as its lane lets it in.
            if (command.product_id == 1) {
                std::unique_lock lock(mutex);
                ++inside;
                changed.notify_all();
                changed.wait_for(lock, 60s, [&] { return answers; });
                --inside;
            }
            return FakeChapterBatches::batch("b" + command.request_id, "succeeded");
        };
        TaskExecutor pool(8);
        // The holders are let go however the case ends, before the pool
        // waits for them.
        const auto let_go = [&] {
            std::lock_guard lock(mutex);
            answers = true;
            changed.notify_all();
        };
        // Declared after the pool and therefore destroyed first: a failed assertion leaves the
        // loop body, this frees the holders, and then the pool can finish. Calling it a second
        // time after a good run changes nothing.
        struct LetGo {
            std::function<void()> call;
            ~LetGo() { call(); }
        } holders_let_go{let_go};
        for (const char* request : {"h1", "h2"}) {
            dispatch_with(pool, std::string(R"({"type":"chapter.batch.start","requestId":")") + request +
                                    R"(","productId":1,"documentId":2,"rootNodeId":3})");
        }
        {
            // Both places must be taken before the third start is sent, or it could get one of
            // them and never wait.
            std::unique_lock lock(mutex);
            ASSERT_TRUE(changed.wait_for(lock, 10s, [&] { return inside >= 2; }))
                << "the two starts into the folder did not begin";
        }
        dispatch_with(pool, R"({"type":"chapter.batch.start","requestId":"w","productId":2,"documentId":2,"rootNodeId":3})");
        // The pair is the number inside the lane and the number waiting: two holders and one start
        // behind them. Moving the folder earlier would test a start that had not yet queued.
        ASSERT_TRUE(qorva::testing::wait_until(
            [&] { return features->command_lanes->count("fs:local") == std::make_pair(std::size_t{2}, std::size_t{1}); },
            10s))
            << "the third start is not waiting behind the two";
        {
            std::lock_guard lock(mutex);
            where[c.moved] = c.to;
        }
        // Raised only after the map shows the new place, so a recount prompted by the new epoch
        // reads the new lane. In the first case fs:local then holds 0 of its 2 places; in the
        // second the waiter finds fs:other empty.
        ++epoch;
        std::map<std::string, Json> replies;
        const auto collect = [&] {
            for (auto& reply : drain_json(*queue)) replies[reply["requestId"].get<std::string>()] = reply;
        };
        // Twenty seconds is far below the line's 60, so a start that is let in here was let in
        // because of the move.
        ASSERT_TRUE(qorva::testing::wait_until([&] { collect(); return replies.contains("w"); }, 20s))
            << "the waiting start was not let in within 20 s of its lane's move: it waits on in the old line";
        EXPECT_EQ(replies["w"]["type"], "chapter.batch.started") << replies["w"].dump();
        let_go();
        ASSERT_TRUE(qorva::testing::wait_until([&] { collect(); return replies.size() == 3; }, 20s))
            << replies.size() << " replies";
    }
}

// The calls that do not answer hold every place they may (the platform's,
// the model's, those of another share), and a share not heard from is
// tried by its first start: a second start waits behind that try, never
// refused for what the others hold. Once the try went its quiet bound
// unanswered the share was asked and did not answer: a third start is
// refused at once, told that it is this docs folder that does not answer.
// The try is answered, and the start that waited behind it goes in after it.
TEST_F(DispatchTest, ACommandRefusedForTheCallsThatDoNotAnswerIsToldWhatDoesNot) {
    using namespace std::chrono_literals;
    const struct {
        const char* holding;  // the lane whose calls do not answer
    } cases[] = {{"platform"}, {"model"}, {"fs:other"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.holding);
        Lanes::Group group;
        // Puts all lanes into one group, so silent calls in one lane count against the cap that
        // the others share.
        group.member = [](std::string_view) { return true; };
        group.cap = 2;
        group.refuse_surplus = true;
        group.quiet = [](std::string_view key) {
            // A peer answers from its calls' start; a file system once heard from.
            return Lanes::Group::Quiet{20ms, key == "platform" || key == "model"};
        };
        auto lanes = Lanes::make(2, group);
        // Owns the passes, so the two places stay taken until the end of this round of the loop.
        std::vector<Lanes::Pass> silent;
        for (int i = 0; i < 2; ++i) {
            auto entry = lanes->enter(c.holding);
            ASSERT_TRUE(entry.pass) << "the silent calls were not let in";
            silent.push_back(std::move(entry.pass));
        }
        std::this_thread::sleep_for(60ms);  // past their quiet bound
        // Both calls have passed their 20 ms bound by now, which fills the group's cap of 2 before
        // the share gets its first start.
        ASSERT_EQ(lanes->group_not_answering(), 2u);
        features->command_lanes = CommandLanes::sharing(lanes, 30s);
        // Gives each lane its own code. In the platform and model rounds, docs.folderBusy for the
        // third start therefore shows that the code was chosen by the share's lane and not by the
        // lane that holds the places.
        features->lane_not_answering_code = [](std::string_view key) -> std::string_view {
            if (key == "platform") return "platform.busy";
            if (key == "model") return "model.busy";
            return "docs.folderBusy";
        };
        features->docs_folder_lane = [](const AppState&, std::int64_t) { return std::string("fs:share"); };
        std::mutex mutex;
        std::condition_variable changed;
        bool inside = false;
        bool answers = false;
        auto chapters = std::make_shared<FakeChapterBatches>();
        use(chapters);
        features->start_chapter_batch = [&](const AppState&, const ChapterBatchStart& command) {
            std::unique_lock lock(mutex);
            inside = true;
            changed.notify_all();
            // Once the flag is set the predicate holds at once, so the second start, which enters
            // after the try, goes straight through.
            changed.wait_for(lock, 30s, [&] { return answers; });
            return FakeChapterBatches::batch("b" + command.request_id, "succeeded");
        };
        const auto let_go = [&] {
            std::lock_guard lock(mutex);
            answers = true;
            changed.notify_all();
        };
        TaskExecutor pool(4);
        // Let go however the case ends, before the pool waits for it.
        struct LetGo {
            std::function<void()> call;
            ~LetGo() { call(); }
        } held_let_go{let_go};
        dispatch_with(pool, R"({"type":"chapter.batch.start","requestId":"try","productId":1,"documentId":2,"rootNodeId":3})");
        {
            std::unique_lock lock(mutex);
            // The try has to be inside before the second start is sent, or either of them could
            // become the share's first.
            ASSERT_TRUE(changed.wait_for(lock, 10s, [&] { return inside; })) << "the share's one try was not let in";
        }
        std::map<std::string, Json> replies;
        const auto collect = [&] {
            for (auto& reply : drain_json(*queue)) replies[reply["requestId"].get<std::string>()] = reply;
        };
        dispatch_with(pool, R"({"type":"chapter.batch.start","requestId":"second","productId":1,"documentId":2,"rootNodeId":3})");
        // Five times the quiet bound of 20 ms, so the try now counts as unanswered, while the
        // second start was already waiting and must stay in line.
        std::this_thread::sleep_for(100ms);  // the try past its quiet bound
        collect();
        // The lookup in the message would add an empty entry to the map, but gtest evaluates the
        // message only when the check fails.
        EXPECT_FALSE(replies.contains("second")) << "refused for what other lanes hold: " << replies["second"].dump();
        // Arrives after the quiet bound has passed, and that alone sets it apart from the second
        // start: it is refused while the earlier one keeps its turn.
        dispatch_with(pool, R"({"type":"chapter.batch.start","requestId":"third","productId":1,"documentId":2,"rootNodeId":3})");
        ASSERT_TRUE(qorva::testing::wait_until([&] { collect(); return replies.contains("third"); }, 10s))
            << "a start into a share asked that did not answer was not refused at once";
        EXPECT_EQ(replies["third"]["type"], "chapter.batch.failed") << replies["third"].dump();
        EXPECT_EQ(replies["third"]["error"]["code"], "docs.folderBusy") << replies["third"].dump();
        let_go();
        ASSERT_TRUE(qorva::testing::wait_until([&] { collect(); return replies.contains("try"); }, 10s));
        EXPECT_EQ(replies["try"]["type"], "chapter.batch.started") << replies["try"].dump();
        ASSERT_TRUE(qorva::testing::wait_until([&] { collect(); return replies.contains("second"); }, 10s))
            << "the start behind the try was not let in once it answered";
        EXPECT_EQ(replies["second"]["type"], "chapter.batch.started") << replies["second"].dump();
    }
}

// A command that waits for its lane is as unfinished as one that runs: it
// holds a place in its connection's count, and beyond the count the next is
// refused at once; a place comes back once its command has left the lane.
TEST_F(DispatchTest, CommandsWaitingForTheirLaneCountAgainstTheConnectionsBound) {
    using namespace std::chrono_literals;
    // One place, and a wait longer than the test needs, so no start is refused as busy while the
    // first is held.
    features->command_lanes = CommandLanes::make(1, 30s);
    features->docs_folder_lane = [](const AppState&, std::int64_t) { return std::string("fs:one"); };
    auto chapters = std::make_shared<FakeChapterBatches>();
    use(chapters);
    std::promise<void> go_on;
    std::shared_future<void> going = go_on.get_future().share();
    std::atomic<int> started{0};
    features->start_chapter_batch = [&, going](const AppState&, const ChapterBatchStart& command) {
        ++started;
        going.wait();
        return FakeChapterBatches::batch("b" + command.request_id, "succeeded");
    };
    auto unfinished = std::make_shared<std::atomic<int>>(0);
    CommandContext counted = context();
    // Gives out a place as a pointer whose deleter counts down, so the place lasts as long as
    // someone holds the pointer. The pointer aims at the counter but never deletes it; the
    // captured shared pointer keeps the counter alive.
    counted.reserve_command = [unfinished]() -> std::shared_ptr<void> {
        // fetch_add returns the value before the addition: 0, 1 and 2 get a place, while 3 is over
        // the bound, is taken back at once and yields null.
        if (unfinished->fetch_add(1) >= 3) {
            --*unfinished;
            return nullptr;
        }
        return std::shared_ptr<void>(unfinished.get(), [unfinished](void*) { --*unfinished; });
    };
    TaskExecutor pool(8);
    // Counts as the connection's spawner does, from the post to the task's end.
    const TaskSpawner spawn = [&pool, unfinished](std::function<void()> task) {
        if (unfinished->load() >= 3) return SpawnOutcome::too_many;
        ++*unfinished;
        // The slot travels inside the posted task and counts down when the last copy of it goes,
        // so the place also comes back if the pool turns the post down.
        std::shared_ptr<void> slot(unfinished.get(), [unfinished](void*) { --*unfinished; });
        return pool.post([task = std::move(task), slot] { task(); }) ? SpawnOutcome::started : SpawnOutcome::stopping;
    };
    for (int i = 0; i < 5; ++i) {
        ws_dispatch_message(counted,
                            R"({"type":"chapter.batch.start","requestId":"r)" + std::to_string(i) +
                                R"(","productId":1,"documentId":2,"rootNodeId":3})",
                            spawn);
    }
    // One runs, two wait holding their places, two are refused at once.
    std::map<std::string, Json> replies;
    const auto collect = [&] {
        for (auto& reply : drain_json(*queue)) replies[reply["requestId"].get<std::string>()] = reply;
    };
    // The running start is blocked and the two behind it wait for up to 30 seconds, so the first
    // two replies can come only from the refused ones.
    ASSERT_TRUE(qorva::testing::wait_until([&] { collect(); return replies.size() >= 2; }, 10s));
    for (const char* refused : {"r3", "r4"}) {
        ASSERT_TRUE(replies.contains(refused)) << refused;
        EXPECT_EQ(replies[refused]["error"]["code"], "realtime.commandLimitReached");
    }
    // The first is posted at once but may not be running yet.
    ASSERT_TRUE(qorva::testing::wait_until([&] { return started.load() == 1; }, 10s));
    // One place for the start that runs and one for each of the two that wait, which is exactly
    // the bound of 3.
    EXPECT_EQ(unfinished->load(), 3) << "the waiting ones hold their places; the running one its own";
    // Frees every start, as they share one future: the first leaves the lane, and the two behind
    // it then pass without blocking.
    go_on.set_value();
    ASSERT_TRUE(qorva::testing::wait_until([&] { collect(); return replies.size() == 5; }, 10s));
    for (const char* ran : {"r0", "r1", "r2"}) EXPECT_EQ(replies[ran]["type"], "chapter.batch.started") << replies[ran].dump();
    // Polled and not read once, because a place is given back when the task object goes, which may
    // be after its reply was queued.
    EXPECT_TRUE(qorva::testing::wait_until([&] { return unfinished->load() == 0; }, 10s));
}

TEST_F(DispatchTest, ChapterBatchFollowerCatchesUpAfterLostUpdates) {
    auto chapters = std::make_shared<FakeChapterBatches>();
    use(chapters);
    // Already over, so a follower that looks the batch up after losing updates finds its end
    // there.
    chapters->current = FakeChapterBatches::batch("b1", "cancelled");
    chapters->after_start = [&] {
        // With the queued update from start() these make 71, sent before the follower reads its
        // first one.
        for (int i = 0; i < 70; ++i) chapters->updates.send(FakeChapterBatches::batch("b1", "running"));
    };
    dispatch(R"({"type":"chapter.batch.start","requestId":"r1","productId":1,"documentId":2,"rootNodeId":3})");
    auto replies_seen = drain_json(*queue);
    // None of the running updates is passed on. The loss leads to one lookup, whose cancelled
    // state is sent and ends the following.
    ASSERT_EQ(replies_seen.size(), 2u);
    EXPECT_EQ(replies_seen[1]["type"], "chapter.batch.updated");
    EXPECT_EQ(replies_seen[1]["batch"]["status"], "cancelled");
}

TEST_F(DispatchTest, ReplayOfAnIdleServer) {
    ws_replay_all(context());
    auto values = drain(*queue);
    // With no batch active, no direct write running and no export job stored, only the
    // exploration's state and its event page are replayed.
    ASSERT_EQ(values.size(), 2u);
    EXPECT_EQ(Json::parse(values[0])["type"], "exploration.toolbar-state");
    EXPECT_EQ(Json::parse(values[0])["session"]["status"], "idle");
    EXPECT_EQ(values[1], R"({"events":[],"nextSequence":0,"sessionId":null,"type":"exploration.events"})");
}

TEST_F(DispatchTest, ReplayOfLiveStateInOrder) {
    use(std::make_shared<FakeExploration>());
    auto batches = std::make_shared<FakeExplorationBatches>();
    // Default values are enough here, because the test looks only at the types of the replies and
    // their order.
    batches->active = ExplorationBatchView{};
    use(batches);
    auto writes = std::make_shared<FakeDirectWrites>();
    writes->running = DirectWriteRunView{};
    use(writes);
    docs_export::DocsExportJobView job;
    job.id = "x1";
    // Published before anyone subscribes, so it can reach the client only through what the hub has
    // stored.
    docs_export::publish_docs_export_updated(*state.hub, job);

    ws_replay_all(context());
    std::vector<std::string> types;
    for (const auto& value : drain_json(*queue)) types.push_back(value["type"]);
    EXPECT_EQ(types, (std::vector<std::string>{"docs-export.updated", "exploration.toolbar-state", "exploration.events",
                                               "exploration.batch.updated", "direct-write.updated"}));
}

TEST_F(DispatchTest, HubForwarderHoldsBackForASlowClientThenReplays) {
    HubForwarder forwarder(context(), state.hub->subscribe(), /*high_water=*/4);
    auto publish = [&](int progress) {
        docs_export::DocsExportJobView job;
        // The id is the same each time, so the stored snapshot is replaced and not added to: after
        // the loop below it holds progress 100 alone.
        job.id = "job";
        job.progress = static_cast<std::uint8_t>(progress);
        docs_export::publish_docs_export_updated(*state.hub, job);
    };
    publish(1);
    EXPECT_EQ(forwarder.pump(), HubForwarder::Outcome::idle);
    EXPECT_EQ(drain(*queue).size(), 1u);

    // 99 events arrive while the client reads nothing: the subscription lags.
    for (int i = 2; i <= 100; ++i) publish(i);
    EXPECT_EQ(forwarder.pump(), HubForwarder::Outcome::held_back);
    // Forwarding stops at the high-water mark of 4 pending messages and leaves the remainder for a
    // later pump.
    EXPECT_EQ(queue->pending_messages(), 4u);

    // Forwards in rounds as the client reads, as the writer does.
    std::vector<Json> received = drain_json(*queue);
    // Each round pumps first and then reads, which makes room for the next pump. The loop ends
    // only when the forwarder has nothing held back and the queue is empty.
    while (forwarder.pump() == HubForwarder::Outcome::held_back || queue->pending_messages() > 0) {
        for (auto& value : drain_json(*queue)) received.push_back(std::move(value));
    }
    for (auto& value : drain_json(*queue)) received.push_back(std::move(value));
    ASSERT_FALSE(received.empty());
    // The replay came first (stored snapshot plus the exploration state), and the client ends on the latest state.
    EXPECT_EQ(received[0]["type"], "docs-export.updated");
    // The first message after the lag already shows 100 and not 2, since the replay sends the
    // stored state instead of the lost events.
    EXPECT_EQ(received[0]["job"]["progress"], 100);
    EXPECT_EQ(received[1]["type"], "exploration.toolbar-state");
    EXPECT_EQ(received.back()["job"]["progress"], 100);
}

TEST(ReplyQueue, OverflowClosesTheQueueAndLastSenderFinishesIt) {
    auto queue = std::make_shared<ReplyQueue>(/*max_pending_bytes=*/10);
    {
        ReplySender sender(queue);
        EXPECT_TRUE(sender.send_text(std::make_shared<const std::string>("12345")));
        // This pop returns the text. Finished stays false while a sender exists, so a reader can
        // tell an empty queue from one that will get nothing more.
        EXPECT_FALSE(queue->pop().finished);
        EXPECT_FALSE(queue->pop().finished);  // empty, a sender is still there
    }
    // The scope above destroyed the only sender, and the queue was empty: together that makes it
    // finished.
    EXPECT_TRUE(queue->pop().finished);

    auto small = std::make_shared<ReplyQueue>(10);
    ReplySender sender(small);
    EXPECT_TRUE(sender.send_text(std::make_shared<const std::string>("123456")));
    // 6 bytes are pending and 6 more would make 12, over the limit of 10, so the send fails and
    // the queue closes.
    EXPECT_FALSE(sender.send_text(std::make_shared<const std::string>("123456")));
    EXPECT_TRUE(small->overflowed());
    // Finished although a sender is alive and the first text was never read: after an overflow the
    // pending text is no longer handed out.
    EXPECT_TRUE(small->pop().finished);
    // The queue stays closed after the overflow, so even a later send is turned down.
    EXPECT_FALSE(sender.send(Json{{"type", "pong"}}));
}

// A command the connection cannot start now is answered at once with its
// family's failure, carrying its request id, and nothing else happens.
TEST_F(DispatchTest, RefusedCommandsAreAnsweredWithTheirFamilyFailure) {
    // Bound for its channel: a chapter batch start may subscribe before its task is spawned, and
    // the receiver count at the end shows whether the refusal released that subscription.
    auto chapters = std::make_shared<FakeChapterBatches>();
    use(chapters);
    auto outline = std::make_shared<FakeOutline>();
    use(outline);
    struct Case {
        std::string command;
        std::string type;
        std::string request_id;
    };
    const std::vector<Case> cases = {
        {R"({"type":"direct-write.cancel","requestId":"c1","taskId":"t"})", "direct-write.failed", "c1"},
        {R"({"type":"direct-write.start","requestId":"d1","productId":1,"documentId":2})", "direct-write.failed", "d1"},
        {R"({"type":"chapter.batch.cancel","requestId":"k1","batchId":"b"})", "chapter.batch.failed", "k1"},
        {R"({"type":"chapter.batch.start","requestId":"k2","productId":1,"documentId":9,"rootNodeId":3})",
         "chapter.batch.failed", "k2"},
        {R"({"type":"chapter.batch.fill-missing","requestId":"k3","productId":1,"documentId":9})",
         "chapter.batch.failed", "k3"},
        {R"({"type":"exploration.batch.start","requestId":"e1","productId":1,"documentId":2})",
         "exploration.batch.failed", "e1"},
        {R"({"type":"exploration.batch.pause","requestId":"e2","batchId":"b"})", "exploration.batch.failed", "e2"},
        {R"({"type":"exploration.batch.resume","requestId":"e3","batchId":"b"})", "exploration.batch.failed", "e3"},
        {R"({"type":"exploration.batch.cancel","requestId":"e4","batchId":"b"})", "exploration.batch.failed", "e4"},
    };
    for (const auto outcome : {SpawnOutcome::too_many, SpawnOutcome::stopping}) {
        const std::string code = outcome == SpawnOutcome::too_many ? kCommandLimitCode : kServerStoppingCode;
        // Drops the task without running it, so each reply seen below was sent by the dispatcher
        // itself.
        const TaskSpawner refuse = [outcome](std::function<void()>) { return outcome; };
        for (const auto& c : cases) {
            ws_dispatch_message(context(), c.command, refuse);
            EXPECT_EQ(drain(*queue), std::vector<std::string>{failure(c.type, c.request_id, code)}) << c.command;
        }
        // The outline command has said "started" already; its refusal ends it.
        ws_dispatch_message(context(), R"({"type":"outline.generate","requestId":"o1","productId":7})", refuse);
        const auto outline_replies = drain(*queue);
        ASSERT_EQ(outline_replies.size(), 2u);
        EXPECT_EQ(Json::parse(outline_replies[0])["type"], "outline.started");
        // Compared as whole text: unlike the other families, the outline failure also carries the
        // product id.
        EXPECT_EQ(outline_replies[1], to_wire_text(Json{{"type", "outline.failed"},
                                                        {"requestId", "o1"},
                                                        {"productId", 7},
                                                        {"error", Json{{"code", code}, {"message", message_from_code(code)}}}}));
    }
    // A refused chapter batch start leaves no subscription behind.
    EXPECT_EQ(chapters->updates.receiver_count(), 0u);
}

// A follower whose connection has gone stops following instead of holding
// its task thread until the batch ends.
TEST_F(DispatchTest, ChapterBatchFollowerEndsWhenItsConnectionHasGone) {
    auto chapters = std::make_shared<FakeChapterBatches>();
    use(chapters);
    // A single thread, so a follower that kept going would occupy the whole pool and the shutdown
    // below could not succeed.
    TaskExecutor pool(1);
    dispatch_with(pool, R"({"type":"chapter.batch.start","requestId":"r1","productId":1,"documentId":2,"rootNodeId":3})");
    // The batch stays queued: only the closing of the queue can end the follower.
    queue->close();
    // True means that the task ended within the 10 seconds. The queue may close before or after
    // the follower has begun, and the result has to be the same.
    EXPECT_TRUE(pool.shutdown(std::chrono::seconds(10)));
    EXPECT_EQ(chapters->updates.receiver_count(), 0u);
}

}  // namespace
}  // namespace qorva::ws
