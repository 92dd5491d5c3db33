// The user's finish of the live exploration on real rows: which states may
// be finished, the live run's stop, and a failed draft leaving the session
// finishable again with the error shown.
#include <gtest/gtest.h>

#include <filesystem>

#include "fakes/fake_llm_provider_client.hpp"
#include "realtime/hub.hpp"
#include "core/error.hpp"
#include "services/chapters/chapter_test_support.hpp"
#include "services/docs_store/drafts.hpp"
#include "services/exploration/agent_codex/user_finish.hpp"
#include "services/exploration/live/state.hpp"
#include "services/llm/billing.hpp"

namespace qorva::exploration {
namespace {

using chapters::testing::node;

// Drives finish_exploration_and_draft_chapter against a real database and an in-memory exploration
// state. The fixture stores a product, a ready exploration session and an open recording for
// outline node 2; live() then puts the service into the state a test wants, and finish() reports
// the outcome as an error code or "ok". Tests judge the result from the service's view, its event
// titles and the stored rows. Rows and view are set separately, so a test that finishes more than
// once has to reset both.
class UserFinish : public chapters::testing::ChapterFixture, public ::testing::Test {
protected:
    UserFinish() {
        state.hub = realtime_hub_new();
        // The service must be registered in state before service() is used, since that looks it up
        // there.
        put_feature_state(state, make_exploration_service(state.hub));
        product = add_product();
        write_outline(product, {node(1, std::nullopt, 0, "首页", "home"), node(2, 1, 1, "Items")});
        auto connection = state.db->acquire();
        connection->execute(
            "INSERT INTO exploration_session (product_id, status, created_at, updated_at) VALUES (?, 'ready', 't', 't')",
            {product.id});
        // Read on the same connection and before the next insert, which could replace the last row
        // id.
        session = connection->last_insert_rowid();
        connection->execute(
            "INSERT INTO recording_session (id, product_id, outline_node_id, status, started_at, created_at, updated_at) "
            "VALUES ('rec-1', ?, 2, 'recording', 't', 't', 't')",
            {product.id});
    }

    ExplorationService& service() { return exploration_service(state); }

    // Builds a fresh view on each call, so errors recorded by an earlier finish are not copied
    // into it. Only the in-memory state changes; the database rows keep what they had.
    void live(std::string status, bool recording = true, std::optional<std::string> mode = std::nullopt,
              bool overwrite = false) {
        ExplorationStateView view;
        view.status = std::move(status);
        view.session_id = session;
        view.product_id = product.id;
        view.node_id = 2;
        view.mode = std::move(mode);
        // Without a recording the id stays unset, which is how the noRecording cases arise
        // although the row rec-1 exists.
        if (recording) view.recording_id = "rec-1";
        view.overwrite_existing = overwrite;
        service().replace_exploration_state(view);
    }

    // Nothing in these tests reacts to a stop request, so the short default wait keeps the timeout
    // case quick. Only ApiError is turned into a code; other exceptions fail the test.
    std::string finish(std::chrono::milliseconds wait = std::chrono::milliseconds(200)) {
        try {
            finish_exploration_and_draft_chapter(state, wait);
        } catch (const ApiError& error) {
            return error.code();
        }
        return "ok";
    }

    std::vector<std::string> event_titles() {
        std::vector<std::string> out;
        for (const auto& event : service().exploration_events_since(std::nullopt, 0).events) out.push_back(event.title);
        return out;
    }

    db::ProductRow product;
    std::int64_t session = 0;
};

TEST_F(UserFinish, OnlyAFinishableSessionIsTaken) {
    struct Case {
        std::string status;
        bool recording;
        std::optional<std::string> mode;
        std::string expected;
    };
    // Status is decisive for the first three rows, which are refused despite having a recording.
    // An exploring session is refused here because its mode is "auto", and ready or cancelled ones
    // because no recording is attached.
    const std::vector<Case> cases{
        {"idle", true, std::nullopt, "exploration.notReady"},
        {"failed", true, std::nullopt, "exploration.notReady"},
        {"finishing", true, std::nullopt, "exploration.busy"},
        {"exploring", true, "auto", "exploration.autoRunning"},
        {"ready", false, std::nullopt, "exploration.noRecording"},
        {"cancelled", false, std::nullopt, "exploration.noRecording"},
    };
    for (const auto& c : cases) {
        live(c.status, c.recording, c.mode);
        EXPECT_EQ(finish(), c.expected) << c.status;
    }
    live("completed");
    // No model is configured in this test, so "ok" also shows that no draft was attempted.
    EXPECT_EQ(finish(), "ok");
    // The list covers the whole test, so this also proves that none of the six refusals above
    // published an event.
    EXPECT_TRUE(event_titles().empty()) << "a completed session is answered unchanged";
}

TEST_F(UserFinish, ALiveRunThatDoesNotStopLeavesTheSessionCancelled) {
    live("ready");
    // A ready session counts as live, so the finish first waits for it to stop and gives up after
    // 200 ms.
    EXPECT_EQ(finish(), "exploration.stopTimeout");
    ExplorationStateView view;
    // Copies the view out inside the callback, so that the checks below work on a snapshot.
    service().read_state([&](const ExplorationServiceState& s) { view = s.view; });
    EXPECT_EQ(view.status, "cancelled");
    // The timeout is not a dead end: the session moves to cancelled, a state from which the next
    // test's finish gets as far as drafting.
    EXPECT_TRUE(view.can_finish);
    EXPECT_EQ(event_titles(), (std::vector<std::string>{"User action · finished exploration", "Timed out while stopping the exploration session"}));
}

TEST_F(UserFinish, AFailedDraftShowsTheErrorAndStaysFinishable) {
    live("cancelled");
    // No model is configured: the chapter from the recording cannot be written.
    const auto code = finish();
    // The exact code is left open here; what matters is that the same code reaches last_error_code
    // below.
    EXPECT_NE(code, "ok");
    ExplorationStateView view;
    service().read_state([&](const ExplorationServiceState& s) { view = s.view; });
    EXPECT_EQ(view.status, "cancelled");
    EXPECT_TRUE(view.can_finish);
    EXPECT_EQ(view.last_step, "生成草稿失败，可重试");
    EXPECT_EQ(view.last_error_code, code);
    {
        auto connection = state.db->acquire();
        // The recording is closed even though the draft failed, so stopping it does not depend on
        // the chapter being written. The inner block ends the statement and connection before the
        // state is changed again.
        db::Statement statement(*connection, "SELECT status FROM recording_session WHERE id = 'rec-1'");
        ASSERT_TRUE(statement.step());
        EXPECT_EQ(statement.column_text(0), "stopped");
    }

    ModelConfig model;
    model.provider = "openai";
    model.model = "writer-1";
    // A billing error carries the provider and model, and both are copied into the view for
    // display.
    record_draft_failure_state(state, model_billing_required_error(model));
    service().read_state([&](const ExplorationServiceState& s) { view = s.view; });
    EXPECT_EQ(view.last_error_provider, "openai");
    EXPECT_EQ(view.last_error_model, "writer-1");
    // Has to follow the billing failure: only then do the empty fields show that an ordinary error
    // clears the old provider and model, instead of their never having been set.
    record_draft_failure_state(state, bad_request("exploration.draftFailed"));
    service().read_state([&](const ExplorationServiceState& s) { view = s.view; });
    EXPECT_EQ(view.last_error_provider, std::nullopt);
    EXPECT_EQ(view.last_error_code, "exploration.draftFailed");
}

// Counts regular files at any depth. Opening and advancing report through ec instead of throwing,
// so a folder that does not exist yet gives 0, and an error midway ends the walk with the count so
// far.
std::size_t draft_files_under(const std::filesystem::path& folder) {
    std::size_t count = 0;
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(folder, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        if (it->is_regular_file()) ++count;
    }
    return count;
}

using qorva::testing::chat_answer;

// The chapter written from the recording is left pending for the user, or,
// in an overwrite session, applied at once: the chapter holds its text and
// the draft is gone. A draft the chapter save refuses fails the finish.
TEST_F(UserFinish, TheDraftIsAppliedOnlyInAnOverwriteSession) {
    qorva::testing::FakeLlmProvider provider;
    const auto draft_files = [&] { return draft_files_under(docs_store::drafts_dir(state.data_root)); };
    add_default_model(provider.base_url("/v1"));
    auto existing = chapters::testing::queued_chapter(2, "text");
    existing.status = "succeeded";
    existing.markdown = "What the user wrote";
    struct Case {
        bool overwrite;
        std::string answer;
        std::string expected;
        std::string body;
    };
    // The order matters, because the first case leaves a draft file that the second one counts.
    // The third answer has 1,000,108 characters, 8 of heading and 1,000,100 of filler, and the
    // chapter save refuses it, so the user's text must survive even in an overwrite session.
    const std::vector<Case> cases{
        {false, "# Items pending", "ok", "What the user wrote"},
        {true, "# Items applied", "ok", "# Items applied"},
        {true, "# Huge\n\n" + std::string(1'000'100, 'x'), "chapter.invalidMarkdown", "What the user wrote"},
    };
    for (const auto& c : cases) {
        // Shortened so that a failure in the last case does not print a million characters.
        SCOPED_TRACE(c.answer.substr(0, 20));
        // Undoes the previous case: the second one replaces the chapter text, and a finish leaves
        // the recording stopped. Without both resets the next case would start from its
        // predecessor's result.
        write_chapter(product, existing);
        exec("UPDATE recording_session SET status = 'recording' WHERE id = 'rec-1'");
        provider.script_json(200, nlohmann::json::parse(chat_answer(c.answer)));
        live("cancelled", true, std::nullopt, c.overwrite);
        EXPECT_EQ(finish(), c.expected);

        ExplorationStateView view;
        service().read_state([&](const ExplorationServiceState& s) { view = s.view; });
        // The new variable hides the fixture's method of the same name within its own initializer,
        // hence this->. The dereference relies on the chapter written at the top of the loop.
        const auto chapter = *this->chapter(product, 2);
        EXPECT_EQ(chapter.markdown, c.body);
        if (c.expected != "ok") {
            EXPECT_EQ(view.status, "cancelled");
            EXPECT_TRUE(view.can_finish);
            EXPECT_EQ(view.last_error_code, c.expected);
            continue;
        }
        EXPECT_EQ(view.status, "completed");
        if (c.overwrite) {
            EXPECT_FALSE(chapter.draft_id);
            // One file remains from the first case. If applying left its draft behind, the count
            // would be 2.
            EXPECT_EQ(draft_files(), 1u) << "the applied draft's file is deleted, the pending one stays";
        } else {
            // The user's text is still in the chapter, which only points to the draft. The
            // assertion guards the dereference of draft_id that follows.
            ASSERT_TRUE(chapter.draft_id);
            EXPECT_TRUE(std::filesystem::exists(
                docs_store::draft_file_path(docs_store::drafts_dir(state.data_root), product.id, *chapter.draft_id)));
        }
    }
}

}  // namespace
}  // namespace qorva::exploration
