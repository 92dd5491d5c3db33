// One agent-loop run on real rows and files, with the scripted stand-in of
// the codex program as the agent: the answer checked against what the
// session really wrote, the run committed, and every way out leaving no
// agent running and the run's token refused.
#include <gtest/gtest.h>

#include "services/products/credentials.hpp"

#include <thread>

#include "os/child_process.hpp"
#include "realtime/hub.hpp"
#include "core/error.hpp"
#include "core/text.hpp"
#include "services/chapters/chapter_test_support.hpp"
#include "services/docs_store/node_gaps.hpp"
#include "services/exploration/agent_codex/loop_completion.hpp"
#include "services/exploration/agent_codex/loop_run.hpp"
#include "services/exploration/live/bridge_pause.hpp"
#include "services/exploration/live/bridge_registry.hpp"
#include "services/exploration/start/cache.hpp"
#include "services/exploration/start/experience.hpp"
#include "services/exploration/live/state.hpp"
#include "services/outline/versions/document_store.hpp"
#include "tests/support/secret_cases.hpp"

namespace qorva::exploration {
namespace {

namespace fs = std::filesystem;
using chapters::testing::node;
using nlohmann::json;
using qorva::testing::EnvGuard;

// Home 1 with feature 2 and its scenarios 11 (user) and 12 (user).
class AgentLoopRun : public chapters::testing::ChapterFixture, public ::testing::Test {
protected:
    // The base fixture is built before the members, so temp already exists when the three
    // environment variables are set from it. They name the scripted program, the script it plays
    // and the folder where it records its arguments and input.
    AgentLoopRun()
        : program_("QORVA_CODEX_PATH", qorva::testing::built_program("tests/fakes/fake_codex").string()),
          script_env_("FAKE_CODEX_SCRIPT", (temp / "script.json").string()),
          record_env_("FAKE_CODEX_RECORD", (temp / "record").string()) {
        fs::create_directories(temp / "record");
        fs::create_directories(temp / "project");
        state.hub = realtime_hub_new();
        put_feature_state(state, make_exploration_service(state.hub));
        product = add_product((temp / "project").string());
        write_outline(product, {node(1, std::nullopt, 0, "首页", "home"), node(2, 1, 1, "Items"),
                                node(11, 2, 0, "Add an item", "scenario", 3),
                                node(12, 2, 1, "Export items", "scenario", 3)});
        add_default_model("http://127.0.0.1:9/v1");
        {
            // The block gives the connection back before the rest of the setup runs.
            auto connection = state.db->acquire();
            connection->execute(
                "INSERT INTO exploration_session (product_id, status, created_at, updated_at) VALUES (?, 'exploring', ?, ?)",
                {product.id, std::string(chapters::testing::kTime), std::string(chapters::testing::kTime)});
            // SQLite keeps the last row id per connection, so it is read from the connection that
            // did the insert.
            session = connection->last_insert_rowid();
        }
        start.product_id = product.id;
        start.product_name = "Acme";
        start.project_root = (temp / "project").string();
        start.document_id = 1;
        start.node_id = 2;
        start.node_kind = "feature";
        start.node_title = "Items";
        start.start_url = "http://127.0.0.1:3000/";
        start.device_kind = "web";
        // These two scenarios and node 2 are the nodes the run may write to. The outline rows
        // above have to hold the same ids, because removals are marked there.
        start.scenarios = {{11, "Add an item", "user"}, {12, "Export items", "user"}};
        view.session_id = session;
        view.product_id = product.id;
        view.node_id = 2;
        // The service has to know this view before a run starts. The pause test later reads the
        // run's state back from the service, not only from the view.
        exploration_service(state).replace_exploration_state(view);
    }

    // A second call overwrites the script, which lets one test play several runs in a row.
    void script(const json& value) { qorva::testing::write_text_file(temp / "script.json", value.dump()); }

    // The run accepts an answer only if chapters carry its own session id, so a test that skips
    // this call gets exploration.agentLoopDocumentMissing for an otherwise good answer.
    void written_by_session(std::int64_t node_id) {
        auto chapter = chapters::testing::queued_chapter(node_id);
        chapter.status = "succeeded";
        chapter.exploration_session_id = session;
        chapter.draft_id = "draft-" + std::to_string(node_id);
        write_chapter(product, chapter);
    }

    // The sign-in account the agent keeps in the plan's cache: its secrets are the run's.
    void cache_account(const json& value) {
        CacheInput put;
        put.action = CacheAction::Put;
        put.key = "account";
        put.value = value;
        exploration_cache_operation(state, session, put);
    }

    // The tests whose answer is accepted record a step for scenario 11, the one that kAnswer
    // reports as succeeded.
    void recorded_step(const std::string& scenario) {
        exec("INSERT INTO exploration_step (session_id, plan_index, node_id, title, ir_scenario_id, created_at, updated_at) "
             "VALUES (?, 1, 2, 'step', ?, 't', 't')",
             {session, scenario});
    }

    // Turns an ApiError into its code and a normal return into "ok". The stage status and the
    // error's message are lost on the way, so tests that need them call run_agent_loop themselves.
    // Any other exception passes through and fails the test.
    std::string run(const CancellationToken& token = CancellationToken()) {
        try {
            run_agent_loop(state, view, start, std::nullopt, nullptr, token);
        } catch (const ApiError& error) {
            return error.code();
        }
        return "ok";
    }

    // A column name cannot be bound as a parameter, so it is joined into the query; callers pass
    // literals. The text "<null>" stands both for a missing row and for a column that is null.
    std::string stage_column(const std::string& column) {
        auto connection = state.db->acquire();
        db::Statement statement(*connection, "SELECT " + column +
                                                 " FROM exploration_stage WHERE session_id = ? AND stage = 'agent-loop'");
        statement.bind(1, session);
        if (!statement.step() || statement.column_type(0) == db::StoredType::Null) return "<null>";
        return statement.column_text(0);
    }

    // Called at the end of every kind of run, accepted, refused, paused or cancelled: no child
    // process may be left, and the session's bridge must be gone from the registry.
    void expect_run_gone() {
        EXPECT_EQ(process::live_child_count(), 0u);
        EXPECT_EQ(exploration_service(state).bridges().find(session), nullptr) << "the run's token is refused";
    }

    EnvGuard program_;
    EnvGuard script_env_;
    EnvGuard record_env_;
    db::ProductRow product;
    std::int64_t session = 0;
    AgentLoopTargetInput start;
    ExplorationStateView view;
};

// The good answer that other tests copy and spoil in one place. Scenario 11 worked and 12 was not
// found in the interface; the reason of 12's gap is what the outline later stores as its removal
// reason.
const json kAnswer = {{"summary", "Explored the items"},
                      {"scenarios",
                       {{{"scenarioId", "11"}, {"title", "Add an item"}, {"status", "succeeded"}, {"summary", "Added"},
                         {"gaps", json::array()}},
                        {{"scenarioId", "12"},
                         {"title", "Export items"},
                         {"status", "removed"},
                         {"summary", ""},
                         {"gaps", {{{"description", "No export button"}, {"reason", "真实 UI 未实现"}}}}}}},
                      {"documentSaved", true},
                      {"remainingGaps", json::array()}};

// Chapters exist for the feature and for scenario 11 but not for 12, since a removed scenario
// needs none.
TEST_F(AgentLoopRun, AnAcceptedAnswerCompletesTheRunAndMarksTheMissingScenarioRemoved) {
    written_by_session(2);
    written_by_session(11);
    recorded_step("11");
    script({{"answer", kAnswer.dump()}, {"stdout", {R"({"type":"thread.started","thread_id":"th-7"})"}}});
    ASSERT_EQ(run(), "ok");

    EXPECT_EQ(stage_column("status"), "succeeded");
    EXPECT_EQ(stage_column("codex_thread_id"), "th-7");
    EXPECT_NE(stage_column("progress_json").find("正在连接探索智能体"), std::string::npos)
        << "the agent's narration reaches the stage row";
    // The allowed ids are the run's node followed by its scenarios in their given order.
    EXPECT_NE(stage_column("input_json").find(R"("allowedNodeIds":[2,11,12])"), std::string::npos);
    EXPECT_EQ(view.status, "completed");
    // The count of one draft matches the one succeeded scenario, not the two chapters written
    // above.
    EXPECT_EQ(view.stage_detail, "已生成 1 个节点草稿，1 个场景按真实 UI 标记为移除");
    // An accepted run lists a gap by its description alone. A refused run joins the reason to it,
    // as the tests of refused answers show.
    EXPECT_EQ(view.remaining_gaps, (std::vector<std::string>{"No export button"}));

    // The outline is loaded again from its files, so this proves that the removal was saved and
    // not just made in memory.
    const auto document = outline::load_outline_for_generation(paths(product), 1);
    for (const auto& n : document.nodes) {
        if (n.id == 12) {
            EXPECT_EQ(n.change_kind, "removed");
            EXPECT_EQ(n.removal_reason, "真实 UI 未实现");
        }
        if (n.id == 2) {
            EXPECT_EQ(n.change_kind, "unchanged") << "one scenario is still there";
        }
    }
    EXPECT_EQ(list_experience_files(exploration_experience_dir(state.data_root, product.id, 2)).size(), 1u);
    const auto args = json::parse(qorva::testing::read_text_file(temp / "record/argv.json"));
    // The prompt reaches the program through its standard input, not as an argument.
    const std::string prompt = qorva::testing::read_text_file(temp / "record/stdin.txt");
    EXPECT_NE(prompt.find("允许写文档的节点 id：2、11、12"), std::string::npos);
    expect_run_gone();
}

// The agent narrates what it reads and types: the stage row and the live
// view keep the run's known secrets out of its words, in any case and in part.
TEST_F(AgentLoopRun, TheAgentsNarrationIsStoredWithoutTheKnownSecrets) {
    written_by_session(2);
    written_by_session(11);
    recorded_step("11");
    // The product's saved password is one source of the run's known secrets; the plan's cache,
    // used in the next test, is another.
    save_product_credential(state, product.id, {"ann@example.com", "Tr0ub4dor&3-x"});
    // The narration holds the password twice: in capitals without its last two characters, and
    // whole in small letters. A search for the exact password would find neither.
    script({{"answer", kAnswer.dump()},
            {"stdout",
             {R"({"type":"thread.started","thread_id":"th-8"})",
              R"({"type":"item.completed","item":{"type":"reasoning","text":"The field shows TR0UB4DOR&3, the list tr0ub4dor&3-x"}})"}}});
    ASSERT_EQ(run(), "ok");
    const std::string progress = stage_column("progress_json");
    // These ordinary words must survive. Without this check, a run that stored no narration at all
    // would pass too.
    EXPECT_NE(progress.find("the list"), std::string::npos) << progress;
    // The parts leave out the first letter, so a mask that hid only the start of the secret would
    // still be caught. The search minds case, hence both spellings.
    for (const char* part : {"R0UB4DOR&3", "r0ub4dor&3"}) EXPECT_EQ(progress.find(part), std::string::npos) << progress;
    expect_run_gone();
}

// A narration note is cut to 160 characters: the secret the cut runs
// through is masked before, so no start of it is left to read.
TEST_F(AgentLoopRun, ANarrationCutThroughASecretLeavesNoPartOfIt) {
    written_by_session(2);
    written_by_session(11);
    recorded_step("11");
    cache_account(json{{"secret", "K7QPX2M9WD"}});
    std::string said;
    // Seven times 20 characters make 140, and "and the code is " adds 16, so the secret starts at
    // character 157. A cut at 160 would leave its first four characters, K7QP.
    for (int i = 0; i < 7; ++i) said += "The list shows rows ";
    said += "and the code is K7QPX2M9WD for later";
    const json reasoning = {{"type", "item.completed"}, {"item", {{"type", "reasoning"}, {"text", said}}}};
    script({{"answer", kAnswer.dump()}, {"stdout", {R"({"type":"thread.started","thread_id":"th-11"})", reasoning.dump()}}});
    ASSERT_EQ(run(), "ok");
    const json progress = json::parse(stage_column("progress_json"));
    const std::string detail = progress.value("detail", "");
    // The four bullets are characters 157 to 160. They show that the text was masked first and cut
    // afterwards; the other way round, K7QP would no longer match the whole secret.
    EXPECT_NE(detail.find("and the code is \u2022\u2022\u2022\u2022"), std::string::npos) << detail;
    EXPECT_EQ(detail.find("K7QP"), std::string::npos) << detail;
    expect_run_gone();
}

// The agent's answer becomes the run's summary, its gaps and the outline's
// notes: none keeps a known secret, in any case or in part.
TEST_F(AgentLoopRun, TheAgentsAnswerIsStoredWithoutTheKnownSecrets) {
    written_by_session(2);
    written_by_session(11);
    recorded_step("11");
    save_product_credential(state, product.id, {"ann@example.com", "Tr0ub4dor&3-x"});
    json answer = kAnswer;
    // The summary holds the secret in part and in capitals, the gap below holds it whole in small
    // letters, so both forms are tried on the stored answer.
    answer["summary"] = "Signed in with TR0UB4DOR&3";
    // The secret has 13 characters, and the view shows 13 bullets in its place, with the words
    // around it unchanged.
    answer["scenarios"][1]["gaps"][0]["description"] = "No export once tr0ub4dor&3-x was typed";
    script({{"answer", answer.dump()}, {"stdout", {R"({"type":"thread.started","thread_id":"th-9"})"}}});
    ASSERT_EQ(run(), "ok");
    // A person reads the gap as Markdown: the secret's place is bullets, not asterisks.
    EXPECT_EQ(view.remaining_gaps,
              (std::vector<std::string>{"No export once \u2022\u2022\u2022\u2022\u2022\u2022\u2022\u2022\u2022\u2022\u2022\u2022\u2022 was typed"}));
    // The stage row keeps the whole answer as JSON, so the mask has to be applied before it is
    // written, not only when the view is filled.
    const std::string stored = stage_column("output_json");
    for (const char* part : {"R0UB4DOR&3", "r0ub4dor&3"}) EXPECT_EQ(stored.find(part), std::string::npos) << stored;
    const auto document = outline::load_outline_for_generation(paths(product), 1);
    // Most nodes have no removal reason; an empty string stands in for it so that the search can
    // run on all of them.
    for (const auto& n : document.nodes) EXPECT_EQ(n.removal_reason.value_or("").find("r0ub4dor"), std::string::npos);
    expect_run_gone();
}

// The table of cases the runner's tests read too, one run a case, the
// case's secret known to the run through the plan's cache: the agent's
// narration, its finish summary and its gaps (the rows and the live view)
// show no shown form of the secret, and every writer's word beside an
// ordinary secret reads as written.
struct SharedCase {
    // The name is only used to trace a failing case.
    std::string name;
    std::string secret;
    std::string text;
    std::string shown;  // how a person reads it afterwards
};

const std::vector<SharedCase>& shared_cases() {
    // A local static is built on the first call and then reused, so the test list and the test
    // bodies can share one table without depending on the order in which globals are set up.
    static const std::vector<SharedCase> cases = [] {
        std::vector<SharedCase> out;
        for (const auto& item : qorva::testing::shared_secret_cases()) {
            // The expected text is derived from the case's list of hidden parts, in the mask style
            // meant for reading, so the table does not have to spell out the bullets.
            out.push_back({item.name, item.secret, item.text,
                           qorva::testing::with_hidden(item.text, item.hidden, MaskStyle::Reading)});
        }
        return out;
    }();
    return cases;
}

// The parameter is an index into shared_cases(), not the case itself.
class AgentLoopRunSharedCase : public AgentLoopRun, public ::testing::WithParamInterface<std::size_t> {};

// One text is sent through three ways out at once: the narration, the summary and a gap's
// description. Each must come back in the same shown form.
TEST_P(AgentLoopRunSharedCase, IsMaskedInTheNarrationAndTheAnswerAndTheWritersWordsKept) {
    const SharedCase& item = shared_cases().at(GetParam());
    SCOPED_TRACE(item.name);
    written_by_session(2);
    written_by_session(11);
    recorded_step("11");
    // The case's secret is stored as the account's password; the username beside it is not what
    // the case is about.
    cache_account(json{{"username", "qa"}, {"password", item.secret}});

    json answer = kAnswer;
    answer["summary"] = item.text;
    answer["scenarios"][1]["gaps"] = json::array({{{"description", item.text}, {"reason", "real UI"}}});
    const json reasoning = {{"type", "item.completed"}, {"item", {{"type", "reasoning"}, {"text", item.text}}}};
    script({{"answer", answer.dump()},
            {"stdout", {R"({"type":"thread.started","thread_id":"th-10"})", reasoning.dump()}}});
    ASSERT_EQ(run(), "ok");

    // The narration shows one line of prose (a text with braces or a code
    // fence is no narration).
    if (item.text.find_first_of("{}") == std::string::npos && item.text.find("```") == std::string::npos) {
        const json progress = json::parse(stage_column("progress_json"));
        // Narration is folded to one line, so the expected text is folded the same way. No
        // ellipsis is expected, so a shared case longer than 160 characters would not compare
        // equal here.
        EXPECT_EQ(progress.value("detail", ""), text::fold_white_space(item.shown)) << progress.dump();
    }
    const json stored = json::parse(stage_column("output_json"));
    // The expected text is turned into a JSON string first. That gives it the same escapes as the
    // stored answer and includes its quotes, so the entire value has to match, not just a part.
    EXPECT_NE(stored.dump().find(json(item.shown).dump()), std::string::npos) << stored.dump();
    EXPECT_EQ(view.remaining_gaps, (std::vector<std::string>{item.shown}));
    expect_run_gone();
}

// The range takes its end from the table, so a case added there gets a test of its own without a
// change here.
INSTANTIATE_TEST_SUITE_P(SecretCases, AgentLoopRunSharedCase, ::testing::Range<std::size_t>(0, shared_cases().size()));

// No chapter is written in any of these cases. The unexpected scenario and the blank summary still
// get their own codes, which shows that those checks come before the search for the document.
TEST_F(AgentLoopRun, TheAnswerIsCheckedAgainstWhatTheSessionWrote) {
    struct Case {
        const char* name;
        json answer;
        std::string expected;
    };
    json unexpected = kAnswer;
    unexpected["scenarios"][0]["scenarioId"] = "99";
    json blank = kAnswer;
    // A single space counts as no summary.
    blank["summary"] = " ";
    const std::vector<Case> cases{
        {"no chapter of this session", kAnswer, "exploration.agentLoopDocumentMissing"},
        {"scenario outside the run", unexpected, "exploration.agentLoopScenarioUnexpected"},
        {"blank summary", blank, "exploration.agentLoopSummaryMissing"},
        {"not the record", json{{"summary", 3}}, "exploration.codexInvalidOutput"},
    };
    recorded_step("11");
    // All cases share one session. Each refusal leaves the stage running and the bridge closed,
    // and the next run can start from there.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        script({{"answer", c.answer.dump()}});
        EXPECT_EQ(run(), c.expected);
        EXPECT_EQ(stage_column("status"), "running") << "a rejected answer leaves the stage for the caller";
        expect_run_gone();
    }
}

// An agent that could not sign in saves no document: the run fails, and
// what the agent reported stays with the stage and reaches the user.
TEST_F(AgentLoopRun, ARefusedAnswerKeepsTheAgentsSummaryAndGaps) {
    // The gaps cover each mix of filled and blank fields: both filled, only a reason, only a
    // description, and neither.
    json refused = kAnswer;
    refused["summary"] = "  The sign-in was refused  ";
    refused["documentSaved"] = false;
    refused["scenarios"][0]["status"] = "partial";
    refused["scenarios"][0]["gaps"] = {{{"description", "Sign-in refused"}, {"reason", "The app rejects the test account"}}};
    refused["scenarios"][1]["gaps"] = {{{"description", "  "}, {"reason", "Export needs a signed-in user"}}};
    // An empty reason leaves the description alone, and a gap with both fields blank is dropped
    // from the view.
    refused["remainingGaps"] = {{{"description", "No test account"}, {"reason", ""}}, {{"description", " "}, {"reason", " "}}};
    script({{"answer", refused.dump()}});
    EXPECT_EQ(run(), "exploration.agentLoopDocumentMissing");

    const auto stored = json::parse(stage_column("output_json"));
    // The stored answer keeps the agent's outer spaces. Only the note in the view is trimmed.
    EXPECT_EQ(stored["summary"], "  The sign-in was refused  ");
    EXPECT_EQ(stored["scenarios"][0]["gaps"][0]["reason"], "The app rejects the test account");
    EXPECT_EQ(stored["remainingGaps"][0]["description"], "No test account");
    EXPECT_EQ(view.context_notes, (std::vector<std::string>{"The sign-in was refused"}));
    // The order is that of the scenarios, then the gaps of the run as a whole. For the gap that
    // has only a reason, the reason stands alone without a colon.
    EXPECT_EQ(view.remaining_gaps, (std::vector<std::string>{"Sign-in refused：The app rejects the test account",
                                                            "Export needs a signed-in user", "No test account"}));
    expect_run_gone();

    // The next run starts without the last run's report.
    written_by_session(2);
    written_by_session(11);
    recorded_step("11");
    // The same view object is used again, so an accepted run has to clear the notes itself;
    // otherwise the refused sign-in would still be shown.
    script({{"answer", kAnswer.dump()}});
    ASSERT_EQ(run(), "ok");
    EXPECT_TRUE(view.context_notes.empty());
    EXPECT_EQ(view.remaining_gaps, (std::vector<std::string>{"No export button"}));
}

// The agent could not sign in and says so once per scenario and once for
// the run. The failure keeps its code and carries the agent's words; each
// gap is listed once, and the gaps are filed on the nodes where the gap
// routes list them.
TEST_F(AgentLoopRun, ARefusedSignInReachesTheUserInTheAgentsWords) {
    // The same gap is used three times: for both scenarios and for the run.
    const json refused_gap = {{"description", "Sign-in was refused"}, {"reason", "The app rejects the test account"}};
    json refused = kAnswer;
    refused["summary"] = " Sign-in was refused: the app answered \"Invalid password\" for the test account ";
    refused["documentSaved"] = false;
    refused["scenarios"][0]["status"] = "skipped";
    refused["scenarios"][0]["gaps"] = {refused_gap};
    refused["scenarios"][1]["status"] = "skipped";
    refused["scenarios"][1]["gaps"] = {refused_gap};
    refused["remainingGaps"] = {refused_gap};
    script({{"answer", refused.dump()}});
    std::optional<ApiError> failure;
    try {
        // Called directly because the helper would return only the code, and the message is tested
        // here as well.
        run_agent_loop(state, view, start, std::nullopt, nullptr, CancellationToken());
    } catch (const ApiError& error) {
        failure = error;
    }
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->code(), "exploration.agentLoopDocumentMissing");
    // The summary, trimmed, follows the general text after a colon and is closed with a full stop.
    EXPECT_EQ(failure->message_with_reason(),
              "Exploration agent loop document missing: Sign-in was refused: the app answered \"Invalid password\" "
              "for the test account.");
    EXPECT_EQ(view.remaining_gaps, (std::vector<std::string>{"Sign-in was refused：The app rejects the test account"}));

    // The view merges equal gaps, but the files do not merge across nodes: 11 and 12 each get
    // their scenario's gap, and node 2 gets the one reported for the whole run. Each file holds
    // exactly one entry, tied to this session.
    for (const std::int64_t node_id : {2, 11, 12}) {
        const auto gaps = docs_store::read_node_gaps_file(
            docs_store::node_gaps_dir(state.data_root, product.id, node_id) / "node-gaps.yaml");
        ASSERT_EQ(gaps.size(), 1u) << node_id;
        EXPECT_EQ(gaps[0].description, "Sign-in was refused") << node_id;
        EXPECT_EQ(gaps[0].reason, "The app rejects the test account") << node_id;
        EXPECT_EQ(gaps[0].session_id, session) << node_id;
    }
    expect_run_gone();
}

// An answer refused for naming a scenario the run was not given files that
// scenario's gap on the run's own node, never on the node it named.
TEST_F(AgentLoopRun, ARefusedAnswerFilesGapsOnlyOnTheRunsNodes) {
    json unexpected = kAnswer;
    // Id 1 is the home node. It exists in the outline, so the refusal comes from its not belonging
    // to the run and not from an unknown id.
    unexpected["scenarios"][1]["scenarioId"] = "1";
    script({{"answer", unexpected.dump()}});
    EXPECT_EQ(run(), "exploration.agentLoopScenarioUnexpected");
    const auto gaps_of = [&](std::int64_t node_id) {
        return docs_store::read_node_gaps_file(docs_store::node_gaps_dir(state.data_root, product.id, node_id) /
                                               "node-gaps.yaml");
    };
    // Nothing may be filed on the home node; the gap is found on node 2 instead.
    EXPECT_TRUE(gaps_of(1).empty());
    const auto own = gaps_of(2);
    ASSERT_EQ(own.size(), 1u);
    EXPECT_EQ(own[0].description, "No export button");
}

// The user paused the run and the agent ended on its own before the user
// continued: the stage waits paused for the continue instead of failing.
TEST_F(AgentLoopRun, AnAgentThatEndsWhilePausedLeavesTheStagePaused) {
    // Without the pause this answer would be refused for its missing document, which is what makes
    // the result below meaningful.
    json refused = kAnswer;
    refused["documentSaved"] = false;
    // The program stays alive for 1.5 seconds, which leaves time for the pause to be set before
    // the run ends.
    script({{"answer", refused.dump()}, {"sleepMs", 1500}});
    // The record file shows that the program has started, and with it the bridge that is to be
    // paused. Pausing earlier could find no bridge.
    const auto pauser = qorva::testing::act_once_exists(
        temp / "record/runs.txt", [&] { mark_session_bridge_paused(exploration_service(state).bridges(), session); });
    // The starting value differs from the expected one, so a call that throws cannot pass for a
    // paused run.
    StageStatus outcome = StageStatus::Running;
    ASSERT_NO_THROW(outcome = run_agent_loop(state, view, start, std::nullopt, nullptr, CancellationToken()));
    EXPECT_EQ(outcome, StageStatus::Paused);
    EXPECT_EQ(stage_column("status"), "paused");
    EXPECT_EQ(view.stage_status, "paused");
    // The pause must show in three places: the stage row, the caller's view and the service's own
    // copy of the state.
    EXPECT_EQ(exploration_service(state).exploration_state_snapshot().stage_status, "paused");
    // The answer is kept with the paused stage although it was not accepted.
    EXPECT_NE(stage_column("output_json").find(R"("documentSaved":false)"), std::string::npos);
    expect_run_gone();
}

// The started event alone is enough: the run ends on the announced command without waiting for its
// result. The script would otherwise go on for 60 seconds, so the run has to end the program
// itself.
TEST_F(AgentLoopRun, WorkOutsideTheProjectStopsTheRun) {
    script({{"stdout",
             {R"({"type":"item.started","item":{"type":"command_execution","command":"cat /home/someone/.ssh/id_rsa"}})"}},
            {"sleepMs", 60000},
            {"grandchild", true}});
    EXPECT_EQ(run(), "exploration.boundaryViolation");
    expect_run_gone();
}

TEST_F(AgentLoopRun, AUserStopEndsTheRunAsCancelled) {
    script({{"sleepMs", 60000}, {"grandchild", true}});
    CancellationToken token;
    // Waiting for the record file makes the cancel hit a program that is already running, not a
    // run that has yet to start one.
    const auto stopper = qorva::testing::act_once_exists(temp / "record/runs.txt", [&] { token.cancel(); });
    EXPECT_EQ(run(token), "exploration.cancelled");
    expect_run_gone();
}

TEST_F(AgentLoopRun, AnUnsafeProjectFolderIsRefusedBeforeAnythingStarts) {
    // The data folder itself is given as the project, which the run must refuse.
    start.project_root = state.data_root.string();
    EXPECT_EQ(run(), "exploration.projectRootUnsafe");
    // No status can be read for the stage, so the refusal came before the run wrote one.
    EXPECT_EQ(stage_column("status"), "<null>");
}

// Works on plain outline nodes, without a run. Both scenarios of feature 2 are removed, so the
// feature has nothing left and is removed with a reason composed from their titles.
TEST(AgentLoopRemovals, AFeatureWhoseScenariosAllWentGoesWithThem) {
    std::vector<docs_store::OutlineNode> nodes{node(1, std::nullopt, 0, "首页", "home"), node(2, 1, 1, "Items"),
                                               node(11, 2, 0, "Add", "scenario", 3),
                                               node(12, 2, 1, "Export", "scenario", 3)};
    nodes[3].manual = false;
    // The feature's note is documentation: it follows the product's language.
    const struct {
        // The setting may list several languages: "fr,en" gives the English sentence here.
        std::string languages;
        std::string reason;
    } cases[] = {
        {"zh-CN", "该功能下的所有场景均已确认当前 UI 未实现，因此该功能节点也已按实际 UI 标记为已移除。涉及场景：「Add」、「Export」"},
        {"fr,en", "Every scenario of this feature was confirmed missing from the current interface, so the feature is marked "
                  "removed as well, after the real interface. Scenarios: \"Add\", \"Export\""},
    };
    for (const auto& c : cases) {
        // The call changes the nodes in place, so each language starts from a fresh copy.
        auto marked = nodes;
        // Id 99 is not in the outline. It is passed over and does not spoil the two valid
        // removals.
        EXPECT_TRUE(apply_outline_removals(marked, {{"gone", 11}, {"gone too", 12}, {"x", 99}}, c.languages));
        EXPECT_EQ(marked[1].change_kind, "removed");
        EXPECT_EQ(marked[1].removal_reason, c.reason) << c.languages;
    }

    auto manual = std::vector<docs_store::OutlineNode>{node(1, std::nullopt, 0, "首页", "home"), node(2, 1, 1, "Items")};
    manual[1].manual = true;
    // The home node and a node marked manual are left unchanged even when named directly. The call
    // still returns true, because the ids were found.
    EXPECT_TRUE(apply_outline_removals(manual, {{"r", 1}, {"r", 2}}, "zh-CN"));
    EXPECT_EQ(manual[0].change_kind, "unchanged");
    EXPECT_EQ(manual[1].change_kind, "unchanged");
    // The result is false when none of the named ids is in the outline.
    EXPECT_FALSE(apply_outline_removals(manual, {{"r", 50}}, "zh-CN"));
}

// The run's own gap repeats the scenario's first one and is listed once, at the place where it
// came first. A gap with one empty part shows the other part alone, without a colon.
TEST(AgentLoopGaps, AGapAndItsReasonAreJoinedInTheDocumentLanguage) {
    AgentLoopFinishInput answer;
    AgentLoopScenarioResult scenario;
    scenario.gaps = {{"No sample data", "the demo account is empty"}, {"", "blocked by login"}, {"Export", ""}};
    answer.scenarios = {scenario};
    answer.remaining_gaps = {{"No sample data", "the demo account is empty"}};
    // English joins the two parts with a colon and a space, Chinese with the full-width colon and
    // no space.
    EXPECT_EQ(agent_loop_gap_texts(answer, "en"),
              (std::vector<std::string>{"No sample data: the demo account is empty", "blocked by login", "Export"}));
    EXPECT_EQ(agent_loop_gap_texts(answer, "zh-CN"),
              (std::vector<std::string>{"No sample data：the demo account is empty", "blocked by login", "Export"}));
}

TEST(AgentLoopAddress, TheAgentReachesAWildcardServerOnLoopback) {
    EXPECT_EQ(agent_loop_mcp_url(*SocketAddress::parse("0.0.0.0:4100")), "http://127.0.0.1:4100/api/v1/explore/mcp");
    EXPECT_EQ(agent_loop_mcp_url(*SocketAddress::parse("127.0.0.1:4100")), "http://127.0.0.1:4100/api/v1/explore/mcp");
    const auto token = new_agent_loop_token();
    // The token is 64 lowercase hex digits, which can hold 32 bytes, and a second call must give
    // another one.
    EXPECT_EQ(token.size(), 64u);
    EXPECT_EQ(token.find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_NE(token, new_agent_loop_token());
}

}  // namespace
}  // namespace qorva::exploration
