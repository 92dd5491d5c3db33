// The end of a batch item: which of the session's chapter drafts replace
// their chapters, the automatic application on real files, its failure,
// and the item and batch states each outcome leaves.
#include "services/exploration/batch/item_finish.hpp"

#include <gtest/gtest.h>

#include "realtime/hub.hpp"
#include "core/error.hpp"
#include "services/docs_store/drafts.hpp"
#include "services/exploration/batch/registry.hpp"
#include "services/exploration/live/state.hpp"
#include "tests/services/chapters/chapter_test_support.hpp"
#include "tests/services/exploration/batch/batch_test_support.hpp"

namespace qorva::exploration {
namespace {

using chapters::testing::node;
using docs_store::ChapterRecord;

// Builds a chapter that meets every condition for taking its draft except, depending on body, the
// one about existing text: document 1, session 5, status "succeeded" and a draft id. The chapter
// id equals the node id, and both times are kTime, which the draft's base time is later compared
// with.
ChapterRecord session_chapter(std::int64_t node_id, std::optional<std::string> body, std::string draft) {
    ChapterRecord chapter;
    chapter.id = chapter.node_id = node_id;
    chapter.document_id = 1;
    chapter.exploration_session_id = 5;
    chapter.status = "succeeded";
    chapter.markdown = std::move(body);
    chapter.draft_id = std::move(draft);
    chapter.created_at = chapter.updated_at = chapters::testing::kTime;
    return chapter;
}

// A draft is selected if its chapter belongs to the given document and session, has succeeded and
// names a draft, and if its text may be replaced. Text may be replaced when it is blank, when it
// was written directly and never edited by hand, or when overwriting is on.
TEST(BatchDraftSelection, KeepsTheSessionsReplaceableChaptersInListOrder) {
    struct Case {
        const char* name;
        ChapterRecord chapter;
        bool overwrite;
        bool selected;
    };
    // The chapter is taken by value, so each case changes its own copy and the shared empty and
    // written chapters stay as they are for the cases after it.
    auto with = [](ChapterRecord chapter, auto change) {
        change(chapter);
        return chapter;
    };
    const auto empty = session_chapter(3, std::nullopt, "d");
    const auto written = session_chapter(3, std::string("# Hand written"), "d");
    // Cases built on empty start from a chapter that would be selected and break one condition
    // each, so a rejection points to that condition. Cases built on written vary what allows
    // existing text to be replaced.
    const std::vector<Case> cases{
        {"no body", empty, false, true},
        {"white space only", session_chapter(3, std::string(" \n\t"), "d"), false, true},
        {"hand-written text", written, false, false},
        {"hand-written text, overwrite", written, true, true},
        {"direct write never edited", with(written, [](auto& c) { c.direct_written = true; }), false, true},
        {"direct write edited by hand", with(written, [](auto& c) { c.direct_written = c.manual_edited = true; }), false, false},
        {"another document", with(empty, [](auto& c) { c.document_id = 2; }), false, false},
        {"no document", with(empty, [](auto& c) { c.document_id.reset(); }), false, false},
        {"another session", with(empty, [](auto& c) { c.exploration_session_id = 6; }), false, false},
        {"not succeeded", with(empty, [](auto& c) { c.status = "failed"; }), false, false},
        {"no draft", with(empty, [](auto& c) { c.draft_id.reset(); }), false, false},
    };
    for (const auto& c : cases) {
        // Each list holds a single chapter, so the size of the result is enough to tell selected
        // from rejected.
        const auto ids = select_session_draft_ids({c.chapter}, 1, 5, c.overwrite);
        EXPECT_EQ(ids.size(), c.selected ? 1u : 0u) << c.name;
    }
    // Node 4 with draft "b" is listed before node 3 with draft "a". The result keeps that order,
    // which sorting by node or by draft id would reverse.
    EXPECT_EQ(select_session_draft_ids({session_chapter(4, {}, "b"), session_chapter(3, {}, "a")}, 1, 5, false),
              (std::vector<std::string>{"b", "a"}));
}

// Runs the end of an item against a real data folder, database and event hub. A test writes
// chapters and drafts to disk, calls finish() with an outcome, and then checks the files as well
// as the batch in the registry.
class BatchItemFinish : public ::testing::Test, public chapters::testing::ChapterFixture {
protected:
    void SetUp() override {
        state.hub = realtime_hub_new();
        put_feature_state(state, make_exploration_service(state.hub));
        events = state.hub->subscribe();
        product = add_product();
        // Nodes 3 and 4, a feature and the scenario below it, are the ones the tests give chapters
        // to.
        write_outline(product, {node(1, std::nullopt, 0, "首页", "home", 1), node(2, std::nullopt, 1, "账户", "module", 1),
                                node(3, 2, 0, "登录", "feature", 2), node(4, 3, 0, "邮箱登录", "scenario", 3)});
        auto batch = testing_batch::make_batch("b", {"running", "pending"});
        batch.status = "running";
        batch.product_id = product.id;
        batch.document_id = 1;
        // The same session id 5 is used by the chapters, the drafts, the database row and
        // finish(). If one of them differed, the drafts would no longer count as this item's.
        batch.items[0].session_id = 5;
        batch.current_item_id = "b-1";
        registry.batches.with([&](auto& batches) { batches["b"] = batch; });
        // The default settings do not overwrite existing text. The test of an overwriting batch
        // switches that on in this entry before finishing.
        registry.runs.with([&](auto& runs) { runs["b"] = BatchRunSettings{}; });
        // The item's session, whose experience an applied draft records.
        exec("INSERT INTO exploration_session (id, product_id, status, created_at, updated_at) VALUES (5, ?, 'completed', ?, ?)",
             {product.id, chapters::testing::kTime, chapters::testing::kTime});
    }

    // A chapter of session 5 that names its draft, and the draft itself.
    void chapter_with_draft(std::int64_t node_id, std::optional<std::string> body, const std::string& draft_id,
                            const std::string& base_updated_at = chapters::testing::kTime) {
        write_chapter(product, session_chapter(node_id, std::move(body), draft_id));
        docs_store::ChapterDraft draft;
        draft.id = draft_id;
        draft.product_id = product.id;
        draft.document_id = 1;
        draft.node_id = node_id;
        draft.source = "exploration";
        // The node id in the text lets a test tell which draft ended up in which chapter.
        draft.markdown = "# Draft of " + std::to_string(node_id);
        // The draft records the chapter time it was based on. By default this equals the chapter's
        // own updated_at, so it can be applied; another value makes applying it a conflict.
        draft.base_updated_at = base_updated_at;
        draft.exploration_session_id = 5;
        draft.created_at = chapters::testing::kTime;
        docs_store::write_draft_file(docs_store::drafts_dir(state.data_root), draft);
    }

    bool draft_exists(const std::string& id) {
        return std::filesystem::exists(docs_store::draft_file_path(docs_store::drafts_dir(state.data_root), product.id, id));
    }

    // The result is false after a completed or paused session. It is true when the item failed or
    // was cancelled, when applying a draft failed, and when the batch is gone.
    bool finish(const BatchItemSessionOutcome& outcome) {
        return finish_batch_item(outcome, registry, state, "b", "b-1", 5);
    }

    ExplorationBatchView batch() { return *lookup_exploration_batch(registry, "b"); }

    db::ProductRow product;
    ExplorationBatchRegistry registry;
    HubReceiver events;
};

// The two chapters differ only in whether they hold text, so one call shows both paths. The item
// succeeds even though one draft was left unapplied, and it carries no message about it.
TEST_F(BatchItemFinish, ACompletedSessionsDraftsAreAppliedWhereTheyMayReplaceTheChapter) {
    chapter_with_draft(3, std::nullopt, "draft-3");
    chapter_with_draft(4, std::string("# Written by hand"), "draft-4");
    EXPECT_FALSE(finish(BatchSessionCompleted{}));
    const auto item = batch().items[0];
    EXPECT_EQ(item.status, "succeeded") << item.message.value_or("");
    EXPECT_FALSE(item.message);
    EXPECT_EQ(item.session_id, 5);

    // Applying a draft has three effects that belong together: its text becomes the chapter's, the
    // chapter no longer names it, and its file is removed.
    EXPECT_EQ(chapter(product, 3)->markdown, "# Draft of 3");
    EXPECT_FALSE(chapter(product, 3)->draft_id);
    EXPECT_FALSE(draft_exists("draft-3"));
    // Text written by hand is kept, and its draft stays for the user.
    EXPECT_EQ(chapter(product, 4)->markdown, "# Written by hand");
    EXPECT_EQ(chapter(product, 4)->draft_id, "draft-4");
    EXPECT_TRUE(draft_exists("draft-4"));
}

// Uses the same hand-written chapter 4 that is kept in the test above. The overwrite flag is the
// only difference, so it alone accounts for the replacement.
TEST_F(BatchItemFinish, AnOverwritingBatchReplacesHandWrittenText) {
    registry.runs.with([](auto& runs) { runs["b"].start.overwrite_existing = true; });
    chapter_with_draft(4, std::string("# Written by hand"), "draft-4");
    EXPECT_FALSE(finish(BatchSessionCompleted{}));
    EXPECT_EQ(chapter(product, 4)->markdown, "# Draft of 4");
    EXPECT_FALSE(draft_exists("draft-4"));
}

// Draft 3 is based on a time other than its chapter's updated_at, so applying it fails, while
// draft 4 matches and is applied first. Completing the session is therefore not enough for
// success: the item fails with the error's own code.
TEST_F(BatchItemFinish, AConflictingDraftFailsTheItemAndAbortsTheBatch) {
    // The listing puts 4 before 3 (equal times, larger id first).
    chapter_with_draft(3, std::nullopt, "draft-3", "2025-06-01T00:00:00.000Z");
    chapter_with_draft(4, std::nullopt, "draft-4");
    EXPECT_TRUE(finish(BatchSessionCompleted{}));
    const auto after = batch();
    EXPECT_EQ(after.items[0].status, "failed");
    EXPECT_EQ(after.items[0].failure_type, "chapter.conflict");
    // The message joins a fixed prefix with the text of the error. The expected text is built from
    // the same error, so rewording that error does not break this test.
    EXPECT_EQ(after.items[0].message, "探索完成，但自动应用草稿失败：" + conflict("chapter.conflict").message());
    EXPECT_EQ(after.items[1].status, "skipped");
    EXPECT_EQ(after.status, "failed");
    // The draft before the conflict stays applied; the conflicting one stays on disk.
    EXPECT_FALSE(draft_exists("draft-4"));
    // Drafts are applied one by one without rolling back, so a conflict partway leaves the earlier
    // chapters changed.
    EXPECT_EQ(chapter(product, 4)->markdown, "# Draft of 4");
    EXPECT_TRUE(draft_exists("draft-3"));
}

// The outcomes run one after another on the same batch, so each starts from what the one before
// left. Pausing keeps the item running and current, which is why the cancelled outcome can still
// end it.
TEST_F(BatchItemFinish, PausedCancelledAndFailedOutcomes) {
    EXPECT_FALSE(finish(BatchSessionPaused{}));
    EXPECT_EQ(batch().status, "paused");
    EXPECT_EQ(batch().pause_reason, "user");
    EXPECT_EQ(batch().items[0].status, "running");
    EXPECT_EQ(batch().current_item_id, "b-1");

    EXPECT_TRUE(finish(BatchSessionCancelled{}));
    EXPECT_EQ(batch().items[0].status, "cancelled");
    EXPECT_EQ(batch().items[0].failure_type, "cancelled");
    EXPECT_EQ(batch().items[0].message, "批量探索已取消");

    // The cancelled outcome has ended the item, so it is set back to running by hand before the
    // failed one is tried.
    registry.batches.with([](auto& batches) { batches["b"].items[0].status = "running"; });
    EXPECT_TRUE(finish(BatchSessionFailed{"探索失败", std::string("exploration.codexFailed")}));
    EXPECT_EQ(batch().items[0].status, "failed");
    EXPECT_EQ(batch().status, "failed");
}

// Only the batch entry is removed; its run settings stay in the registry. The draft file and the
// chapter's link to it must both survive, since there is no batch left to say which document or
// product they would be applied for.
TEST_F(BatchItemFinish, ABatchGoneFromTheRegistryFailsBeforeAnyChapterIsRead) {
    chapter_with_draft(3, std::nullopt, "draft-3");
    registry.batches.with([](auto& batches) { batches.clear(); });
    EXPECT_TRUE(finish(BatchSessionCompleted{}));
    EXPECT_TRUE(draft_exists("draft-3"));
    EXPECT_TRUE(chapter(product, 3)->draft_id);
}

}  // namespace
}  // namespace qorva::exploration
