// The agent-loop side of the exploration tools on real files and rows: the
// run's context record and its reading back, the result record, session
// screenshot tokens, the chapter draft a node receives and the finish check.
#include <gtest/gtest.h>

#include "services/chapters/chapter_test_support.hpp"
#include "core/error.hpp"
#include "services/docs_store/drafts.hpp"
#include "services/docs_store/layout.hpp"
#include "services/exploration/start/cache.hpp"
#include "core/text.hpp"
#include "services/exploration/agent_loop/context_load.hpp"
#include "services/exploration/agent_loop/finish.hpp"
#include "services/exploration/agent_loop/screenshot_tokens.hpp"
#include "services/exploration/agent_loop/write_document.hpp"
#include "services/exploration/runs/run_state.hpp"
#include "core/tasks.hpp"
#include "support/test_support.hpp"
#include "tests/support/secret_cases.hpp"

namespace qorva::exploration {
namespace {

namespace fs = std::filesystem;
using chapters::testing::node;
using docs_store::ChapterRecord;

using qorva::testing::error_code_of;

// Runs the agent loop's records and calls against a real database, outline and files. The first
// tests build and parse records in memory. AgentLoopFixture then seeds a product, a session and
// one agent-loop stage row, whose input_json holds the context that loading, writing a document
// and finishing read back. Tests steer those calls by replacing that row, adding steps with
// screenshot files or changing chapters, and then look at chapters, drafts and columns.
// FinishFixture first writes two chapters and a screenshot under the session, because the finish
// check looks for both.
AgentLoopScenarioTarget target(std::int64_t id, std::string kind = "user") { return {id, "Scenario " + std::to_string(id), kind}; }

TEST(AgentLoopContextRecord, AllowedNodesAreTheScenariosAndTheNodeSortedOnce) {
    struct Case {
        std::vector<std::int64_t> scenarios;
        std::int64_t node;
        std::vector<std::int64_t> allowed;
    };
    // The rows cover a scenario listed twice, a run without scenarios, and a node that is itself a
    // scenario: {4, 2} with node 4 gives {2, 4}, with 4 named once.
    for (const auto& c : std::vector<Case>{{{7, 3, 7}, 5, {3, 5, 7}}, {{}, 9, {9}}, {{4, 2}, 4, {2, 4}}}) {
        AgentLoopTargetInput start;
        start.node_id = c.node;
        for (const auto id : c.scenarios) start.scenarios.push_back(target(id));
        // The forbidden target is set in each case, so the exact comparison below also fails if
        // 100 slips into the allowed ids.
        start.forbidden_targets = {target(100)};
        EXPECT_EQ(build_agent_loop_target(start).allowed_node_ids, c.allowed);
    }
}

TEST(AgentLoopContextRecord, WrittenWholeAndReadBackStrictly) {
    AgentLoopTargetInput start;
    start.product_id = 3;
    // A negative node id has to survive as a number, and it sorts before scenario 11 in
    // allowedNodeIds below.
    start.node_id = -2;
    start.overwrite_existing = true;
    start.scenarios = {target(11)};
    const AgentLoopStageInput input{build_agent_loop_target(start)};
    const std::string text = serialize_agent_loop_stage_input(input);
    EXPECT_TRUE(text.starts_with(R"({"target":{"productId":3,"productName":"","projectRoot":"")")) << text;
    EXPECT_NE(text.find(R"("nodeId":-2,)"), std::string::npos);
    EXPECT_NE(text.find(R"("nodeSummary":"","nodeMarkdown":"")"), std::string::npos);
    // This piece spans neighbouring keys, so it pins their order as well as their values, and
    // shows that an empty forbidden list is written as [] instead of being left out.
    EXPECT_NE(text.find(R"("scenarios":[{"id":11,"title":"Scenario 11","documentKind":"user"}],"forbiddenTargets":[],"allowedNodeIds":[-2,11]}})"),
              std::string::npos)
        << text;
    // A line break after the JSON is accepted, while the last check of this test shows that other
    // trailing text is not.
    EXPECT_EQ(parse_agent_loop_stage_input(text + "\n"), input);

    // Strict reading concerns absent keys, not extra ones: an unknown key inside target is dropped
    // and the result still equals the input, but erasing explorationNotes is a shape error even
    // though its value was empty.
    Json with_extra = parse_json_strict(text);
    with_extra["target"]["note"] = "ignored";
    EXPECT_EQ(parse_agent_loop_stage_input(to_json_text(with_extra)), input);
    Json without_notes = parse_json_strict(text);
    without_notes["target"].erase("explorationNotes");
    EXPECT_THROW(parse_agent_loop_stage_input(to_json_text(without_notes)), JsonShapeError);
    EXPECT_ANY_THROW(parse_agent_loop_stage_input(text + "x"));
}

TEST(AgentLoopResultRecord, ReadsDefaultsAndTheScenarioIdsOtherNames) {
    const auto input = read_agent_loop_finish_input(
        parse_json_strict(R"({"summary":"Done","scenarios":[{"testCaseId":"11","status":"removed","gaps":[{"reason":"gone"}]}],"extra":1})"));
    // Stops the test here if the list has another size, since the next line indexes its first
    // element.
    ASSERT_EQ(input.scenarios.size(), 1u);
    EXPECT_EQ(input.scenarios[0].scenario_id, "11");
    EXPECT_FALSE(input.document_saved);
    // Fields absent from the input come out with their defaults, such as an empty title and an
    // empty remainingGaps, testCaseId is written as scenarioId, and the unknown key "extra" is
    // gone.
    EXPECT_EQ(serialize_agent_loop_finish_input(input),
              R"({"summary":"Done","scenarios":[{"scenarioId":"11","title":"","status":"removed","summary":"","gaps":[{"description":"","reason":"gone"}]}],"documentSaved":false,"remainingGaps":[]})");
    // A default stands in for an absent key, not for a null one: leaving documentSaved out reads
    // as false above, while an explicit null is refused.
    EXPECT_THROW(read_agent_loop_finish_input(parse_json_strict(R"({"documentSaved":null})")), JsonShapeError);
}

TEST(StagedRunRecords, PauseSnapshotTakesTheOlderNamesAndWritesTheNewOnes) {
    const auto snapshot = deserialize_pause_snapshot(parse_json_strict(
        R"({"testCaseId":"s1","irStepIndex":-1,"irRevision":2,"currentUrl":"u","intentSequenceHighWater":9,)"
        R"("completedCases":["s0"],"changedFiles":[],"remainingGaps":[],"activeElapsedSeconds":5,"pausedAt":"t","pauseReason":"r"})"));
    ASSERT_TRUE(snapshot.has_value());
    const std::string out = to_json_text(serialize_pause_snapshot(*snapshot));
    // testCaseId has become scenarioId and completedCases has become completedScenarios. The other
    // keys keep their names and order, and the step index -1 is carried through unchanged.
    EXPECT_EQ(out, R"({"scenarioId":"s1","irStepIndex":-1,"irRevision":2,"currentUrl":"u","intentSequenceHighWater":9,)"
                   R"("completedScenarios":["s0"],"changedFiles":[],"remainingGaps":[],"activeElapsedSeconds":5,"pausedAt":"t","pauseReason":"r"})");
    const std::string record = to_json_text(serialize_scenario_record(ScenarioRecord{"s1", "T", "succeeded", "S", {}, {}, 2, false}));
    EXPECT_EQ(record, R"({"scenarioId":"s1","title":"T","status":"succeeded","summary":"S","changedFiles":[],"gaps":[],"attempt":2,"threadFallback":false})");
}

// Home 1 with feature 2 and its scenarios 11 (user) and 12 (developer); 4
// excluded, 5 removed. The session's agent-loop stage runs with node 2.
class AgentLoopFixture : public chapters::testing::ChapterFixture, public ::testing::Test {
protected:
    // Builds the rows in dependency order: the session needs the product's id, and the stage row
    // needs the session's id and the finished context. The allowed ids come out as 2, 11 and 12.
    AgentLoopFixture() {
        product = add_product();
        // Node 4 is kept out twice, as excluded in the outline and as a forbidden target of the
        // run, while node 5 is marked removed in the outline alone. Tests that want the outline's
        // own refusal must first add these ids to the allowed ones.
        auto excluded = node(4, 1, 3, "Internal");
        excluded.excluded = true;
        auto removed = node(5, 1, 4, "Old");
        removed.change_kind = "removed";
        write_outline(product, {node(1, std::nullopt, 0, "首页", "home"), node(2, 1, 1, "Orders"),
                                node(11, 2, 0, "Create", "scenario", 3), node(12, 2, 1, "Audit", "scenario", 3),
                                excluded, removed});
        session = insert("INSERT INTO exploration_session (product_id, status, created_at, updated_at) VALUES (?, 'running', ?, ?)",
                         {product.id, std::string(chapters::testing::kTime), std::string(chapters::testing::kTime)});
        AgentLoopTargetInput start;
        start.product_id = product.id;
        start.document_id = 1;
        start.node_id = 2;
        start.scenarios = {target(11, "user"), target(12, "developer")};
        start.forbidden_targets = {target(4)};
        context = build_agent_loop_target(start);
        set_stage("running", serialize_agent_loop_stage_input({context}));
    }

    // The row id is asked of the same connection that ran the insert, because SQLite keeps the
    // last inserted id per connection.
    std::int64_t insert(const std::string& sql, const std::vector<db::DbValue>& values) {
        auto connection = state.db->acquire();
        connection->execute(sql, values);
        return connection->last_insert_rowid();
    }

    // Replaces the session's stage row instead of updating it, so output stored by an earlier call
    // is gone as well. An absent input is stored as SQL NULL, which the loader reports differently
    // from text it cannot read.
    void set_stage(const std::string& status, std::optional<std::string> input, bool deleted = false) {
        exec("DELETE FROM exploration_stage WHERE session_id = ?", {session});
        insert("INSERT INTO exploration_stage (session_id, stage, status, input_json, created_at, updated_at, deleted) "
               "VALUES (?, 'agent-loop', ?, ?, 't', 't', ?)",
               {session, status, input ? db::DbValue(*input) : db::DbValue(std::monostate{}), std::int64_t{deleted ? 1 : 0}});
    }

    // The column name is joined into the SQL because a name cannot be bound as a parameter;
    // callers pass literals. A missing row and a NULL value both come back as "<null>".
    std::string stage_column(const std::string& column) {
        auto connection = state.db->acquire();
        db::Statement statement(*connection, "SELECT " + column + " FROM exploration_stage WHERE session_id = ?");
        statement.bind(1, session);
        if (!statement.step() || statement.column_type(0) == db::StoredType::Null) return "<null>";
        return statement.column_text(0);
    }

    // A step of the session (or of `owner`) with a screenshot file; returns the evidence id.
    std::int64_t screenshot(std::optional<std::string> scenario, const std::string& file, std::optional<std::string> page_after,
                            std::optional<std::string> page_before = std::nullopt, std::int64_t plan_index = -1,
                            std::string kind = "screenshot", std::optional<std::int64_t> owner = std::nullopt) {
        // A plan index of zero or more is used as given. Otherwise the step gets 100 plus a
        // running counter, 101 for the first, so such steps stay distinct from one another and
        // behind the small indexes a test sets by hand.
        const auto step = insert(
            "INSERT INTO exploration_step (session_id, plan_index, node_id, title, ir_scenario_id, page_after_json, "
            "page_before_json, created_at, updated_at) VALUES (?, ?, 2, 'step', ?, ?, ?, 't', 't')",
            {owner.value_or(session), plan_index >= 0 ? plan_index : 100 + ++steps_made, scenario ? db::DbValue(*scenario) : db::DbValue(std::monostate{}),
             page_after ? db::DbValue(*page_after) : db::DbValue(std::monostate{}),
             page_before ? db::DbValue(*page_before) : db::DbValue(std::monostate{})});
        // The evidence folder is named by product and then by owning session. The asset row stores
        // just the path below that folder, so a file belongs to the session whose step it hangs
        // on.
        const fs::path folder = state.data_root / "evidence" / std::to_string(product.id) / std::to_string(owner.value_or(session));
        fs::create_directories((folder / file).parent_path());
        // The content carries the file's own name, which lets a test prove that a copied picture
        // came from this source.
        chapters::testing::write_text_file(folder / file, "picture " + file);
        // The stored size 1 and hash 'x' are fixed values that do not describe the file written
        // above; code comparing them with the file would find a mismatch.
        return insert("INSERT INTO evidence_asset (step_id, kind, relative_path, byte_size, sha256, created_at, updated_at) "
                      "VALUES (?, ?, ?, 1, 'x', 't', 't')",
                      {step, kind, file});
    }

    std::optional<ChapterRecord> chapter(std::int64_t node_id) { return docs_store::read_chapter_file(paths(product), node_id); }

    db::ProductRow product;
    std::int64_t session = 0;
    std::int64_t steps_made = 0;
    AgentLoopTargetInput context;
};

TEST_F(AgentLoopFixture, ContextIsReadFromTheLiveStageRow) {
    EXPECT_EQ(load_agent_loop_context(state, session), context);
    set_stage("paused", serialize_agent_loop_stage_input({context}) + "\n");
    EXPECT_EQ(load_agent_loop_context(state, session), context) << "the status is not looked at";
    struct Case {
        std::optional<std::string> input;
        bool deleted;
        std::string expected;
    };
    // NULL input has a code of its own. "{}" is valid JSON without a target, and the text ending
    // in " x" is not one JSON value; both surface as internal.error. The last row holds a good
    // context but is marked deleted, so it counts as no stage at all.
    for (const auto& c : std::vector<Case>{{std::nullopt, false, "exploration.agentLoopContextMissing"},
                                           {"{}", false, "internal.error"},
                                           {serialize_agent_loop_stage_input({context}) + " x", false, "internal.error"},
                                           {serialize_agent_loop_stage_input({context}), true, "exploration.agentLoopMissing"}}) {
        set_stage("running", c.input, c.deleted);
        EXPECT_EQ(error_code_of([&] { load_agent_loop_context(state, session); }), c.expected) << c.input.value_or("<null>");
    }
}

TEST_F(AgentLoopFixture, ScreenshotsListedByEvidenceIdWithTheirPage) {
    // The step with plan index 5 is created before the one with index 1, so finding it first in
    // the list shows that evidence ids decide the order. It has no page after the step, so its
    // address and title come from the page before.
    const auto late_step = screenshot("11", "shots/a.PNG", std::nullopt, R"({"url":"https://app.test/a","title":"A"})", 5);
    // The page after the step is present but unreadable. The empty address expected below shows
    // that the page before, with its url "x", is not used as a fallback in that case.
    const auto early_step = screenshot(std::nullopt, "shots/b.png", "not json", R"({"url":"x"})", 1);
    // This row and the next two must stay out of the list, for three different reasons: the kind
    // is not a screenshot, the file is gone from disk, or the asset is marked deleted. Five assets
    // therefore give two entries.
    screenshot("11", "shots/c.png", R"({"url":3,"title":"C"})", std::nullopt, 2, "video");
    const auto gone = screenshot("11", "shots/d.png", "{}");
    fs::remove(state.data_root / "evidence" / std::to_string(product.id) / std::to_string(session) / "shots/d.png");
    const auto deleted = screenshot("11", "shots/e.png", "{}");
    exec("UPDATE evidence_asset SET deleted = 1 WHERE id = ?", {deleted});

    const auto listed = list_agent_screenshots(state, session);
    ASSERT_EQ(listed.size(), 2u);
    EXPECT_EQ(listed[0].token, "qorva-shot-" + std::to_string(late_step));
    EXPECT_EQ(listed[0].page_url, "https://app.test/a");
    EXPECT_EQ(listed[0].page_title, "A");
    EXPECT_EQ(listed[0].scenario_id, "11");
    EXPECT_TRUE(fs::path(listed[0].path).is_absolute());
    EXPECT_EQ(listed[1].token, "qorva-shot-" + std::to_string(early_step));
    EXPECT_EQ(listed[1].page_url, "") << "a page text that is not JSON counts as empty";
    EXPECT_EQ(listed[1].scenario_id, std::nullopt);

    // Images come back in the order asked for and a repeated token is kept, so two requests for
    // one picture give two images.
    const auto images = resolve_screenshot_tokens(listed, {listed[1].token, listed[1].token});
    ASSERT_EQ(images.size(), 2u);
    EXPECT_EQ(images[0].file_path, fs::path(listed[1].path));
    // Tokens must match a listed one exactly: that of the vanished file, one with an upper-case
    // prefix and free text are all refused. The good token in front does not help, as one bad
    // token fails the whole call.
    for (const auto& bad : {"qorva-shot-" + std::to_string(gone), "QORVA-SHOT-" + std::to_string(late_step), std::string("x")}) {
        EXPECT_EQ(error_code_of([&] { resolve_screenshot_tokens(listed, {listed[0].token, bad}); }),
                  "exploration.agentLoopScreenshotInvalid");
    }
    // An unknown session is an error, not an empty list.
    EXPECT_EQ(error_code_of([&] { list_agent_screenshots(state, session + 50); }), "exploration.notFound");
}

TEST_F(AgentLoopFixture, WriteDocumentSavesAPendingDraftTheChapterNames) {
    const auto shot = screenshot("11", "shots/one.PNG", R"({"url":"https://app.test/new","title":"New"})");
    const std::string token = "qorva-shot-" + std::to_string(shot);
    // Starts from a failed chapter with text and a fixed time, to tell apart what saving a draft
    // changes (draft id, status, session, last step, failure reason) from what it leaves alone
    // (text and update time).
    ChapterRecord old = chapters::testing::queued_chapter(11);
    old.status = "failed";
    old.failure_reason = "boom";
    old.markdown = "Old text";
    old.updated_at = "2026-02-01T00:00:00.000Z";
    docs_store::write_chapter_file(paths(product), old);

    // The token stands once as an image target and once as bare text; both places are expected to
    // become the path of the copied picture.
    const std::string markdown = "# Create\n\n![New](" + token + ")\nAgain " + token + "\n";
    const Json result = write_agent_loop_document(state, session, 11, markdown, {token, token});
    EXPECT_EQ(result["nodeId"], 11);
    EXPECT_EQ(result["applied"], false);
    // The count follows the tokens passed in, so naming the same screenshot twice gives 2 although
    // a single picture is referenced.
    EXPECT_EQ(result["screenshotCount"], 2);
    const std::string draft_id = result["draftId"];
    EXPECT_TRUE(draft_id.starts_with("draft-agent-loop-11-")) << draft_id;

    const auto stored = chapter(11);
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->draft_id, draft_id);
    EXPECT_EQ(stored->status, "succeeded");
    EXPECT_EQ(stored->exploration_session_id, session);
    EXPECT_EQ(stored->last_step, "单会话智能探索已生成文档草稿");
    EXPECT_EQ(stored->failure_reason, std::nullopt);
    EXPECT_EQ(stored->markdown, "Old text") << "the chapter text waits for the draft";
    EXPECT_EQ(stored->updated_at, "2026-02-01T00:00:00.000Z");

    const auto draft = docs_store::load_draft(docs_store::drafts_dir(state.data_root), product.id, draft_id);
    ASSERT_TRUE(draft);
    EXPECT_EQ(draft->source, "exploration");
    EXPECT_EQ(draft->summary, "单会话智能探索生成：Create") << "the summary is written in the product's document language";
    // The draft records the update time of the chapter it was based on. It equals the chapter's
    // time above, because saving the draft did not move that time.
    EXPECT_EQ(draft->base_updated_at, "2026-02-01T00:00:00.000Z");
    EXPECT_EQ(draft->exploration_session_id, session);
    // The copy is named after the token instead of the source file, and the extension is
    // lower-cased: shots/one.PNG becomes a .png under 11.assets.
    const std::string reference = "11.assets/" + token + ".png";
    EXPECT_EQ(draft->markdown, "# Create\n\n![New](" + reference + ")\nAgain " + reference + "\n");
    EXPECT_EQ(chapters::testing::read_text_file(paths(product).root / "chapters" / reference), "picture shots/one.PNG");

    // A second call names a newer draft; the older file stays.
    const Json again = write_agent_loop_document(state, session, 11, "Plain text", {});
    // The ids must differ even for two calls in quick succession, otherwise the second draft would
    // replace the first one, which is loaded again below.
    EXPECT_NE(again["draftId"], draft_id);
    EXPECT_EQ(chapter(11)->draft_id, again["draftId"].get<std::string>());
    EXPECT_TRUE(docs_store::load_draft(docs_store::drafts_dir(state.data_root), product.id, draft_id));
}


TEST_F(AgentLoopFixture, TheDraftOfAnEnglishProductIsSummarisedInEnglish) {
    AgentLoopTargetInput start;
    start.product_id = product.id;
    start.document_id = 1;
    start.node_id = 2;
    // Just the stored context changes here, not the product row, so the language of the summary is
    // taken from the context. Without this setting the same call gave the Chinese summary in the
    // test before.
    start.document_language = "en";
    start.scenarios = {target(11, "user")};
    set_stage("running", serialize_agent_loop_stage_input({build_agent_loop_target(start)}));
    const Json result = write_agent_loop_document(state, session, 11, "# Create\n", {});
    const auto draft = docs_store::load_draft(docs_store::drafts_dir(state.data_root), product.id,
                                          result["draftId"].get<std::string>());
    ASSERT_TRUE(draft);
    EXPECT_EQ(draft->summary, "Single-session agent exploration: Create");
}
TEST_F(AgentLoopFixture, WriteDocumentRefusals) {
    // The second session belongs to the same product and its picture exists on disk, so the
    // refusal below can rest on nothing but the session.
    const std::int64_t other_session = insert(
        "INSERT INTO exploration_session (product_id, status, created_at, updated_at) VALUES (?, 'running', 't', 't')", {product.id});
    const auto foreign = screenshot("11", "shots/f.png", "{}", std::nullopt, -1, "screenshot", other_session);
    struct Case {
        std::int64_t node;
        std::string markdown;
        std::vector<std::string> shots;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {11, " \n\t ", {}, "exploration.agentLoopDocumentEmpty"},
        {1, "Home", {}, "exploration.agentLoopDocumentNodeInvalid"},
        {4, "Forbidden", {}, "exploration.agentLoopDocumentNodeInvalid"},
        {11, "Uses another session's picture", {"qorva-shot-" + std::to_string(foreign)}, "exploration.agentLoopScreenshotInvalid"},
    };
    // Node 1 is in the outline but not among the run's allowed ids 2, 11 and 12, and node 4 fails
    // on the same check before its exclusion is looked at. Text of spaces, tabs and line breaks
    // counts as empty.
    for (const auto& c : cases) {
        EXPECT_EQ(error_code_of([&] { write_agent_loop_document(state, session, c.node, c.markdown, c.shots); }), c.expected)
            << c.node << " " << c.markdown;
    }
    // Nodes that the outline ignores, though the run allows them.
    for (const std::int64_t ignored : {4, 5}) {
        // With the id added to the allowed ones, the earlier check passes and the outline's own
        // state gives the answer: 4 is excluded and 5 is removed.
        auto allowed = context;
        allowed.allowed_node_ids.push_back(ignored);
        set_stage("running", serialize_agent_loop_stage_input({allowed}));
        EXPECT_EQ(error_code_of([&] { write_agent_loop_document(state, session, ignored, "x", {}); }),
                  "exploration.agentLoopDocumentNodeIgnored");
    }
    set_stage("running", std::nullopt);
    EXPECT_EQ(error_code_of([&] { write_agent_loop_document(state, session, 11, "x", {}); }), "exploration.agentLoopContextMissing");
    // None of the refusals so far may leave a chapter file for node 11 behind.
    EXPECT_FALSE(chapter(11));

    // A generation of the chapter is running: the chapter is not marked under it.
    set_stage("running", serialize_agent_loop_stage_input({context}));
    ChapterRecord running = chapters::testing::queued_chapter(12);
    running.status = "running";
    docs_store::write_chapter_file(paths(product), running);
    // The task entry stands for a generation in progress, next to the "running" status in the
    // file. The write must then fail without setting a draft id on the chapter.
    task_registry_register(*state.tasks, "chapter", "12");
    EXPECT_EQ(error_code_of([&] { write_agent_loop_document(state, session, 12, "x", {}); }), "chapter.busy");
    EXPECT_EQ(chapter(12)->draft_id, std::nullopt);
}

TEST_F(AgentLoopFixture, OverwritingRunAppliesTheDraftAtOnce) {
    auto overwrite = context;
    overwrite.overwrite_existing = true;
    set_stage("running", serialize_agent_loop_stage_input({overwrite}));
    const Json result = write_agent_loop_document(state, session, 2, "# Orders\n\nNew text\n\n", {});
    EXPECT_EQ(result["applied"], true);
    const auto stored = chapter(2);
    ASSERT_TRUE(stored);
    // Applying drops the blank line and line break at the end, so the stored text ends with its
    // last word.
    EXPECT_EQ(stored->markdown, "# Orders\n\nNew text");
    // Once applied, the draft has done its work: the chapter no longer names one and the draft
    // file cannot be loaded, though the result still reports its id.
    EXPECT_EQ(stored->draft_id, std::nullopt);
    EXPECT_EQ(stored->exploration_session_id, session);
    EXPECT_FALSE(docs_store::load_draft(docs_store::drafts_dir(state.data_root), product.id, result["draftId"].get<std::string>()));
}

// The run knows a test team's accounts (the table the runner's tests read
// too, in the plan's cache): the chapter the agent writes in plain words is
// applied and written to the docs folder as written, while every shown form
// of a secret in it is bullets, and its Markdown still Markdown.
TEST_F(AgentLoopFixture, AChapterInPlainWordsIsAppliedAsWrittenAndEveryShownSecretMasked) {
    auto overwrite = context;
    overwrite.overwrite_existing = true;
    set_stage("running", serialize_agent_loop_stage_input({overwrite}));
    Json secrets = Json::array();
    std::string markdown = "# Orders\n";
    std::string expected = markdown;
    // The cases go in two passes, first those in which nothing may be hidden and then those with
    // something to mask. Both passes add their secrets to the list, so the plain-worded texts are
    // tested while those secrets are known too.
    const auto cases = qorva::testing::shared_secret_cases();
    for (const auto& item : cases) {
        if (!item.hidden.empty()) continue;
        secrets.push_back(item.secret);
        markdown += "\n" + item.text + "\n";
        expected += "\n" + item.text + "\n";
    }
    for (const auto& item : cases) {
        if (item.hidden.empty()) continue;
        secrets.push_back(item.secret);
        // A case shown only as a whole text, or written as lines, stands as
        // a paragraph of its own: behind a list's marker it is a word of
        // the writer's line, or its first line another's.
        const bool own_paragraph = item.hidden == item.text || item.text.find('\n') != std::string::npos;
        const std::string marker = own_paragraph ? "" : "- ";
        markdown += "\n" + marker + item.text + "\n";
        expected += "\n" + marker + qorva::testing::with_hidden(item.text, item.hidden, MaskStyle::Reading) + "\n";
    }
    CacheInput put;
    put.action = CacheAction::Put;
    put.key = "credentials";
    put.value = secrets;
    // The secrets must be in the cache before the chapter is written, as the masking expected
    // below depends on them.
    exploration_cache_operation(state, session, put);

    const Json result = write_agent_loop_document(state, session, 2, markdown, {});
    EXPECT_EQ(result["applied"], true);
    const auto stored = chapter(2);
    ASSERT_TRUE(stored);
    // The chapter save drops the trailing line break.
    EXPECT_EQ(stored->markdown, expected.substr(0, expected.size() - 1));
    // Reads the file itself as well as the parsed record, so a text that was masked or altered in
    // just one of them is noticed.
    const std::string on_disk =
        qorva::testing::read_text_file(docs_store::chapter_file_path(paths(product), 2));
    EXPECT_NE(on_disk.find("Open Admin settings as an Administrator, then press the Administration button."),
              std::string::npos)
        << on_disk;
    EXPECT_NE(on_disk.find("1. Type your **password** in the `Password` field."), std::string::npos) << on_disk;
    EXPECT_EQ(on_disk.find("K7QP"), std::string::npos) << on_disk;
}

// The result the agent reports for this run; documents and evidence exist.
class FinishFixture : public AgentLoopFixture {
protected:
    FinishFixture() {
        // Nodes 2 and 11 get chapters under this session, while 12 gets none. The step of the
        // screenshot names scenario 11, which gives that user scenario its evidence.
        write_agent_loop_document(state, session, 2, "Orders", {});
        write_agent_loop_document(state, session, 11, "Create", {});
        screenshot("11", "shots/x.png", "{}");
    }
    static AgentLoopScenarioResult scenario(std::string id, std::string status, std::vector<AgentLoopGap> gaps = {}) {
        return {std::move(id), "T", std::move(status), "S", std::move(gaps)};
    }
    static AgentLoopFinishInput result(std::vector<AgentLoopScenarioResult> scenarios, std::string summary = "Done",
                                       bool saved = true) {
        return {std::move(summary), std::move(scenarios), saved, {}};
    }
};

TEST_F(FinishFixture, ValidationRefusalsInOrder) {
    struct Case {
        AgentLoopFinishInput input;
        std::string expected;
    };
    // Several rows break more than one rule, so the expected code tells which check comes first.
    // The first row has a blank summary and no saved document, and the summary answers. Scenario
    // 12 has no chapter, yet the unknown id 99 is reported first. " 12" is a duplicate of "12"
    // because ids are trimmed, while "Succeeded" fails because statuses are matched by case.
    const std::vector<Case> cases = {
        {result({scenario("11", "succeeded"), scenario("12", "skipped")}, "  ", false), "exploration.agentLoopSummaryMissing"},
        {result({scenario("11", "succeeded"), scenario("12", "skipped")}, "Done", false), "exploration.agentLoopDocumentMissing"},
        {result({scenario(" ", "succeeded")}), "exploration.agentLoopScenarioMissing"},
        {result({scenario("12", "succeeded"), scenario("99", "skipped")}), "exploration.agentLoopScenarioUnexpected"},
        {result({scenario("12", "skipped"), scenario(" 12", "skipped")}), "exploration.agentLoopScenarioDuplicate"},
        {result({scenario("11", "Succeeded"), scenario("12", "skipped")}), "exploration.agentLoopScenarioStatusInvalid"},
        {result({scenario("12", "skipped")}), "exploration.agentLoopScenariosMissing"},
        {result({scenario("11", "skipped"), scenario("12", "removed", {{" ", " "}})}), "exploration.agentLoopRemovalReasonMissing"},
        // 12 is a developer scenario: no evidence needed, but a document is.
        {result({scenario("11", "skipped"), scenario("12", "partial")}), "exploration.agentLoopDocumentMissing"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(error_code_of([&] { validate_agent_loop_result(state, session, context, c.input); }), c.expected)
            << serialize_agent_loop_finish_input(c.input);
    }
    // A user scenario needs a step of this session that names it.
    exec("UPDATE exploration_step SET deleted = 1 WHERE ir_scenario_id = '11'");
    EXPECT_EQ(error_code_of([&] { validate_agent_loop_result(state, session, context, result({scenario("11", "succeeded"), scenario("12", "skipped")})); }),
              "exploration.agentLoopEvidenceMissing");
}

TEST_F(FinishFixture, AcceptedResultIsStoredSortedAndAnsweredInReportedOrder) {
    // A removal needs a reason, taken from its gaps: the first one is blank in both fields and is
    // passed over, the second gives its description without the outer spaces. The id " 11 " is
    // trimmed as well.
    const auto validated = validate_agent_loop_result(
        state, session, context,
        result({scenario("12", "removed", {{"", " "}, {" Not shipped ", ""}}), scenario(" 11 ", "succeeded")}));
    EXPECT_EQ(validated.removals, (std::vector<AgentLoopRemoval>{{"Not shipped", 12}}));

    const auto output = finish_agent_loop(state, session, result({scenario("12", "removed", {{"", "gone"}}), scenario("11", "partial")}));
    // Scenario 11 is merely partial and still counts as completed. The stored record below lists
    // 11 before 12 although the report had them the other way round.
    EXPECT_EQ(agent_loop_finish_output_to_json(output), parse_json_strict(R"({"accepted":true,"completedNodeIds":[11],"removedNodeIds":[12]})"));
    const Json stored = parse_json_strict(stage_column("output_json"));
    EXPECT_EQ(stored["scenarios"][0]["scenarioId"], "11");
    EXPECT_EQ(stored["scenarios"][1]["scenarioId"], "12");
    EXPECT_EQ(stage_column("artifact_path"), "<null>");
    // Accepting a result stores the output but does not end the stage; its status is still
    // running.
    EXPECT_EQ(stage_column("status"), "running");

    // A chapter written by an earlier session does not count for this one.
    auto chapter2 = *chapter(2);
    chapter2.exploration_session_id = session + 1;
    docs_store::write_chapter_file(paths(product), chapter2);
    // Both scenarios are skipped and so ask for no document of their own; the refusal comes from
    // node 2, whose chapter now names another session.
    EXPECT_EQ(error_code_of([&] { finish_agent_loop(state, session, result({scenario("11", "skipped"), scenario("12", "skipped")})); }),
              "exploration.agentLoopDocumentMissing");
}

TEST_F(FinishFixture, OnlyARunningStageIsChecked) {
    const std::string stored = serialize_agent_loop_stage_input({context});
    set_stage("succeeded", stored);
    // This result has no summary, no scenarios and no saved document, and would be refused on a
    // running stage. On a succeeded one it is accepted unread: no node ids are returned and
    // nothing is stored.
    const auto output = finish_agent_loop(state, session, result({}, "", false));
    EXPECT_TRUE(output.accepted);
    EXPECT_TRUE(output.completed_node_ids.empty());
    EXPECT_EQ(stage_column("output_json"), "<null>");
    set_stage("paused", stored);
    // The same kind of incomplete result now meets a paused stage, and the answer concerns the
    // stage, so its status is checked before the content.
    EXPECT_EQ(error_code_of([&] { finish_agent_loop(state, session, result({})); }), "exploration.agentLoopNotRunning");
    exec("DELETE FROM exploration_stage");
    EXPECT_EQ(error_code_of([&] { finish_agent_loop(state, session, result({})); }), "exploration.agentLoopMissing");
}

}  // namespace
}  // namespace qorva::exploration
