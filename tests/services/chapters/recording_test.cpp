// A chapter generated from a stopped recording inside the request, against
// the fake model provider: the checks, the carried-over chapter, the
// descendants, a cancel while the request waits and a client that hangs up.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include "db/recording_session.hpp"
#include "fakes/fake_llm_provider_client.hpp"
#include "core/error.hpp"
#include "core/tasks.hpp"
#include "services/chapters/records/operations.hpp"
#include "services/chapters/generation/recording.hpp"
#include "services/chapters/chapter_test_support.hpp"

namespace qorva::chapters {
namespace {

using namespace std::chrono_literals;
using qorva::testing::FakeLlmProvider;
using qorva::testing::FakeStep;
using testing::ChapterFixture;
using testing::node;

using qorva::testing::wait_until;

using qorva::testing::chat_answer;

// Module 2 > feature 3 > scenarios 4 and 5; recording "rec-1" of node 3, stopped, 7 events.
struct RecordingFixture : ChapterFixture {
    RecordingFixture() {
        // Node 3 hangs under node 2, and nodes 4 and 5 under node 3, so a run for node 3 has
        // exactly two descendants to follow with.
        product = add_product();
        write_outline(product, {node(1, std::nullopt, 0, "首页", "home", 1), node(2, std::nullopt, 1, "Orders", "module", 1),
                                node(3, 2, 0, "Create order", "feature", 2), node(4, 3, 0, "Pay", "scenario", 3),
                                node(5, 3, 1, "Ship", "scenario", 3)});
        // The default model points at the fake provider, so whatever the service asks a model for
        // shows up in provider.requests(). The tests count on that to prove that no request was
        // made, or that one is waiting.
        add_default_model(provider.base_url("/v1"));
        add_recording("rec-1", product.id, 3, "stopped");
        docs_store::RecordingManifest manifest;
        // The manifest on disk holds a single event while the session row above counts seven; no
        // test here compares the two.
        manifest.events = {{1, "navigate", 10, Json{{"path", "/orders"}}}};
        docs_store::write_recording_manifest(state.data_root, product.id, "rec-1", manifest);
    }

    // Writes the session row straight into the database, so a test can set up a status, an owner
    // or a deleted flag without going through a recording.
    void add_recording(const std::string& id, std::int64_t product_id, std::int64_t node_id, const std::string& status,
                       bool deleted = false) {
        db::RecordingSessionRow row;
        row.id = id;
        row.product_id = product_id;
        row.outline_node_id = node_id;
        row.status = status;
        row.event_count = 7;
        row.deleted = deleted;
        row.started_at = row.created_at = row.updated_at = testing::kTime;
        auto connection = state.db->acquire();
        db::insert_row(*connection, db::RowChange<db::RecordingSessionRow>::all_set(row));
    }

    // The product is the fixture's own, whichever product the recording belongs to. By default the
    // abandoned check answers false, which stands for a client that stays connected; the last test
    // passes its own check.
    ChapterView generate(std::int64_t node_id, const std::string& recording,
                         RequestAbandoned abandoned = [] { return false; }) {
        return generate_chapter_from_recording(state, product.id, node_id, {recording, 99}, abandoned);
    }

    FakeLlmProvider provider;
    db::ProductRow product;
};

using qorva::testing::error_code_of;

// The node is looked up before the recording counts: node 42 with the valid "rec-1" gives the
// outline error. A recording of another node, another product or a deleted one gets the same
// answer as one that does not exist, and only a recording that does belong to the node is judged
// by its status.
TEST(RecordingChapter, RecordingMustBeThisNodesStoppedOne) {
    RecordingFixture f;
    const auto other = f.add_product();
    f.add_recording("rec-node4", f.product.id, 4, "stopped");
    f.add_recording("rec-other", other.id, 3, "stopped");
    f.add_recording("rec-live", f.product.id, 3, "recording");
    f.add_recording("rec-failed", f.product.id, 3, "failed");  // one live recording per node at most
    f.add_recording("rec-gone", f.product.id, 3, "stopped", true);
    struct Case {
        std::int64_t node_id;
        std::string recording;
        std::string code;
    };
    for (const auto& c : std::vector<Case>{{42, "rec-1", "outline.nodeNotFound"},
                                           {3, "rec-none", "recording.notFound"},
                                           {3, "rec-node4", "recording.notFound"},
                                           {3, "rec-other", "recording.notFound"},
                                           {3, "rec-gone", "recording.notFound"},
                                           {3, "rec-live", "recording.notStopped"},
                                           {3, "rec-failed", "recording.notStopped"}}) {
        EXPECT_EQ(error_code_of([&] { f.generate(c.node_id, c.recording); }), c.code) << c.recording;
    }
    // A refusal comes before any work: it leaves no chapter row for node 3 and sends nothing to
    // the model.
    EXPECT_FALSE(f.chapter(f.product, 3));
    EXPECT_TRUE(f.provider.requests().empty());
}

TEST(RecordingChapter, SuccessKeepsTheUsersChapterAndRegeneratesTheDescendants) {
    RecordingFixture f;
    // The chapter starts with a body, a chat history and the edited flag, so that each of them can
    // be seen to survive the run.
    auto existing = testing::queued_chapter(3, "text");
    existing.status = "succeeded";
    existing.markdown = "User body";
    existing.chat_history = R"([{"role":"user","text":"hi","createdAt":"t"}])";
    existing.manual_edited = true;
    f.write_chapter(f.product, existing);
    auto child = testing::queued_chapter(4, "text");
    child.status = "succeeded";
    child.markdown = "Child body the user wrote";
    f.write_chapter(f.product, child);
    // One answer for each chapter: node 3 inside the request, then its scenarios 4 and 5 in the
    // background.
    for (const auto* answer : {"# Create order", "# Pay", "# Ship"}) f.provider.script_json(200, nlohmann::json::parse(chat_answer(answer)));

    const auto view = f.generate(3, "rec-1");
    EXPECT_EQ(view.status, "succeeded");
    EXPECT_FALSE(view.task_active);
    EXPECT_EQ(view.mode, "recording");
    // The body is still the user's although the model answered "# Create order". What the run adds
    // to such a chapter is a draft id, with the mode and the recording it came from.
    EXPECT_EQ(view.markdown, "User body");
    EXPECT_EQ(view.chat_history.size(), 1u);
    EXPECT_TRUE(view.manual_edited);
    EXPECT_TRUE(view.draft_id);
    EXPECT_EQ(view.recording_session_id, "rec-1");
    // The call returns only after the chapter's own task has left the registry, so no polling is
    // needed for node 3.
    EXPECT_FALSE(f.state.tasks->is_running("chapter", "3"));

    // The descendants follow in the background; what the user wrote stays.
    ASSERT_TRUE(wait_until([&] {
        // Waiting for node 5 stands for both descendants, as node 4 is read below without a wait
        // of its own. The task is checked along with the status, so the background work for node 5
        // has ended before the test goes on.
        const auto ship = f.chapter(f.product, 5);
        return ship && ship->status == "succeeded" && !f.state.tasks->is_running("chapter", "5");
    }));
    const auto pay = *f.chapter(f.product, 4);
    EXPECT_EQ(pay.status, "succeeded");
    EXPECT_EQ(pay.mode, "recording");
    EXPECT_EQ(pay.recording_session_id, "rec-1");
    // This test sets no edited flag on the child, yet its existing text is kept and the new one
    // becomes a draft.
    EXPECT_EQ(pay.markdown, "Child body the user wrote");
    EXPECT_TRUE(pay.draft_id);
}

TEST(RecordingChapter, ALiveGenerationIsAnsweredWithoutASecondRun) {
    RecordingFixture f;
    // A live generation takes both halves here: a row that says running and a task registered
    // under the same chapter id.
    auto running = testing::queued_chapter(3);
    running.status = "running";
    f.write_chapter(f.product, running);
    const auto token = f.state.tasks->register_task("chapter", "3");
    const auto view = f.generate(3, "rec-1");
    EXPECT_TRUE(view.task_active);
    EXPECT_EQ(view.status, "running");
    // The mode would read "recording" had the request taken the row over.
    EXPECT_EQ(f.chapter(f.product, 3)->mode, "auto");
    EXPECT_TRUE(f.provider.requests().empty());
    // The token names this registration, so the test ends the very entry it made.
    f.state.tasks->finish("chapter", "3", token);
}

TEST(RecordingChapter, CancelWhileTheRequestWaitsAnswersCancelled) {
    RecordingFixture f;
    FakeStep held;
    held.body = chat_answer("# Late");
    held.hold = true;
    f.provider.script(held);
    // The call blocks until the chapter is done, so it runs on a thread of its own while this one
    // cancels.
    auto answer = std::async(std::launch::async, [&] { return error_code_of([&] { f.generate(3, "rec-1"); }); });
    // Cancelling before the request has reached the provider would test another path, so the test
    // first sees it arrive.
    ASSERT_TRUE(wait_until([&] { return f.provider.requests().size() == 1; }));
    EXPECT_TRUE(cancel_chapter_generation(f.state, f.product.id, 3));
    // The answer is read before the provider is released, which shows that a cancel does not wait
    // for the model.
    EXPECT_EQ(answer.get(), "chapter.cancelled");
    f.provider.release();
    EXPECT_EQ(f.chapter(f.product, 3)->status, "cancelled");
    EXPECT_FALSE(f.chapter(f.product, 3)->draft_id);
}

TEST(RecordingChapter, AClientThatHangsUpStopsTheRunAndLeavesNothingRunning) {
    RecordingFixture f;
    FakeStep held;
    held.body = chat_answer("# Late");
    held.hold = true;
    f.provider.script(held);
    // Set on this thread and read by the check on the other one, hence atomic.
    std::atomic<bool> gone{false};
    auto answer = std::async(std::launch::async, [&] {
        return error_code_of([&] { f.generate(3, "rec-1", [&] { return gone.load(); }); });
    });
    ASSERT_TRUE(wait_until([&] { return f.provider.requests().size() == 1; }));
    gone = true;
    // The provider still holds its answer here, so the run can only end because the check now says
    // the client is gone.
    EXPECT_EQ(answer.wait_for(20s), std::future_status::ready);
    // The error code is dropped, as the row is what counts here; get() also makes sure the call is
    // over before the row is read.
    answer.get();
    f.provider.release();
    const auto chapter = *f.chapter(f.product, 3);
    // A hang-up is stored as a failure with a reason, unlike a cancel, which leaves the status
    // "cancelled".
    EXPECT_EQ(chapter.status, "failed");
    EXPECT_EQ(chapter.failure_reason, "章节生成异常终止");
    EXPECT_FALSE(f.state.tasks->is_running("chapter", "3"));
}

}  // namespace
}  // namespace qorva::chapters
