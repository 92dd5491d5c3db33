// Chapter batches: which nodes a batch covers, the start checks, cancelling,
// the active lookup, and the worker over real chapter files (without a
// model every chapter ends "failed", which the batch counts and passes).
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "core/error.hpp"
#include "core/task_executor.hpp"
#include "core/tasks.hpp"
#include "services/chapters/batch/batch.hpp"
#include "services/chapters/chapter_test_support.hpp"

namespace qorva::chapters {
namespace {

using namespace std::chrono_literals;
using testing::ChapterFixture;
using testing::node;

using qorva::testing::error_code_of;
using qorva::testing::wait_until;

// Root 1 (kind root) over home 2 and module 3; module 3 holds 4, removed 5
// (with child 8), excluded 6 (with child 9) and 7; 4 holds 10.
std::vector<docs_store::OutlineNode> outline_nodes() {
    auto removed = node(5, 3, 2, "Removed", "feature", 3);
    removed.change_kind = "removed";
    auto excluded = node(6, 3, 3, "Excluded", "feature", 3);
    excluded.excluded = true;
    return {node(1, std::nullopt, 0, "Root", "root", 1),
            node(2, 1, 0, "Home", "home", 2),
            node(3, 1, 1, "Module", "module", 2),
            node(4, 3, 1, "Four", "feature", 3),
            removed,
            excluded,
            node(7, 3, 4, "Seven", "feature", 3),
            node(8, 5, 0, "Under removed", "scenario", 4),
            node(9, 6, 0, "Under excluded", "scenario", 4),
            node(10, 4, 0, "Ten", "scenario", 4)};
}

TEST(ChapterBatchNodes, SelectionFollowsTheFlagsAndMarks) {
    struct Case {
        const char* name;
        std::int64_t root;
        bool replace;
        bool descendants;
        std::set<std::int64_t> written;
        std::vector<std::int64_t> expected;
    };
    auto nodes = outline_nodes();
    const std::vector<Case> cases{
        {"unknown root", 99, false, true, {}, {}},
        {"root alone", 3, false, false, {}, {3}},
        {"subtree in pre-order", 3, false, true, {}, {3, 4, 10, 7}},
        {"written nodes skipped, their children kept", 3, false, true, {3, 4}, {10, 7}},
        {"replacing keeps written nodes", 3, true, true, {3, 4}, {3, 4, 10, 7}},
        {"removed root: only its children", 5, false, true, {}, {8}},
        {"excluded root: only its children", 6, false, true, {}, {9}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(collect_chapter_batch_nodes(nodes, c.root, c.replace, c.descendants, c.written), c.expected);
    }
}

TEST(ChapterBatchNodes, OnlyNonBlankBodiesCountAsWritten) {
    std::vector<docs_store::ChapterRecord> chapters(3);
    chapters[0].node_id = 1;
    chapters[0].markdown = "Body";
    chapters[1].node_id = 2;
    chapters[1].markdown = " \n\t ";
    chapters[2].node_id = 3;
    EXPECT_EQ(collect_written_chapter_node_ids(chapters), (std::set<std::int64_t>{1}));
}

struct BatchFixture : ChapterFixture {
    BatchFixture() {
        product = add_product();
        write_outline(product, outline_nodes());
        registry = init_chapter_batch_registry();
        put_feature_state(state, registry);
    }

    ChapterBatch start(std::int64_t root, bool descendants, std::int64_t document = 1, bool replace = false) {
        return registry->start_chapter_batch(state, product.id, document, root, replace, descendants, "Be brief");
    }

    ChapterBatch wait_final(const std::string& id) {
        EXPECT_TRUE(wait_until([&] { return is_final_batch_status(registry->get_chapter_batch(id)->status); }));
        return *registry->get_chapter_batch(id);
    }

    db::ProductRow product;
    std::shared_ptr<ChapterBatchRegistry> registry;
};

TEST(ChapterBatchStart, RefusalsComeInTheirOrder) {
    BatchFixture f;
    EXPECT_EQ(error_code_of([&] { f.start(99, false, 2); }), "chapterBatch.documentMismatch");
    EXPECT_EQ(error_code_of([&] { f.start(99, false); }), "outline.nodeNotFound");
    EXPECT_EQ(error_code_of([&] { f.start(1, false); }), "chapterBatch.unsupportedLevel");
    EXPECT_EQ(error_code_of([&] { f.start(2, true); }), "chapterBatch.unsupportedLevel");
    EXPECT_EQ(error_code_of([&] { f.registry->start_chapter_batch(f.state, 999, 1, 3, false, false, {}); }),
              "product.notFound");
    EXPECT_EQ(error_code_of([&] { f.registry->cancel_chapter_batch(f.state, "batch-1-1"); }), "chapterBatch.notFound");
}

TEST(ChapterBatchStart, NothingToWriteIsFinishedAtOnceWithOnePublication) {
    BatchFixture f;
    auto chapter = testing::queued_chapter(2);
    chapter.status = "succeeded";
    chapter.markdown = "Home text";
    f.write_chapter(f.product, chapter);
    auto updates = f.registry->subscribe_updates();
    const auto batch = f.start(2, false);
    EXPECT_EQ(batch.status, "succeeded");
    EXPECT_TRUE(batch.targets.empty());
    EXPECT_EQ(batch.instruction, "Be brief");
    EXPECT_EQ(updates.try_recv().kind, decltype(updates.try_recv())::Kind::value);
    EXPECT_EQ(updates.try_recv().kind, decltype(updates.try_recv())::Kind::empty);

    // Cancelling a finished batch changes and publishes nothing.
    const auto after = f.registry->cancel_chapter_batch(f.state, batch.id);
    EXPECT_EQ(qorva::to_json(after), qorva::to_json(batch));
    EXPECT_EQ(updates.try_recv().kind, decltype(updates.try_recv())::Kind::empty);

    // Ids grow by one per batch, also within one millisecond.
    const auto next = f.start(2, false);
    const auto sequence = [](const std::string& id) { return std::stoll(id.substr(id.rfind('-') + 1)); };
    EXPECT_EQ(sequence(next.id), sequence(batch.id) + 1);
}

TEST(ChapterBatchRun, FailedNodesAreCountedAndTheBatchStillSucceeds) {
    BatchFixture f;  // no default model: every generation ends "failed"
    auto updates = f.registry->subscribe_updates();
    const auto batch = f.start(3, true);
    EXPECT_EQ(batch.status, "queued");
    EXPECT_EQ(batch.targets, (std::vector<std::int64_t>{3, 4, 10, 7}));
    const auto done = f.wait_final(batch.id);
    EXPECT_EQ(done.status, "succeeded");
    EXPECT_EQ(done.failed, 4u);
    EXPECT_EQ(done.succeeded, 0u);
    EXPECT_EQ(done.current_index, 3u);
    EXPECT_FALSE(done.current_node_id);
    EXPECT_EQ(f.chapter(f.product, 7)->instruction, "Be brief");

    std::vector<std::string> statuses;
    for (auto item = updates.try_recv(); item.kind == decltype(item)::Kind::value; item = updates.try_recv()) {
        if (statuses.empty() || statuses.back() != item.value->status) statuses.push_back(item.value->status);
    }
    EXPECT_EQ(statuses, (std::vector<std::string>{"queued", "running", "succeeded"}));
}

TEST(ChapterBatchRun, CancellingOneChapterCancelsTheBatch) {
    BatchFixture f;
    // A chapter whose generation a user keeps alive: the batch follows it.
    auto chapter = testing::queued_chapter(4);
    chapter.status = "running";
    f.write_chapter(f.product, chapter);
    const auto token = f.state.tasks->register_task("chapter", "4");
    const auto batch = f.start(4, false, 1, true);
    ASSERT_TRUE(wait_until([&] { return f.registry->get_chapter_batch(batch.id)->current_node_id == 4; }));
    ASSERT_TRUE(wait_until([&] { return f.registry->get_active_chapter_batch(f.product.id, 1, 4).has_value(); }));
    // The batch card of a page reads the active batch of its own product,
    // document and node: every product's documents and nodes count from 1,
    // so another product's same numbers are not this batch's.
    struct Other {
        const char* label;
        std::int64_t product, document, node;
    };
    for (const Other& other : {Other{"another product", f.product.id + 1, 1, 4}, Other{"another document", f.product.id, 2, 4},
                               Other{"a node outside the batch", f.product.id, 1, 7}}) {
        EXPECT_FALSE(f.registry->get_active_chapter_batch(other.product, other.document, other.node)) << other.label;
    }

    auto cancelled = chapter;
    cancelled.status = "cancelled";
    f.write_chapter(f.product, cancelled);
    const auto done = f.wait_final(batch.id);
    EXPECT_EQ(done.status, "cancelled");
    EXPECT_TRUE(done.cancel_requested);
    EXPECT_EQ(done.current_node_id, 4);
    EXPECT_FALSE(f.registry->get_active_chapter_batch(f.product.id, 1, 4));
    f.state.tasks->finish("chapter", "4", token);
}

TEST(ChapterBatchRun, CancelStopsTheCurrentGenerationAndANodeWithoutFileOrTaskDoesNotHang) {
    BatchFixture f;
    auto chapter = testing::queued_chapter(4);
    chapter.status = "running";
    f.write_chapter(f.product, chapter);
    const auto token = f.state.tasks->register_task("chapter", "4");
    const auto first = f.start(4, false, 1, true);
    ASSERT_TRUE(wait_until([&] { return f.registry->get_chapter_batch(first.id)->current_node_id == 4; }));

    // The file goes, the task ends: counted as failed after a grace, not waited on for ever.
    std::filesystem::remove(docs_store::chapter_file_path(f.paths(f.product), 4));
    f.state.tasks->finish("chapter", "4", token);
    const auto done = f.wait_final(first.id);
    EXPECT_EQ(done.status, "succeeded");
    EXPECT_EQ(done.failed, 1u);

    // Cancelling the batch cancels the chapter it is on.
    f.write_chapter(f.product, chapter);
    const auto again = f.state.tasks->register_task("chapter", "4");
    const auto second = f.start(4, false, 1, true);
    ASSERT_TRUE(wait_until([&] { return f.registry->get_chapter_batch(second.id)->current_node_id == 4; }));
    const auto answer = f.registry->cancel_chapter_batch(f.state, second.id);
    EXPECT_EQ(answer.status, "cancelled");
    EXPECT_TRUE(again.is_cancelled());
    EXPECT_EQ(f.chapter(f.product, 4)->status, "cancelled");
    EXPECT_EQ(qorva::to_json(f.registry->cancel_chapter_batch(f.state, second.id)), qorva::to_json(answer));
}

// What the server does at shut-down: cancel every registered task, then wait
// for the background work. A batch waiting on a chapter must end there, not
// go on to its next node after the wait.
TEST(ChapterBatchRun, AShutDownStopsTheBatchWithNothingLeftRunningOrWrittenLater) {
    BatchFixture f;
    auto chapter = testing::queued_chapter(4);
    chapter.status = "running";
    f.write_chapter(f.product, chapter);
    // A generation of node 4 that only a cancel ends; node 10 comes next.
    f.state.tasks->register_task("chapter", "4");
    const auto batch = f.start(4, true, 1, true);
    ASSERT_EQ(batch.targets, (std::vector<std::int64_t>{4, 10}));
    ASSERT_TRUE(wait_until([&] { return f.registry->get_chapter_batch(batch.id)->current_node_id == 4; }));
    const auto before = testing::read_text_file(docs_store::chapter_file_path(f.paths(f.product), 4));

    f.state.tasks->abort_all();
    ASSERT_TRUE(f.background.executor().shutdown(std::chrono::seconds(20)));
    EXPECT_EQ(f.background.executor().unfinished(), 0u);
    EXPECT_FALSE(f.state.tasks->is_running(kChapterBatchTaskKind, batch.id));
    // It ended, so whoever follows its updates stops waiting.
    EXPECT_EQ(f.registry->get_chapter_batch(batch.id)->status, "cancelled");
    // Nothing was started or written after the cancel.
    EXPECT_FALSE(f.chapter(f.product, 10));
    EXPECT_FALSE(f.state.tasks->is_running("chapter", "10"));
    EXPECT_EQ(testing::read_text_file(docs_store::chapter_file_path(f.paths(f.product), 4)), before);
    // A batch started once the executor has stopped runs nothing and says so.
    const auto refused = f.start(7, false, 1, true);
    EXPECT_EQ(refused.status, "cancelled");
    EXPECT_FALSE(f.state.tasks->is_running(kChapterBatchTaskKind, refused.id));
}

}  // namespace
}  // namespace qorva::chapters
