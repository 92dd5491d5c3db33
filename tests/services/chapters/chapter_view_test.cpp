// Chapter views, status messages, identifiers and lookups.
#include <gtest/gtest.h>

#include "core/error.hpp"
#include "core/tasks.hpp"
#include "services/chapters/records/chapter_view.hpp"
#include "services/chapters/records/lookups.hpp"
#include "services/chapters/chapter_test_support.hpp"
#include "support/test_support.hpp"

namespace qorva::chapters {
namespace {

using testing::queued_chapter;

// A stored in-flight status is checked against the task flag: without a live task, running,
// extracting and queued are shown as failed, and a missing reason becomes the interrupted text.
// Reasons are then looked up in the message table, whatever the status; known ones are shown in
// English with a code, others as stored.
TEST(ChapterView, InFlightChapterWithoutTaskShowsFailed) {
    struct Case {
        const char* name;
        std::string status;
        bool active;
        std::optional<std::string> reason;
        std::string shown_status;
        std::optional<std::string> shown_reason;
        // Empty when the reason has no entry in the table; `shown_reason` is then the stored text
        // itself, or empty too.
        std::optional<std::string> reason_code;
    };
    // The third row shows that a stored reason wins: "extracting" without a task becomes failed,
    // yet it reports the user's cancellation and not an interruption. The "Running" and "running "
    // rows show that statuses are compared exactly, without trimming or folding case.
    const Case cases[] = {
        {"running, no task", "running", false, std::nullopt, "failed", "The task was interrupted",
         "server.chapter.interrupted"},
        {"running, live task", "running", true, std::nullopt, "running", std::nullopt, std::nullopt},
        {"stale extracting with reason", "extracting", false, "用户已取消生成", "failed", "The user cancelled generation",
         "server.chapter.userCancelled"},
        {"queued, unknown reason", "queued", false, "disk full", "failed", "disk full", std::nullopt},
        {"letter case is not in flight", "Running", false, std::nullopt, "Running", std::nullopt, std::nullopt},
        {"trailing blank is not in flight", "running ", false, std::nullopt, "running ", std::nullopt, std::nullopt},
        {"finished keeps its texts", "failed", false, "章节生成失败：磁盘已满", "failed", "章节生成失败：磁盘已满",
         std::nullopt},
        {"a reason the generation writes", "failed", false, "模型没有返回章节正文", "failed",
         "The model returned no chapter text", "server.chapter.emptyAnswer"},
    };
    for (const auto& c : cases) {
        auto chapter = queued_chapter(7);
        chapter.status = c.status;
        chapter.failure_reason = c.reason;
        const auto view = chapter_view_from_file(chapter, c.active);
        EXPECT_EQ(view.status, c.shown_status) << c.name;
        EXPECT_EQ(view.failure_reason, c.shown_reason) << c.name;
        EXPECT_EQ(view.failure_reason_i18n.has_value(), c.reason_code.has_value()) << c.name;
        // The check above does not stop the test on a mismatch, so both optionals are tested again
        // before they are dereferenced.
        if (c.reason_code && view.failure_reason_i18n) {
            EXPECT_EQ(view.failure_reason_i18n->code, *c.reason_code) << c.name;
            // The fallback wording must equal the plain reason, so a client without words for the
            // code shows the same text.
            EXPECT_EQ(view.failure_reason_i18n->fallback, c.shown_reason) << c.name;
        }
        EXPECT_EQ(view.task_active, c.active) << c.name;
    }
}

// White space at both ends is dropped before the lookup, but what remains must match a whole table
// entry.
TEST(ChapterView, ProgressTextsMapAfterTrimming) {
    auto chapter = queued_chapter(3);
    chapter.status = "running";
    chapter.last_step = " \n正在生成章节正文\t";
    auto view = chapter_view_from_file(chapter, true);
    ASSERT_TRUE(view.last_step_i18n);
    EXPECT_EQ(view.last_step_i18n->code, "server.chapter.generating");
    EXPECT_EQ(view.last_step, "Generating the chapter body");
    EXPECT_EQ(chapter_status_message("单会话智能探索已生成文档草稿")->code, "server.chapter.draftGenerated");
    // One extra full stop is enough to miss, so the lookup does not match on prefixes.
    EXPECT_FALSE(chapter_status_message("正在生成章节正文。"));

    chapter.last_step = "Something else";
    view = chapter_view_from_file(chapter, true);
    EXPECT_FALSE(view.last_step_i18n);
    EXPECT_EQ(view.last_step, "Something else");
    // An unknown step leaves the member out of the JSON altogether, unlike `sessionId`, which is
    // written as null when empty.
    EXPECT_FALSE(to_json(view).contains("lastStepI18n"));
}

// Every step and reason the server writes into a chapter is written by its
// code, reads back as that code, and is worded by the interface in both
// languages: a step written outside the table would show in Chinese to an
// English writer.
TEST(ChapterView, EveryWrittenTextReadsBackAsItsCodeAndIsWorded) {
    const auto words = qorva::testing::web_message_keys();
    // Goes from code to stored text and back. If two codes shared one text, the way back could
    // give only one of them and the other would fail here.
    for (const auto code : chapter_status_codes()) {
        const auto message = chapter_status_message(chapter_status_text(code));
        // Stops the test when the text is not found, since `message` is dereferenced next.
        ASSERT_TRUE(message) << code;
        // Two stored texts share "draftGenerated"; each maps to that code.
        EXPECT_EQ(message->code, code);
        EXPECT_TRUE(words.contains(std::string(code))) << code << " has no words in the interface";
    }
    // Named one by one because the loop above checks only codes still in the table and would pass
    // if one of these were dropped.
    for (const auto code : {"server.chapter.preparingExplorationContext", "server.chapter.preparingRecordingContext",
                            "server.chapter.aborted", "server.chapter.modelMissing", "server.chapter.emptyAnswer"}) {
        EXPECT_NO_THROW(chapter_status_text(code)) << code;
    }
    // An unknown code throws instead of giving an empty text, so a mistyped code cannot end up
    // stored in a chapter.
    EXPECT_THROW(chapter_status_text("server.chapter.unknown"), std::logic_error);
}

TEST(ChapterView, JsonMembersOrderAndOmissions) {
    auto chapter = queued_chapter(5);
    chapter.product_id = 2;
    chapter.status = "succeeded";
    chapter.session_id.reset();
    // The first message has `text` before `role` and `label` before `src`. The expected output
    // below puts them the other way round, which shows that the history is parsed and rebuilt, not
    // passed through.
    chapter.chat_history = R"([{"text":"hi","role":"user","createdAt":"t","images":[{"label":"Image1","src":"a.png"}]},)"
                           R"({"role":"assistant","text":"ok","createdAt":"u"}])";
    auto json = to_json(chapter_view_from_file(chapter, false));
    std::vector<std::string> keys;
    for (auto it = json.begin(); it != json.end(); ++it) keys.push_back(it.key());
    // The order is part of the check. `draftId`, `explorationSessionId` and the two i18n members
    // are absent because they have no value here, while an empty `sessionId` or `markdown` keeps
    // its place as null.
    const std::vector<std::string> expected = {
        "id",        "productId",       "nodeId",        "mode",          "instruction",   "explorationGoal",
        "status",    "taskActive",      "contextSummary", "markdown",     "chatHistory",   "sessionId",
        "recordingSessionId", "degraded", "stepCount",    "lastStep",     "failureReason", "generatedAt",
        "directWritten", "manualEdited", "updatedAt"};
    EXPECT_EQ(keys, expected);
    EXPECT_TRUE(json["sessionId"].is_null());
    EXPECT_TRUE(json["markdown"].is_null());
    // Compared as text because equality of JSON values need not show member order. The second
    // message had no images and gains no empty list.
    EXPECT_EQ(to_json_text(json["chatHistory"]),
              R"([{"role":"user","text":"hi","createdAt":"t","images":[{"src":"a.png","label":"Image1"}]},)"
              R"({"role":"assistant","text":"ok","createdAt":"u"}])");

    chapter.draft_id = "draft-5-1-1";
    chapter.exploration_session_id = 9;
    // Broken history must not make the whole view fail; it becomes an empty array. The object
    // further down is valid JSON but not a list, and ends the same way.
    chapter.chat_history = "{not json";
    json = to_json(chapter_view_from_file(chapter, false));
    EXPECT_EQ(json["draftId"], "draft-5-1-1");
    EXPECT_EQ(json["explorationSessionId"], 9);
    EXPECT_EQ(json["chatHistory"], Json::array());
    chapter.chat_history = R"({"role":"user"})";
    EXPECT_EQ(to_json(chapter_view_from_file(chapter, false))["chatHistory"], Json::array());
}

TEST(ChapterLookups, ProductViewsAskTheRegistryPerNode) {
    TaskRegistry tasks;
    // Tasks are keyed by kind and by the node id as text; -4 covers negative ids.
    tasks.register_task("chapter", "1");
    tasks.register_task("chapter", "-4");
    std::vector<docs_store::ChapterRecord> chapters;
    for (const std::int64_t id : {1, 2, -4}) {
        auto chapter = queued_chapter(id);
        chapter.product_id = 8;
        chapters.push_back(chapter);
    }
    // Moves chapter 2 to another product, so the views for product 8 are those of 1 and -4, in
    // that order.
    chapters[1].product_id = 9;
    const auto views = product_chapter_views(chapters, 8, tasks);
    ASSERT_EQ(views.size(), 2u);
    // Stays "queued" only because node 1 has a live task; without one the view would say "failed".
    EXPECT_EQ(views[0].status, "queued");
    EXPECT_TRUE(views[1].task_active);

    // Running takes both an in-flight status and a registered task: chapter 2 is queued but has no
    // task, and `done` still has the task of node 1 but has finished.
    EXPECT_TRUE(is_chapter_generation_running(chapters[2], tasks));
    EXPECT_FALSE(is_chapter_generation_running(chapters[1], tasks));
    EXPECT_FALSE(is_chapter_generation_running(std::nullopt, tasks));
    auto done = chapters[0];
    done.status = "succeeded";
    EXPECT_FALSE(is_chapter_generation_running(done, tasks));
}

TEST(ChapterLookups, GenerationIdsAndOutlineNodes) {
    const auto a = next_generation_id();
    const auto b = next_generation_id();
    EXPECT_NE(a, b);
    const auto now_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                            std::chrono::system_clock::now().time_since_epoch())
                            .count();
    // Dividing by 1,000,000 gives the id's time in milliseconds, which leaves the low six digits
    // to tell ids of one millisecond apart. The clock is read after `b` is made, so the id may not
    // be ahead of it, and a minute of lag is allowed.
    EXPECT_LE(b / 1'000'000, now_ms);
    EXPECT_GE(b / 1'000'000, now_ms - 60'000);

    docs_store::OutlineDocument outline;
    // Both nodes have id 4, so the lookup must return the earlier one in the list.
    outline.nodes = {testing::node(4, std::nullopt, 0, "first"), testing::node(4, std::nullopt, 1, "second")};
    EXPECT_EQ(find_outline_node(outline, 4).title, "first");
    try {
        find_outline_node(outline, 5);
        // Reached only if nothing was thrown, so a lookup that quietly returns some node cannot
        // pass.
        FAIL() << "expected an error";
    } catch (const ApiError& error) {
        EXPECT_EQ(error.status(), 404);
        EXPECT_EQ(error.code(), "outline.nodeNotFound");
    }
}

}  // namespace
}  // namespace qorva::chapters
