// The chapter operations on real files: saving with its checks, cancelling,
// finding by session, starting a generation, copying, storing pasted images,
// choosing the descendants of a recording chapter and the start-up recovery
// of chapters a restart cut short.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string_view>
#include <map>
#include <thread>

#include "core/error.hpp"
#include "core/tasks.hpp"
#include "services/chapters/copy.hpp"
#include "services/chapters/generation/generation_task.hpp"
#include "services/chapters/images/image_upload.hpp"
#include "services/chapters/records/generation_sessions.hpp"
#include "services/chapters/records/operations.hpp"
#include "services/chapters/generation/recording.hpp"
#include "services/chapters/generation/recovery.hpp"
#include "services/chapters/save.hpp"
#include "services/docs_store/save_temporaries.hpp"
#include "project_folder/folder_lane.hpp"
#include "services/chapters/chapter_test_support.hpp"
#include "tests/services/docs_store/log_lines.hpp"

namespace qorva::chapters {
namespace {

using namespace std::chrono_literals;
using testing::ChapterFixture;
using testing::node;
using testing::queued_chapter;
using docs_store::ChapterRecord;

using qorva::testing::error_code_of;
using qorva::testing::wait_until;

// "<node>.assets/paste-<32 lowercase hex>.<extension>"
bool is_paste_path(const std::string& path, const std::string& node, const std::string& extension) {
    const std::string head = node + ".assets/paste-";
    const std::string tail = "." + extension;
    // The length is checked first, which keeps the substr below in range and pins the random part
    // to exactly 32 characters. For node 12 and png that is 16 + 32 + 4 = 52 characters.
    if (path.size() != head.size() + 32 + tail.size() || !path.starts_with(head) || !path.ends_with(tail)) return false;
    const auto hex = path.substr(head.size(), 32);
    return hex.find_first_not_of("0123456789abcdef") == std::string::npos;
}

ChapterRecord written_chapter(std::int64_t node_id, std::string status, std::optional<std::string> body,
                              std::string updated_at = "2026-02-01T08:00:00.000Z") {
    // Starts from a queued text chapter and sets the status, body and time directly, so a test can
    // put any state on disk without going through the service. No body means a chapter without
    // markdown. The default time is fixed, and the tests repeat it where they need a matching
    // base.
    auto chapter = queued_chapter(node_id, "text");
    chapter.status = std::move(status);
    chapter.markdown = std::move(body);
    chapter.updated_at = std::move(updated_at);
    chapter.document_id = 1;
    return chapter;
}

// Home 1, module 2 with features 3 (and its scenario 6), 4 (removed) and 5
// (excluded).
struct ServiceFixture : ChapterFixture {
    ServiceFixture() {
        product = add_product();
        auto removed = node(4, 2, 2, "Old report", "feature", 2);
        removed.change_kind = "removed";
        auto excluded = node(5, 2, 3, "Internal", "feature", 2);
        excluded.excluded = true;
        auto feature = node(3, 2, 1, "Create order", "feature", 2);
        feature.exploration_goal = "Create an order";
        write_outline(product, {node(1, std::nullopt, 0, "首页", "home", 1), node(2, std::nullopt, 1, "Orders", "module", 1),
                                feature, removed, excluded, node(6, 3, 0, "Pay", "scenario", 3)});
    }

    // An empty base stands for a client that has seen no earlier chapter; otherwise it has to be
    // the update time of the stored chapter.
    ChapterView save(std::int64_t node_id, std::string markdown, std::string base = {}, bool manual = true) {
        return save_chapter_markdown(state, product.id, node_id, {std::move(markdown), std::move(base)}, manual);
    }

    db::ProductRow product;
};

TEST(ChapterInputs, ObjectsAndArraysReadAsTheRecords) {
    // An array is read by position: node id, instruction, mode. Null leaves the instruction unset,
    // and the mode keeps its blanks because trimming is left to the start of a generation.
    const auto create = read_create_chapter_input(parse_json_strict(R"([7, null, " text "])"));
    EXPECT_EQ(create.node_id, 7);
    EXPECT_EQ(create.mode, " text ");
    EXPECT_FALSE(create.instruction);
    // The unknown member is ignored, and the flags and instruction that are left out take their
    // defaults.
    const auto batch = read_start_batch_input(parse_json_strict(R"({"documentId":1,"rootNodeId":2,"extra":[1]})"));
    EXPECT_FALSE(batch.replace_existing);
    EXPECT_FALSE(batch.include_descendants);
    EXPECT_FALSE(batch.instruction);
    // A base that is left out reads as empty, while an explicit null is refused in the list below.
    EXPECT_EQ(read_save_chapter_input(parse_json_strict(R"({"markdown":"x"})")).base_updated_at, "");

    // Each of these is not the record: the route answers 422.
    for (const auto* text : {R"({"markdown":"x","baseUpdatedAt":null})", R"({"baseUpdatedAt":"t"})",
                             R"({"markdown":7})", R"(["x","t","extra"])"}) {
        EXPECT_THROW(read_save_chapter_input(parse_json_strict(text)), JsonShapeError) << text;
    }
    EXPECT_THROW(read_start_batch_input(parse_json_strict(R"({"documentId":1})")), JsonShapeError);
    EXPECT_THROW(read_copy_chapter_input(parse_json_strict(R"({"targetNodeId":"4"})")), JsonShapeError);
}

TEST(ChapterSave, RefusalsInTheirOrderLeaveTheFileAlone) {
    // The stored chapter and the registered task are separate, because a running status alone does
    // not make a chapter busy; it takes a live task as well.
    struct Case {
        const char* name;
        std::int64_t node_id;
        std::optional<ChapterRecord> stored;
        bool registered;
        std::string base;
        std::string code;
    };
    const auto stored = written_chapter(3, "succeeded", "Body");
    // The running chapter comes with its right base, so a conflict cannot be what refuses it. The
    // bases in another letter case or precision name the same moment as the stored time, yet they
    // conflict, as the base is compared as text and not as a time.
    const std::vector<Case> cases{
        {"missing node", 99, std::nullopt, false, "", "outline.nodeNotFound"},
        {"removed node", 4, std::nullopt, false, "", "chapter.nodeRemoved"},
        {"running with a task", 3, written_chapter(3, "running", "Body"), true, "2026-02-01T08:00:00.000Z",
         "chapter.busy"},
        {"existing without a base", 3, stored, false, "", "chapter.conflict"},
        {"base in other letter case", 3, stored, false, "2026-02-01t08:00:00.000z", "chapter.conflict"},
        {"base with a trailing blank", 3, stored, false, "2026-02-01T08:00:00.000Z ", "chapter.conflict"},
        {"base of another precision", 3, stored, false, "2026-02-01T08:00:00Z", "chapter.conflict"},
        {"base but no chapter", 3, std::nullopt, false, "2026-02-01T08:00:00.000Z", "chapter.notFound"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ServiceFixture f;
        if (c.stored) f.write_chapter(f.product, *c.stored);
        CancellationToken token;
        if (c.registered) token = f.state.tasks->register_task("chapter", std::to_string(c.node_id));
        const auto before = f.chapter(f.product, c.node_id);
        EXPECT_EQ(error_code_of([&] { f.save(c.node_id, "New", c.base); }), c.code);
        // An absent chapter reads as an empty optional, so where nothing was stored this also
        // proves that the refusal created no file.
        EXPECT_EQ(f.chapter(f.product, c.node_id), before);
    }
}

TEST(ChapterSave, SizeLimitCountsTheBytesAsReceived) {
    ServiceFixture f;
    // Trimming would leave nothing of these blanks, so the refusal shows that the size is checked
    // before trimming.
    EXPECT_EQ(error_code_of([&] { f.save(3, std::string(1'000'001, ' ')); }), "chapter.invalidMarkdown");
    EXPECT_FALSE(f.chapter(f.product, 3));
    // 999,999 letters and the line break make exactly 1,000,000 bytes, which is still accepted;
    // the break is then trimmed from what is stored.
    const auto view = f.save(3, std::string(999'999, 'a') + "\n");
    EXPECT_EQ(view.markdown->size(), 999'999u);
}

TEST(ChapterSave, FirstSaveWritesATextChapterAndEachSaveNeedsTheLastTime) {
    ServiceFixture f;
    const auto first = f.save(3, "\n\n  # Orders  \n\n");
    const auto stored = *f.chapter(f.product, 3);
    EXPECT_EQ(stored.mode, "text");
    EXPECT_EQ(stored.status, "succeeded");
    EXPECT_EQ(stored.chat_history, "[]");
    // There was no chapter before, so the goal is taken from the outline node.
    EXPECT_EQ(stored.exploration_goal, "Create an order");
    EXPECT_EQ(stored.markdown, "# Orders");
    EXPECT_TRUE(stored.manual_edited);
    // The answer has to carry the time on file, since the client sends it back as the base of its
    // next save.
    EXPECT_EQ(first.updated_at, stored.updated_at);

    // Back to back, in the same millisecond or not, each save gets a new time.
    const auto second = f.save(3, "Second", first.updated_at);
    EXPECT_NE(second.updated_at, first.updated_at);
    // The second save replaced the first time, so a client still holding it is refused and the
    // file keeps the second text.
    EXPECT_EQ(error_code_of([&] { f.save(3, "Stale", first.updated_at); }), "chapter.conflict");
    EXPECT_EQ(f.chapter(f.product, 3)->markdown, "Second");
}

TEST(ChapterSave, ClearsTheGenerationLeftoversAndFollowsTheEditFlag) {
    ServiceFixture f;
    auto chapter = written_chapter(3, "running", "Old");
    chapter.draft_id = "draft-3-1-1";
    chapter.failure_reason = "任务已中断";
    chapter.direct_written = true;
    chapter.context_summary = "summary";
    f.write_chapter(f.product, chapter);  // "running" with no task: not busy

    const auto view = f.save(3, "Applied", chapter.updated_at, false);
    EXPECT_EQ(view.status, "succeeded");
    const auto stored = *f.chapter(f.product, 3);
    EXPECT_FALSE(stored.draft_id);
    EXPECT_FALSE(stored.failure_reason);
    EXPECT_FALSE(stored.direct_written);
    EXPECT_FALSE(stored.manual_edited);
    EXPECT_EQ(stored.context_summary, "summary");
    EXPECT_EQ(stored.generated_at, stored.updated_at);
}

TEST(ChapterCancel, OnlyChaptersInFlightAreCancelledAndTheTokenFiresAfterTheWrite) {
    ServiceFixture f;
    EXPECT_FALSE(cancel_chapter_generation(f.state, f.product.id, 3));  // no chapter
    f.write_chapter(f.product, written_chapter(3, "succeeded", "Body"));
    const auto before = f.chapter(f.product, 3);
    EXPECT_FALSE(cancel_chapter_generation(f.state, f.product.id, 3));
    EXPECT_EQ(f.chapter(f.product, 3), before);

    f.write_chapter(f.product, queued_chapter(3));
    const auto token = f.state.tasks->register_task("chapter", "3");
    bool cancelled_on_file = false;
    // A stop callback runs inside the call that requests the stop, on the same thread. Reading the
    // file there shows what was on disk when the token fired: had it fired before the write, the
    // status would still be queued.
    std::stop_callback on_fire(token.stop_token(), [&] {
        cancelled_on_file = f.chapter(f.product, 3)->status == "cancelled";
    });
    EXPECT_TRUE(cancel_chapter_generation(f.state, f.product.id, 3));
    EXPECT_TRUE(token.is_cancelled());
    EXPECT_TRUE(cancelled_on_file);
    // No generation runs in this test to clear its own entry, so the cancel itself must have
    // removed it from the registry.
    EXPECT_FALSE(f.state.tasks->is_running("chapter", "3"));
    const auto stored = *f.chapter(f.product, 3);
    EXPECT_EQ(stored.failure_reason, "文档生成已取消");
    EXPECT_EQ(stored.last_step, "用户已取消生成");
    EXPECT_FALSE(cancel_chapter_generation(f.state, f.product.id, 3));

    // Left in flight by a restart: no task, cancelled all the same.
    f.write_chapter(f.product, queued_chapter(6));
    EXPECT_TRUE(cancel_chapter_generation(f.state, f.product.id, 6));
    EXPECT_EQ(error_code_of([&] { cancel_chapter_generation(f.state, 999, 3); }), "product.notFound");
}

// Sessions of an earlier run are learnt from the chapters' heads as the start
// reads each product's chapters. Two products holding one session (a copied
// docs folder): the first in database order wins. An id that is a node's (a
// chapter without a head reads with it) or that no chapter carries finds
// nothing; while a product's chapters are unread since the start, an unknown
// id says so instead of "not found", and a known one is still answered.
TEST(ChapterSession, SessionsAreLearntFromTheChaptersHeadsAndNoOtherIdFindsAChapter) {
    ServiceFixture f;
    const auto other = f.add_product();
    f.write_outline(other, {node(3, std::nullopt, 0, "Other")});
    auto mine = written_chapter(3, "succeeded", "Mine");
    mine.session_id = 777;
    f.write_chapter(f.product, mine);
    auto theirs = written_chapter(3, "succeeded", "Theirs");
    theirs.session_id = 777;
    f.write_chapter(other, theirs);
    // A hand-written chapter without a head, queued (blank): its session reads as its node.
    qorva::testing::write_text_file(f.paths(other).root / "chapters/5.md", "");
    // Saved through the server once, the head keeps that node id.
    auto saved = written_chapter(6, "queued", "");
    saved.session_id = 6;
    f.write_chapter(other, saved);
    // The chapters are on disk by now, but a lookup does not read them: it knows only the sessions
    // learnt so far.
    EXPECT_EQ(error_code_of([&] { find_chapter_by_session(f.state, 777); }), "chapter.notFound") << "before the start's read";

    // Besides marking interrupted chapters, this pass reads the heads and fills the session
    // lookup.
    recover_interrupted_chapters(f.state);
    const auto found = find_chapter_by_session(f.state, 777);
    EXPECT_EQ(found.paths.project_id, f.product.id);
    EXPECT_EQ(found.chapter.markdown, "Mine");
    // 3 is a node with a chapter in both products, 5 has no head, 6 has a head whose session
    // equals its node, and 778 is on no chapter.
    for (const std::int64_t id : {3, 5, 6, 778}) {
        EXPECT_EQ(error_code_of([&] { find_chapter_by_session(f.state, id); }), "chapter.notFound") << id;
    }

    // Marks the second product as still unread. Its chapters might hold 778, so the lookup cannot
    // say that the id does not exist; 777 is already known and is answered.
    generation_sessions(f.state).expect(other.id);
    EXPECT_EQ(error_code_of([&] { find_chapter_by_session(f.state, 778); }), "docs.folderNotAnswering");
    EXPECT_EQ(find_chapter_by_session(f.state, 777).chapter.markdown, "Mine");
    // With the product marked as read, no place is left where the id could turn up, and the answer
    // is a plain not found again.
    generation_sessions(f.state).read(other.id);
    EXPECT_EQ(error_code_of([&] { find_chapter_by_session(f.state, 778); }), "chapter.notFound");
}

TEST(ChapterStart, ModeIsTrimmedAndCheckedExactly) {
    struct Case {
        std::optional<std::string> mode;
        // Holds the mode expected on the answered view or, for a refused start, the error code;
        // outcome below takes the same two roles.
        std::string stored_or_code;
    };
    // Absent and blank modes both become auto. Blanks around a mode are forgiven, but letter case
    // is not: Text with a capital is refused.
    for (const auto& c : std::vector<Case>{{std::nullopt, "auto"},
                                           {"  ", "auto"},
                                           {" text ", "text"},
                                           {"recording", "recording"},
                                           {"Text", "chapter.invalidMode"}}) {
        SCOPED_TRACE(c.stored_or_code);
        ServiceFixture f;
        CreateChapterInput input;
        input.node_id = 3;
        input.mode = c.mode;
        input.instruction = "   ";
        std::string outcome;
        try {
            const auto view = start_chapter_generation(f.state, f.product.id, input);
            EXPECT_TRUE(view.task_active);
            EXPECT_FALSE(view.instruction);
            outcome = view.mode;
        } catch (const ApiError& error) {
            outcome = error.code();
            EXPECT_FALSE(f.chapter(f.product, 3));
        }
        EXPECT_EQ(outcome, c.stored_or_code);
        // No default model: every run ends failed and leaves the registry.
        EXPECT_TRUE(wait_until([&] { return !f.state.tasks->is_running("chapter", "3"); }));
    }
}

TEST(ChapterStart, LiveGenerationIsAnsweredAndAnEndedOneRestartsKeepingTheUsersWork) {
    ServiceFixture f;
    auto running = written_chapter(3, "running", "Edited body");
    running.instruction = "first";
    running.chat_history = R"([{"role":"user","text":"hi","createdAt":"t"}])";
    running.manual_edited = true;
    running.draft_id = "draft-3-1-1";
    running.recording_session_id = "rec-1";
    running.failure_reason = "old";
    // The file says running and carries leftovers of an earlier run. It is used twice, first with
    // a live task and then without, and the task alone decides between answering it and starting
    // over.
    f.write_chapter(f.product, running);
    CreateChapterInput input;
    input.node_id = 3;
    input.instruction = "second";

    {
        const auto token = f.state.tasks->register_task("chapter", "3");
        const auto view = start_chapter_generation(f.state, f.product.id, input);
        EXPECT_TRUE(view.task_active);
        EXPECT_EQ(view.instruction, "first");
        const auto untouched = *f.chapter(f.product, 3);
        EXPECT_EQ(untouched.instruction, "first");
        EXPECT_EQ(untouched.updated_at, running.updated_at);
        EXPECT_EQ(untouched.session_id, running.session_id);
        // Ends the task so that the second start finds the same file with nothing behind it.
        f.state.tasks->finish("chapter", "3", token);
    }

    // The same "running" file without a task: a new queued run.
    const auto view = start_chapter_generation(f.state, f.product.id, input);
    // The new run takes the new instruction and a session of its own. The body, the edit mark and
    // the chat history are the user's and are kept, while the draft and the recording link belong
    // to the old run and go.
    EXPECT_EQ(view.instruction, "second");
    EXPECT_NE(view.session_id, running.session_id);
    EXPECT_EQ(view.markdown, "Edited body");
    EXPECT_TRUE(view.manual_edited);
    EXPECT_EQ(view.chat_history.size(), 1u);
    EXPECT_FALSE(view.draft_id);
    EXPECT_FALSE(view.recording_session_id);
    // The generation runs in the background and ends failed for lack of a default model. The
    // status is read only after the task has left the registry, or it could still be queued or
    // running.
    EXPECT_TRUE(wait_until([&] { return !f.state.tasks->is_running("chapter", "3"); }));
    EXPECT_EQ(f.chapter(f.product, 3)->status, "failed");

    input.node_id = 42;
    EXPECT_EQ(error_code_of([&] { start_chapter_generation(f.state, f.product.id, input); }), "outline.nodeNotFound");
}

TEST(ChapterCopy, RefusalsComeInTheirOrder) {
    struct Case {
        const char* name;
        std::int64_t source;
        std::int64_t target;
        std::optional<ChapterRecord> source_chapter;
        std::string code;
    };
    const auto good = written_chapter(3, "succeeded", "Body");
    // The first case breaks two rules at once: node 77 is unknown as well, so its code shows that
    // the same-node check comes first. The later cases show that the source needs both a succeeded
    // status and a body with more than blanks.
    const std::vector<Case> cases{
        {"same node, even unknown", 77, 77, std::nullopt, "chapter.copySameNode"},
        {"unknown source", 77, 6, good, "outline.nodeNotFound"},
        {"unknown target", 3, 77, good, "outline.nodeNotFound"},
        {"home target", 3, 1, good, "chapter.copyToHome"},
        {"removed target", 3, 4, good, "chapter.copyToRemoved"},
        {"no source chapter", 3, 6, std::nullopt, "chapter.noSourceContent"},
        {"failed source with body", 3, 6, written_chapter(3, "failed", "Body"), "chapter.noSourceContent"},
        {"running source with body", 3, 6, written_chapter(3, "running", "Body"), "chapter.noSourceContent"},
        {"blank body", 3, 6, written_chapter(3, "succeeded", " \n "), "chapter.noSourceContent"},
        {"draft only", 3, 6, written_chapter(3, "succeeded", std::nullopt), "chapter.noSourceContent"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ServiceFixture f;
        if (c.source_chapter) f.write_chapter(f.product, *c.source_chapter);
        EXPECT_EQ(error_code_of([&] { copy_chapter(f.state, f.product.id, c.source, {c.target}); }), c.code);
        EXPECT_FALSE(f.chapter(f.product, c.target));
    }
}

TEST(ChapterCopy, TargetGetsExactlyAFreshManualChapterUnlessItsGenerationRuns) {
    ServiceFixture f;
    f.write_chapter(f.product, written_chapter(3, "succeeded", "Body ![a](3.assets/a.png)"));
    // The target has a chat, a draft and a summary so that the checks below can tell a replaced
    // chapter from a merged one.
    auto old = written_chapter(5, "succeeded", "Old");
    old.chat_history = R"([{"role":"user","text":"hi","createdAt":"t"}])";
    old.draft_id = "draft-5-1-1";
    old.context_summary = "sum";
    f.write_chapter(f.product, old);  // excluded targets are accepted

    const auto view = copy_chapter(f.state, f.product.id, 3, {5});
    EXPECT_FALSE(view.task_active);
    const auto stored = *f.chapter(f.product, 5);
    // The text is copied as it is: the image link still points into the assets folder of node 3.
    EXPECT_EQ(stored.markdown, "Body ![a](3.assets/a.png)");
    EXPECT_EQ(stored.mode, "text");
    EXPECT_EQ(stored.status, "succeeded");
    EXPECT_EQ(stored.chat_history, "[]");
    EXPECT_FALSE(stored.draft_id);
    EXPECT_FALSE(stored.context_summary);
    EXPECT_TRUE(stored.manual_edited);
    // Equal times show that the target counts as newly created and does not keep its old creation
    // time.
    EXPECT_EQ(stored.created_at, stored.updated_at);
    EXPECT_EQ(stored.generated_at, stored.updated_at);

    f.write_chapter(f.product, queued_chapter(6));
    const auto token = f.state.tasks->register_task("chapter", "6");
    EXPECT_EQ(error_code_of([&] { copy_chapter(f.state, f.product.id, 3, {6}); }), "chapter.busy");
    EXPECT_EQ(f.chapter(f.product, 6)->status, "queued");
}

TEST(ChapterImages, KindIsDecidedByTheFirstBytes) {
    const std::string png("\x89PNG\r\n\x1a\n", 8);
    struct Case {
        std::string bytes;
        std::optional<std::string_view> extension;
    };
    // The near misses matter most: seven of the eight PNG bytes are not enough, and RIFF alone
    // does not make a webp, as the word WEBP has to follow the four size bytes. The RIFF strings
    // give their length because a plain literal would end at the first zero byte.
    const std::vector<Case> cases{
        {png + "rest", "png"},
        {png.substr(0, 7), std::nullopt},
        {"\xff\xd8\xff", "jpg"},
        {"GIF87a", "gif"},
        {"GIF89a...", "gif"},
        {"GIF88a", std::nullopt},
        {std::string("RIFF\x10\0\0\0WEBPVP8 ", 16), "webp"},
        {std::string("RIFF\x10\0\0\0WAVE", 12), std::nullopt},
        {"BM\x36\0\0\0", std::nullopt},
        {"<svg xmlns=\"http://www.w3.org/2000/svg\"/>", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(chapter_image_extension(c.bytes), c.extension) << c.bytes;
}

TEST(ChapterImages, StoredUnderARandomNameInTheNodesAssetsFolder) {
    qorva::testing::TempDir root;
    const std::string png = std::string("\x89PNG\r\n\x1a\n", 8) + std::string(100, 'x');
    const auto first = store_chapter_image_upload(root.path(), 12, png);
    // The same bytes again must get a name of their own, so a second paste does not overwrite the
    // first or share its file.
    const auto second = store_chapter_image_upload(root.path(), 12, png);
    EXPECT_TRUE(is_paste_path(first, "12", "png")) << first;
    EXPECT_NE(first, second);
    // The returned path is relative to the chapters folder, the form in which a chapter's text
    // links its images.
    EXPECT_EQ(qorva::testing::read_text_file(root.path() / "chapters" / first), png);
    EXPECT_TRUE(is_paste_path(store_chapter_image_upload(root.path(), 12, "\xff\xd8\xff rest"), "12", "jpg"));

    EXPECT_EQ(error_code_of([&] { store_chapter_image_upload(root.path(), 13, ""); }), "chapter.imageMissing");
    EXPECT_EQ(error_code_of([&] { store_chapter_image_upload(root.path(), 13, "plain text"); }), "chapter.imageInvalid");
    // Node 13 gets refused uploads only, so a folder here would mean that it was created before
    // the checks.
    EXPECT_FALSE(std::filesystem::exists(root.path() / "chapters" / "13.assets"));

    std::string exact = png;
    exact.resize(kMaxChapterImageBytes, 'x');
    EXPECT_NO_THROW(store_chapter_image_upload(root.path(), 14, exact));
    exact.push_back('x');
    EXPECT_EQ(error_code_of([&] { store_chapter_image_upload(root.path(), 14, exact); }), "chapter.imageTooLarge");
}

TEST(DescendantChapters, PreOrderBySortOrderThenIdCutAtTwenty) {
    std::vector<docs_store::OutlineNode> nodes{node(1, std::nullopt, 0, "Parent", "module", 1)};
    nodes.push_back(node(10, 1, 2, "A"));
    nodes.push_back(node(11, 1, 1, "B"));
    nodes.push_back(node(12, 1, 1, "C"));  // same order as B: by id
    nodes.push_back(node(20, 11, 0, "B child", "scenario", 3));
    // These three have order 0 and would lead the list if they were not skipped. Node 21 is
    // acceptable by itself but hangs under the removed node, which shows that a skipped node takes
    // its subtree with it.
    auto home = node(13, 1, 0, "Home", "home");
    auto removed = node(14, 1, 0, "Removed");
    removed.change_kind = "removed";
    auto excluded = node(15, 1, 0, "Excluded");
    excluded.excluded = true;
    nodes.insert(nodes.end(), {home, removed, excluded, node(21, 14, 0, "Under removed", "scenario", 3)});
    std::vector<std::int64_t> ids;
    collect_descendant_node_ids(nodes, 1, ids);
    // A child directly follows its parent: 11 and then its child 20, before 12. Node 10 with order
    // 2 comes last, and the starting node itself is not listed.
    EXPECT_EQ(ids, (std::vector<std::int64_t>{11, 20, 12, 10}));

    std::vector<docs_store::OutlineNode> wide{node(1, std::nullopt, 0, "Parent", "module", 1)};
    for (int i = 0; i < 25; ++i) wide.push_back(node(100 + i, 1, i, "N"));
    ids.clear();
    collect_descendant_node_ids(wide, 1, ids);
    ASSERT_EQ(ids.size(), 20u);
    EXPECT_EQ(ids.back(), 119);
}

// Each stored head as a restart finds it, and what start-up leaves of it.
TEST(ChapterRecovery, InFlightHeadsBecomeFailedAndEveryOtherFileStaysAsItWas) {
    struct Case {
        const char* name;
        const char* status;
        bool marked;
    };
    const Case cases[] = {
        {"queued by a start", "queued", true},       {"running", "running", true},
        {"extracting", "extracting", true},          {"succeeded", "succeeded", false},
        {"failed before", "failed", false},          {"cancelled", "cancelled", false},
        {"unknown word", "Running", false},
    };
    ChapterFixture fixture;
    const auto product = fixture.add_product();
    std::int64_t node_id = 10;
    // Keeps each file's text as it was before recovery, so unmarked chapters can be compared byte
    // for byte and not just field by field.
    std::map<std::int64_t, std::pair<Case, std::string>> written;
    for (const auto& c : cases) {
        auto chapter = written_chapter(++node_id, c.status, "# Kept body", "2026-02-01T08:00:00.000Z");
        chapter.last_step = "正在生成章节正文";
        chapter.draft_id = "draft-keep";
        chapter.chat_history = R"([{"role":"user","text":"hi","createdAt":"2026-02-01T07:00:00.000Z"}])";
        fixture.write_chapter(product, chapter);
        written.emplace(node_id, std::pair{c, testing::read_text_file(docs_store::chapter_file_path(fixture.paths(product), node_id))});
    }
    // A hand-written file without a head reads as a queued chapter, but no
    // run was ever behind it.
    const auto headless = docs_store::chapter_file_path(fixture.paths(product), 99);
    testing::write_text_file(headless, "");

    EXPECT_EQ(recover_interrupted_chapters(fixture.state), 3u);
    for (const auto& [id, entry] : written) {
        const auto& [c, before] = entry;
        SCOPED_TRACE(c.name);
        const auto after = fixture.chapter(product, id);
        ASSERT_TRUE(after);
        if (!c.marked) {
            EXPECT_EQ(testing::read_text_file(docs_store::chapter_file_path(fixture.paths(product), id)), before);
            continue;
        }
        // Built anew and compared as a whole, so a change to a field that recovery should leave
        // alone shows up too. In meaning, only the status, the failure reason and the time may
        // differ from what was written.
        auto expected = written_chapter(id, "failed", "# Kept body");
        expected.product_id = product.id;
        expected.last_step = "正在生成章节正文";
        expected.draft_id = "draft-keep";
        expected.failure_reason = "service restarted";
        // This is the same chat, but its keys come back in sorted order after the rewrite.
        expected.chat_history = R"([{"createdAt":"2026-02-01T07:00:00.000Z","role":"user","text":"hi"}])";
        // The new time cannot be known beforehand, so it is taken over here and checked
        // separately. Comparing the times as text works because they share one fixed-width format,
        // largest unit first.
        expected.updated_at = after->updated_at;
        EXPECT_EQ(*after, expected);
        EXPECT_GT(after->updated_at, "2026-02-01T08:00:00.000Z");
        EXPECT_TRUE(before.starts_with("<!-- qorva-chapter:"));
    }
    EXPECT_EQ(testing::read_text_file(headless), "");
    // Nothing claims to run any more: a second start changes nothing.
    EXPECT_EQ(recover_interrupted_chapters(fixture.state), 0u);
}

// A start's looks into its products' folders share their lane's threads:
// two hundred products on one disk cost each look a thread or two, not one
// for each product, and every product is still looked at (a chapter left
// running in the last product is marked).
TEST(ChapterRecovery, AStartsLooksIntoManyProductsOnOneDiskShareTheirLanesThreads) {
    constexpr int kProducts = 200;
    const struct {
        const char* name;
        std::function<void(AppState&)> look;
    } looks[] = {
        {"chapter recovery", [](AppState& state) { recover_interrupted_chapters(state); }},
        // Swept in the background: done once the tasks have ended.
        {"sweep of interrupted saves",
         [](AppState& state) {
             qorva::testing::BackgroundTasks tasks(state);
             docs_store::sweep_save_temporaries(state);
         }},
    };
    for (const auto& look : looks) {
        SCOPED_TRACE(look.name);
        ChapterFixture fixture;
        db::ProductRow last;
        for (int n = 0; n < kProducts; ++n) {
            last = fixture.add_product();
            fixture.write_outline(last, {node(1, std::nullopt, 0, "Home", "home", 1)});
        }
        // The last product alone gets an interrupted chapter, so a pass that gave up part of the
        // way would leave it running.
        auto running = queued_chapter(1, "text");
        running.status = "running";
        fixture.write_chapter(last, running);
        // Threads may have been started before this point, so the count is taken now and only the
        // difference is checked.
        const auto before = folder_lane_threads_started();
        look.look(fixture.state);
        EXPECT_LE(folder_lane_threads_started() - before, 2u) << "threads made for " << kProducts << " products";
        if (std::string_view(look.name) == "chapter recovery") EXPECT_EQ(fixture.chapter(last, 1)->status, "failed");
    }
}

TEST(ChapterRecovery, AProductWhoseChaptersCannotBeListedDoesNotStopTheOthers) {
    ChapterFixture fixture;
    const auto broken = fixture.add_product();
    const auto sound = fixture.add_product();
    const auto deleted = fixture.add_product();
    for (const auto& product : {broken, sound, deleted}) fixture.write_chapter(product, written_chapter(3, "running", std::nullopt));
    // Not UTF-8: the listing of this product fails as a whole.
    testing::write_text_file(docs_store::chapter_file_path(fixture.paths(broken), 4), std::string("\xff\xfe", 2));
    fixture.exec("UPDATE project SET deleted = 1 WHERE id = ?", {deleted.id});

    EXPECT_EQ(recover_interrupted_chapters(fixture.state), 1u);
    EXPECT_EQ(fixture.chapter(sound, 3)->status, "failed");
    // Chapter 3 of this product is readable by itself, but the listing failed for the whole
    // product, so it stays running rather than being half recovered.
    EXPECT_EQ(fixture.chapter(broken, 3)->status, "running");
    EXPECT_EQ(fixture.chapter(deleted, 3)->status, "running");
}

TEST(ChapterRecovery, AFailedProductScanIsLoggedWithItsCodeAndMarksNothing) {
    ChapterFixture fixture;
    const auto product = fixture.add_product();
    fixture.write_chapter(product, written_chapter(3, "running", std::nullopt));
    // Without its table the product query itself fails. The chapter files are untouched and can
    // still be read below.
    fixture.exec("ALTER TABLE project RENAME TO project_elsewhere");
    const docs_store::LogLines log("qorva::services::chapters");

    EXPECT_EQ(recover_interrupted_chapters(fixture.state), 0u);
    EXPECT_EQ(fixture.chapter(product, 3)->status, "running");
    const auto lines = log.lines();
    ASSERT_EQ(lines.size(), 1u);
    // The message is checked in two parts: the fixed start with the code, then the database's own
    // words somewhere after it.
    EXPECT_TRUE(lines[0].starts_with("warning failed to scan products for chapter recovery "
                                     "code=chapter.recoveryScanFailed description="))
        << lines[0];
    EXPECT_NE(lines[0].find("no such table: project"), std::string::npos) << lines[0];
}

TEST(ChapterRecovery, AChapterWhosePathIsLongerThanAPathMayBeIsRewrittenToo) {
    ChapterFixture fixture;
    auto product = fixture.add_product();
    // A docs folder so deep that the longest chapter name leaves no room for
    // the temporary name its replacement is first written under: written
    // from the open folder, not by its whole path, it is rewritten all the
    // same, beside a short one.
    constexpr std::size_t kRootLength = 4060;
    auto deep = fixture.temp.path() / "deep";
    // Adds folders of at most 200 characters, within the usual limit for a single name, until the
    // path is exactly 4060 long. The 1 taken off is the separator: at 4050 the next name has 9
    // characters, and 4050 + 1 + 9 = 4060.
    while (deep.native().size() < kRootLength) {
        deep /= std::string(std::min<std::size_t>(200, kRootLength - deep.native().size() - 1), 'd');
    }
    ASSERT_EQ(deep.native().size(), kRootLength);
    // The row is what recovery reads, the local copy is what the fixture uses for its paths, so
    // both must name the deep folder.
    fixture.exec("UPDATE project SET docs_path = ? WHERE id = ?", {deep.string(), product.id});
    product.docs_path = deep.string();

    // With this id the path is 4060 characters, 10 more for the chapters folder with its
    // separators and 22 for the name, 4092 in all. Linux allows 4096, so hardly any suffix would
    // still fit.
    constexpr std::int64_t kLongId = 1000000000000000003;
    fixture.write_chapter(product, written_chapter(3, "running", "# Short", "2026-02-01T08:00:00.000Z"));
    auto deep_one = written_chapter(kLongId, "running", "# Long", "2026-02-01T09:00:00.000Z");
    deep_one.product_id = product.id;
    fixture.write_chapter(product, deep_one);
    const docs_store::LogLines log("qorva::services::chapters");

    EXPECT_EQ(recover_interrupted_chapters(fixture.state), 2u);
    for (const std::int64_t id : {std::int64_t{3}, kLongId}) {
        EXPECT_EQ(fixture.chapter(product, id)->status, "failed") << id;
        EXPECT_EQ(fixture.chapter(product, id)->failure_reason, "service restarted") << id;
    }
    EXPECT_TRUE(log.lines().empty());
    // Counts whatever is in the folder, so a leftover temporary would raise the number above the
    // two chapters.
    std::size_t entries = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(deep / "chapters")) ++entries;
    EXPECT_EQ(entries, 2u) << "no temporary file is left";
}

}  // namespace
}  // namespace qorva::chapters
