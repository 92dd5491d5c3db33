// A run's gaps on its nodes, experience files and rows, the run
// state and mission records, the shared cache and recorded events.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <thread>

#include "core/error.hpp"
#include "core/secret.hpp"
#include "services/exploration/start/cache.hpp"
#include "services/products/credentials.hpp"
#include "services/exploration/start/experience.hpp"
#include "services/exploration/ir/ir_read.hpp"
#include "services/exploration/start/mission.hpp"
#include "services/docs_store/node_gaps.hpp"
#include "services/exploration/live/recording.hpp"
#include "services/exploration/runs/run_gaps.hpp"
#include "services/exploration/runs/run_state.hpp"
#include "services/exploration/start/runtime_probe.hpp"
#include "tests/services/exploration/exploration_test_support.hpp"

namespace qorva::exploration {
namespace {

namespace fs = std::filesystem;
using testing::ExplorationFixture;

using qorva::testing::status_and_code_of;

// The product id is fixed at 1, the same id the RunGaps test passes to merge_node_gaps and
// record_run_node_gaps. A test that writes under another product would look for its file in the
// wrong folder here.
fs::path gaps_file(const fs::path& root, std::int64_t node) { return docs_store::node_gaps_dir(root, 1, node) / "node-gaps.yaml"; }

// A scenario's gaps go to the node its key names only when that scenario is also in the script;
// otherwise they fall back to the run's own node. Node 7 is the run's node here and 42 is the one
// scenario in the script, so both files have to be read to see where each gap went.
TEST(RunGaps, NodesLimitationsAndOutcomes) {
    qorva::testing::TempDir dir;
    const auto root = dir.path();
    ExplorationIr script;
    IrScenario s42;
    s42.scenario_id = "42";
    script.scenarios = {s42};
    // An area the script itself lists as uncovered ends up on the run's node with source "ir" and
    // is not limiting, as the last entry expected on node 7 shows.
    script.uncovered_areas = {"未覆盖的导出"};
    StageOutput output;
    output.scenarios["42"] = {"42", "t", "failed", "需要 seed data", {}, {{"导出失败", "超时"}}, 1, false};
    // Stored under "login-flow" although its own id is "x". The key is not in the script, so the
    // gap goes to node 7. It stays non-limiting even though the summary holds the same "seed data"
    // words that make the failed scenario's gap limiting.
    output.scenarios["login-flow"] = {"x", "t", "skipped", "seed data", {}, {{"登录失败", "Blocked-External"}}, 1, false};
    // The key is numeric like a node id, but the script has no scenario 43, so no file for node 43
    // is expected and the gap lands on node 7. A blocked scenario limits even with an empty
    // summary.
    output.scenarios["43"] = {"43", "t", "blocked", "", {}, {{"未在剧本", "r"}}, 1, false};
    // The first entry repeats a description that scenario 42 already reports, with another reason;
    // it must not show up a second time on node 7. The second is new and is kept with source
    // "stage".
    output.remaining_gaps = {{"导出失败", "重复"}, {"剩余缺口", "r"}};
    // Seeds node 42 with a gap from before the run. Recording must add to the file and not replace
    // it, which is why two gaps are expected below and the run's own one is read at index 1.
    docs_store::merge_node_gaps(root, 1, 42, 1, {{"旧缺口", "r", "ir", true}});

    record_run_node_gaps(root, 1, 7, 3, script, output, StageStatus::Interrupted);
    const auto on42 = docs_store::read_node_gaps_file(gaps_file(root, 42));
    ASSERT_EQ(on42.size(), 2u);
    EXPECT_EQ(on42[1].description, "导出失败");
    EXPECT_TRUE(on42[1].limiting);  // failed with seed data in its summary
    const auto on7 = docs_store::read_node_gaps_file(gaps_file(root, 7));
    std::vector<std::string> descriptions;
    // Description, source and limiting flag are joined into one string so that a single comparison
    // checks content and order together. Scenario gaps come first, in key order ("43" before
    // "login-flow", though it was inserted later), then the stage's, then the script's.
    for (const auto& r : on7) descriptions.push_back(r.description + "/" + r.source + "/" + (r.limiting ? "1" : "0"));
    EXPECT_EQ(descriptions, (std::vector<std::string>{"未在剧本/scenario/1", "登录失败/scenario/0", "剩余缺口/stage/1",
                                                      "未覆盖的导出/ir/0"}));

    // A succeeded run with no gaps in its output removes both files, including the gap seeded on
    // node 42 before the first run. The script still lists its uncovered area, and that does not
    // keep node 7's file alive.
    record_run_node_gaps(root, 1, 7, 4, script, StageOutput{}, StageStatus::Succeeded);
    EXPECT_FALSE(fs::exists(gaps_file(root, 7)));
    EXPECT_FALSE(fs::exists(gaps_file(root, 42)));
    // The match ignores case and finds the word inside a longer one, here the plural in capitals.
    EXPECT_TRUE(is_environment_limitation("Some ENVIRONMENTS differ"));
}

TEST(RunState, ReadAndWriteRecords) {
    // Each member of the outer object may be absent and then takes its default. The exact text
    // below also pins the member order and that unset values are written as null instead of being
    // left out.
    const StageOutput empty = deserialize_stage_output("{}");
    EXPECT_EQ(serialize_stage_output(empty),
              R"({"summary":"","irYaml":"","revision":0,"scenarios":{},"changedFiles":[],"remainingGaps":[],"threadId":null,)"
              R"("threadFallback":false,"allowIdentifierEdits":false,"gitBaseline":[],"paused":null,"userDirectives":[],)"
              R"("forbiddenTargets":[],"replanReason":null})");
    // Names the scenario with test_case_id, where the reader also takes scenarioId. It is spliced
    // into the next text under "cases", the other accepted name for "scenarios".
    const std::string scenario = R"({"test_case_id":"s","title":"t","status":"ok","summary":"","changedFiles":[],"gaps":[],"attempt":1,"threadFallback":false})";
    // The unknown member documentSaved is passed over without an error.
    const auto with_cases = deserialize_stage_output(R"({"cases":{"s":)" + scenario + R"(},"documentSaved":true})");
    EXPECT_EQ(with_cases.scenarios.at("s").scenario_id, "s");
    // Giving both names is refused even when both objects are empty, since the reader would
    // otherwise have to choose one of them silently.
    EXPECT_THROW(deserialize_stage_output(R"({"cases":{},"scenarios":{}})"), JsonShapeError);
    EXPECT_THROW(deserialize_stage_output(R"({"scenarios":[]})"), JsonShapeError);
    // Lacks threadFallback, which the accepted record above carries. A scenario entry gets no
    // defaults for absent members, unlike the outer object around it.
    EXPECT_THROW(deserialize_stage_output(R"({"scenarios":{"s":{"scenarioId":"s","title":"t","status":"ok","summary":"","changedFiles":[],"gaps":[],"attempt":1}}})"),
                 JsonShapeError);
    const auto paused = deserialize_pause_snapshot(parse_json_strict(
        R"({"test_case_id":"s","irStepIndex":2,"irRevision":3,"currentUrl":"u","intentSequenceHighWater":4,"completedCases":["a"],)"
        R"("changedFiles":[],"remainingGaps":[],"activeElapsedSeconds":5,"pausedAt":"p","pauseReason":"r"})"));
    // The first 55 characters run just into the currentUrl key. That is enough to show that
    // test_case_id comes back out as scenarioId, and that the step index and revision follow it.
    EXPECT_EQ(to_json_text(serialize_pause_snapshot(*paused)).substr(0, 55), R"({"scenarioId":"s","irStepIndex":2,"irRevision":3,"curre)");

    // Pairs a JSON value in one of the shapes a gap may arrive in with the description and reason
    // it must be read as.
    struct GapCase {
        std::string json;
        StageGap gap;
    };
    // A bare string is trimmed and gets one stock reason, while an object with an empty note gets
    // another. A lone detail serves as both description and reason. A null description gives an
    // empty pair although text holds "x"; 42 and true become their text; a bare 7 gives an empty
    // pair instead of a throw.
    for (const auto& c : std::vector<GapCase>{
             {R"("  缺少数据  ")", {"缺少数据", "模型只返回了限制说明，没有单独提供原因"}},
             {R"({"title":"标题","note":""})", {"标题", "模型未提供具体原因"}},
             {R"({"detail":"只有原因"})", {"只有原因", "只有原因"}},
             {R"({"description":null,"text":"x"})", {"", ""}},
             {R"({"message":42,"reason":true})", {"42", "true"}},
             {"7", {"", ""}},
         }) {
        EXPECT_EQ(deserialize_stage_gap(parse_json_strict(c.json)), c.gap) << c.json;
    }
    // The scope may also come as an object whose member name is the scope, with its value ignored.
    // Names are matched by exact case, so "Node" throws on the next line.
    EXPECT_EQ(deserialize_ignore_scope(parse_json_strict(R"({"subtree":null})")), IgnoreScope::Subtree);
    EXPECT_THROW(deserialize_ignore_scope(parse_json_strict(R"("Node")")), JsonShapeError);
}

TEST(Mission, ReadAndWrite) {
    // Leaves out goals, codexThreadId, currentGoalId and finishedAt, which are optional, and adds
    // an unknown member. The text written back must show the empty list and the nulls, and must
    // not carry Extra along.
    const auto mission = deserialize_exploration_mission(
        R"({"id":"m","productId":1,"documentId":2,"nodeId":3,"nodeKind":"feature","objective":"o","startUrl":"u","status":"s","createdAt":"c","Extra":1})");
    EXPECT_TRUE(mission.goals.empty());
    EXPECT_EQ(serialize_exploration_mission(mission),
              R"({"id":"m","productId":1,"documentId":2,"nodeId":3,"nodeKind":"feature","objective":"o","startUrl":"u",)"
              R"("codexThreadId":null,"status":"s","goals":[],"currentGoalId":null,"createdAt":"c","finishedAt":null})");
    EXPECT_THROW(deserialize_exploration_mission(R"({"id":"m"})"), JsonShapeError);
    // One goal with a negative ordinal and a fractional attempt makes the whole mission fail to
    // read; the mission is not returned with that goal dropped.
    EXPECT_THROW(deserialize_exploration_mission(
                     R"({"id":"m","productId":1,"documentId":2,"nodeId":3,"nodeKind":"f","objective":"o","startUrl":"u","status":"s","createdAt":"c",)"
                     R"("goals":[{"id":"g","ordinal":-1,"title":"t","intent":"i","acceptanceCriteria":[],"status":"passed","attempt":1.5}]})"),
                 JsonShapeError);
}

// GoogleTest builds a new fixture object for each test, so the product below is made afresh each
// time and rows from one test are not seen by the next.
class Records : public ::testing::Test, public ExplorationFixture {
protected:
    // Bases are constructed before members, so the fixture's state is already there when this
    // initializer adds the product.
    std::int64_t product = add_product("demo");
};

// Builds a script with one Fill in the setup and, per scenario, a Fill followed by a Select. The
// two actions matter to the experience test, which expects their values to be treated differently.
// With 0 scenarios the setup step is still present.
ExplorationIr script_with(std::size_t scenarios) {
    ExplorationIr script;
    script.version = 2;
    script.kind = "explorationScript";
    script.owner = {"node", "7"};
    script.name = "n";
    IrStep fill;
    fill.action = IrAction::Fill;
    fill.value = "hello";
    fill.description = "填写";
    IrStep select;
    select.action = IrAction::Select;
    select.value = "a";
    select.description = "选择";
    script.setup = {fill};
    for (std::size_t i = 0; i < scenarios; ++i) {
        IrScenario scenario;
        scenario.scenario_id = "s" + std::to_string(i);
        scenario.title = "t";
        scenario.steps = {fill, select};
        script.scenarios.push_back(scenario);
    }
    return script;
}

TEST_F(Records, ExperienceFilesKeepTheNewestThree) {
    // A setup step alone is not experience: without scenarios the save is refused, and before
    // anything is created on disk, as the missing folder below confirms.
    EXPECT_EQ(status_and_code_of([&] { save_exploration_experience_file(state.data_root, product, 7, 1, 1, "succeeded", script_with(0), {}); }),
              "400 exploration.experienceEmpty");
    const auto folder = exploration_experience_dir(state.data_root, product, 7);
    EXPECT_FALSE(fs::exists(folder));
    fs::create_directories(folder);
    // Three neighbours probe what counts as an experience file. notes.yaml lacks the prefix and
    // experience-1.txt has the wrong extension, so both must survive the clean-up untouched.
    // experience-abc.yaml fits the pattern and is counted with the written ones.
    qorva::testing::write_text_file(folder / "notes.yaml", "x");
    qorva::testing::write_text_file(folder / "experience-1.txt", "x");
    qorva::testing::write_text_file(folder / "experience-abc.yaml", "x");
    std::vector<fs::path> written;
    // Four writes plus experience-abc.yaml make five matching files. Three are kept, and as
    // experience-abc.yaml holds one of those places, only two of the four written files remain.
    for (int i = 0; i < 4; ++i) {
        written.push_back(save_exploration_experience_file(state.data_root, product, 7, 1, 5, "partial", script_with(1), {"缺口"}));
        std::this_thread::sleep_for(std::chrono::milliseconds(2));  // distinct millisecond names
    }
    const auto files = list_experience_files(folder);
    ASSERT_EQ(files.size(), 3u);
    EXPECT_EQ(files.back().filename(), "experience-abc.yaml");
    EXPECT_TRUE(fs::exists(folder / "notes.yaml"));
    EXPECT_TRUE(fs::exists(folder / "experience-1.txt"));
    // Reads the last file written, which the clean-up must have kept; an earlier entry of written
    // may already be gone.
    const auto record = read_experience_record_yaml(qorva::testing::read_text_file(written.back()));
    // What was typed into a field is replaced by a placeholder, so "hello" never reaches the file,
    // while the option picked by a Select is kept as "a". Recording the Fill value here would put
    // user input into stored experience.
    EXPECT_EQ(record.setup[0].value, std::optional<std::string>("{{用户输入}}"));
    EXPECT_EQ(record.scenarios[0].steps[1].value, std::optional<std::string>("a"));
    EXPECT_EQ(record.known_gaps, (std::vector<std::string>{"缺口"}));
    EXPECT_EQ(record.source.outcome, "partial");

    // Retention removed the node's folder meanwhile: the next write creates it again.
    fs::remove_all(folder);
    save_exploration_experience_file(state.data_root, product, 7, 1, 5, "succeeded", script_with(1), {});
    EXPECT_EQ(list_experience_files(folder).size(), 1u);
}

TEST_F(Records, ExperienceRowOncePerCompletedMissionSession) {
    // Two goals passed and one failed. The failed goal's step below carries the largest duration,
    // so it would show at once if it were counted.
    const std::string mission =
        R"({"id":"m","productId":1,"documentId":2,"nodeId":3,"nodeKind":"f","objective":"登录","startUrl":"u","status":"done","createdAt":"c",)"
        R"("goals":[{"id":"g1","ordinal":1,"title":"打开","intent":"i1","acceptanceCriteria":["a"],"status":"passed","attempt":1},)"
        R"({"id":"g2","ordinal":2,"title":"提交","intent":"i2","acceptanceCriteria":[],"status":"passed","attempt":1},)"
        R"({"id":"g3","ordinal":3,"title":"失败","intent":"i3","acceptanceCriteria":[],"status":"failed","attempt":1}]})";
    const auto session = add_session(product, "completed", "t", "mission_json", {mission});
    const auto no_mission = add_session(product, "completed", "t");
    // The same mission on a session whose status differs only in its capital letter. The status is
    // compared by exact case, so this session must leave no row.
    const auto wrong_case = add_session(product, "Completed", "t", "mission_json", {mission});
    int index = 0;
    // The steps include a repeated title, a blank title, a missing page and repeated pages. Titles
    // reduce to Open page, Fill form, Submit; pages reduce to /login, /done; durations add up to
    // 10+5+1+2+3 = 21, with the failed goal's 100 left out.
    for (const auto& [goal, title, page, duration] : std::vector<std::tuple<std::string, std::string, std::string, std::int64_t>>{
             {"g1", "Open page", "/login", 10}, {"g1", "Fill form", "", 5}, {"g2", "Open page", "/login", 1},
             {"g2", "  ", "/done", 2}, {"g2", "Submit", "/done", 3}, {"g3", "Other", "/x", 100}}) {
        // An empty page is bound as NULL, so the page list is also tested against a row that has
        // no path. The running index gives each step its own place in the plan order.
        exec("INSERT INTO exploration_step (session_id, plan_index, node_id, title, created_at, updated_at, goal_id, page_path, duration_ms) "
             "VALUES (?, ?, 1, ?, 'x', 'x', ?, ?, ?)",
             {session, std::int64_t{index++}, title, goal, page.empty() ? db::DbValue{} : db::DbValue{page}, duration});
    }
    // An unknown session is an error, whereas one that exists but has no mission or is not
    // completed returns quietly without a row. The count of 0 below covers the two quiet cases
    // together.
    EXPECT_EQ(status_and_code_of([&] { record_exploration_experience(state, 9999); }), "404 exploration.notFound");
    record_exploration_experience(state, no_mission);
    record_exploration_experience(state, wrong_case);
    EXPECT_EQ(count("SELECT COUNT(*) FROM exploration_experience"), 0);
    record_exploration_experience(state, session);
    record_exploration_experience(state, session);  // a second call writes nothing and succeeds
    EXPECT_EQ(count("SELECT COUNT(*) FROM exploration_experience"), 1);
    EXPECT_EQ(text("SELECT steps_json FROM exploration_experience"), R"(["Open page","Fill form","Submit"])");
    EXPECT_EQ(text("SELECT page_paths_json FROM exploration_experience"), R"(["/login","/done"])");
    EXPECT_EQ(count("SELECT duration_ms FROM exploration_experience"), 21);
    // The mission's objective becomes the intent. The node column holds 0 here although the
    // mission JSON names node 3, so it is not filled from the mission.
    EXPECT_EQ(text("SELECT mode || '|' || outline_node_id || '|' || mission_intent FROM exploration_experience"), "auto|0|登录");
    // rfind with position 0 can match only at the start, so the result 0 means the JSON begins
    // with this text. Each goal keeps its own step titles, and its status is stored as the
    // verdict.
    EXPECT_EQ(text("SELECT goals_json FROM exploration_experience").rfind(
                  R"([{"title":"打开","intent":"i1","acceptanceCriteria":["a"],"verdict":"passed","steps":["Open page","Fill form"])", 0),
              0u);
}

TEST_F(Records, SharedCacheOfAPlan) {
    // The two plan ids differ only in case and must still be separate caches. The third session
    // has no plan id at all, and listing from it gives no entries instead of failing.
    const auto s1 = add_session(product, "exploring", "t", "plan_id", {std::string("ab")});
    const auto s2 = add_session(product, "exploring", "t", "plan_id", {std::string("aB")});
    const auto legacy = add_session(product, "exploring", "t");
    // Sends the JSON through the same reader as a real request, so the checks on key and value
    // below cover parsing and operation together.
    auto op = [&](std::int64_t session, const std::string& json) {
        return exploration_cache_operation(state, session, read_cache_input(parse_json_strict(json)));
    };
    // The key is trimmed before it is stored, which is why the get without spaces finds it.
    EXPECT_EQ(op(s1, R"({"action":"put","key":" account ","value":{"user":"u"}})")["key"], "account");
    EXPECT_EQ(op(s1, R"({"action":"get","key":"account"})")["value"]["user"], "u");
    // A key that is absent is an ordinary answer with found set to false, not an error.
    EXPECT_EQ(op(s2, R"({"action":"get","key":"account"})")["found"], false);
    // The value false is a real value and must be stored; further down only JSON null counts as a
    // missing value.
    for (const auto key : {"zeta", "credentials", "alpha", "Account"}) {
        op(s1, std::string(R"({"action":"put","key":")") + key + R"(","value":false})");
    }
    op(s2, R"({"action":"put","key":"other","value":0})");
    std::vector<std::string> keys;
    const Json listed = op(s1, R"({"action":"list"})");
    for (const auto& entry : listed["entries"]) keys.push_back(entry["key"]);
    // The lower-case keys account and credentials lead the list and the rest follow in byte order,
    // where capitals sort before small letters. "Account" gets no such lead, so the two leading
    // names are matched by exact case.
    EXPECT_EQ(keys, (std::vector<std::string>{"account", "credentials", "Account", "alpha", "zeta"}));
    EXPECT_EQ(op(legacy, R"({"action":"list"})")["entries"].size(), 0u);

    EXPECT_EQ(status_and_code_of([&] { op(s1, R"({"action":"put","key":"k","value":null})"); }), "400 exploration.cacheValueMissing");
    EXPECT_EQ(status_and_code_of([&] { op(s1, R"({"action":"get","key":"  "})"); }), "400 exploration.cacheKeyMissing");
    EXPECT_EQ(status_and_code_of([&] { op(s1, R"({"action":"get","key":")" + std::string(81, 'k') + R"("})"); }), "400 exploration.cacheKeyInvalid");
    EXPECT_EQ(status_and_code_of([&] { op(s1, R"({"action":"get","key":"a/b"})"); }), "400 exploration.cacheKeyInvalid");
    EXPECT_EQ(status_and_code_of([&] { op(9999, R"({"action":"list"})"); }), "404 exploration.notFound");
    // 65,534 characters plus the two quotes make 65,536 bytes of JSON text, the largest value
    // accepted. The next case inserts one letter after the opening quote, and 65,537 is refused.
    // The limit therefore applies to the JSON text, not to the bare string.
    const std::string exactly = "\"" + std::string(65'534, 'x') + "\"";
    EXPECT_EQ(status_and_code_of([&] { op(s1, R"({"action":"put","key":"big","value":)" + exactly + "}"); }), "ok");
    EXPECT_EQ(status_and_code_of([&] { op(s1, R"({"action":"put","key":"big","value":)" + exactly.substr(0, 1) + "y" + exactly.substr(1) + "}"); }),
              "400 exploration.cacheValueTooLarge");
    // A colon separates the parts of the stored cache_key, as in exploration:plan:ab:zeta below,
    // so one inside a plan id would blur where the id ends.
    EXPECT_EQ(status_and_code_of([&] { validate_plan_id("a:b"); }), "400 exploration.invalidPlanId");
    EXPECT_EQ(validate_plan_id(" a.b_c-1 "), "a.b_c-1");

    // Overwrites the stored value with text that cannot be decrypted. Reading that key reports it
    // as corrupt.
    exec("UPDATE cache_entry SET value = 'v1.broken' WHERE cache_key = 'exploration:plan:ab:zeta'");
    EXPECT_EQ(status_and_code_of([&] { op(s1, R"({"action":"get","key":"zeta"})"); }), "400 exploration.cacheCorrupt");
    // The plan holds six keys by now: the five listed earlier and "big". The list still succeeds
    // and gives five, so the unreadable zeta is left out and does not make the whole list fail.
    EXPECT_EQ(op(s1, R"({"action":"list"})")["entries"].size(), 5u);
    // Marks the row as deleted and gives it a recognisable creation value. The put that follows
    // must revive this same row: deleted returns to 0 and created_at keeps "old", which a newly
    // inserted row would not have.
    exec("UPDATE cache_entry SET deleted = 1, created_at = 'old' WHERE cache_key = 'exploration:plan:ab:alpha'");
    op(s1, R"({"action":"put","key":"alpha","value":1})");
    EXPECT_EQ(text("SELECT created_at || '|' || deleted FROM cache_entry WHERE cache_key = 'exploration:plan:ab:alpha'"), "old|0");
}

TEST_F(Records, KnownSecretsAreTheStoredCredentialAndTheCachedSensitiveValues) {
    const auto session = add_session(product, "exploring", "t", "plan_id", {std::string("known")});
    const auto other = add_product("other");
    // Inserts the row directly so that the test can choose the cipher text.
    const auto credential = [&](std::int64_t owner, const std::string& cipher) {
        exec("INSERT INTO project_credential (product_id, username_cipher, secret_cipher, username_mask, secret_mask, updated_at, "
             "deleted, created_at) VALUES (?, ?, ?, 'a***', '***', 't', 0, 't')",
             {owner, encrypt_secret(*state.secret_key, "ann@example.com"), cipher});
    };
    credential(product, encrypt_secret(*state.secret_key, "stored-pass"));
    credential(other, encrypt_secret(*state.secret_key, "not-ours"));
    const auto put = [&](const std::string& json) {
        exploration_cache_operation(state, session, read_cache_input(parse_json_strict(json)));
    };
    // The three values reach the list in different ways: by member names inside an object, by the
    // cache key itself when the value is a plain string, and by a member name deep inside an array
    // under a key that is not sensitive.
    put(R"({"action":"put","key":"account","value":{"email":"ann@example.com","password":"cached-pass"}})");
    put(R"({"action":"put","key":"token","value":"tk-1234"})");
    put(R"({"action":"put","key":"notes","value":{"title":"plain","nested":[{"secret":"deep-one"}]}})");
    // Sorted because the comparison below should not depend on the order in which the sources are
    // read. The e-mail is both the stored user name and a cached value, yet it is expected only
    // once.
    auto known = exploration_known_secrets(state, session);
    std::sort(known.begin(), known.end());
    // An e-mail is a sensitive name too; a title is not.
    EXPECT_EQ(known, (std::vector<std::string>{"ann@example.com", "cached-pass", "deep-one", "stored-pass", "tk-1234"}));

    // A credential that does not decrypt is left out; the rest still counts.
    exec("UPDATE project_credential SET secret_cipher = 'v1.broken' WHERE product_id = ?", {product});
    known = exploration_known_secrets(state, session);
    EXPECT_EQ(std::count(known.begin(), known.end(), "cached-pass"), 1);
    EXPECT_EQ(std::count(known.begin(), known.end(), "stored-pass"), 0);
    // An unknown session gives an empty list here, while a cache operation on the same id reports
    // 404.
    EXPECT_TRUE(exploration_known_secrets(state, 9999).empty());
}

// Names are judged by the words in them, split at separators and at capitals, and some
// run-together forms count as well.
TEST(CacheNames, OneTimeCodeNamesAreSensitiveByTheirWordsInAnyCase) {
    // login.otp and smsCode match through one of their words, SMSCODE and pincode although nothing
    // divides them. The longer Chinese name for an SMS code contains the shorter one before it.
    for (const char* name : {"otp", "OTP", "code", "one_time_code", "oneTimeCode", "verification", "verify_code",
                             "verifyCode", "pin", "PIN", "sms_code", "smsCode", "SMSCODE", "login.otp", "pincode",
                             "验证码", "短信验证码", "动态码", "口令", "校验码", "password"})
        EXPECT_TRUE(is_sensitive_cache_name(name)) << name;
    // These hold a sensitive word only as part of a longer one, such as pin in pinned or code in
    // codec and barcodes, or merely resemble one, like opt. Plain substring matching would wrongly
    // flag several of them.
    for (const char* name : {"notes", "pinned", "codec", "opt", "title", "verified", "barcodes", "mission", ""})
        EXPECT_FALSE(is_sensitive_cache_name(name)) << name;
}

TEST_F(Records, ACachedOneTimeCodeIsAKnownSecret) {
    const auto session = add_session(product, "exploring", "t", "plan_id", {std::string("codes")});
    const auto put = [&](const std::string& json) {
        exploration_cache_operation(state, session, read_cache_input(parse_json_strict(json)));
    };
    put(R"({"action":"put","key":"otp","value":"482913"})");
    // The key signIn says nothing sensitive, so only the member smsCode counts and the screen name
    // next to it must stay out of the list.
    put(R"({"action":"put","key":"signIn","value":{"smsCode":"771204","screen":"Verify"}})");
    put(R"({"action":"put","key":"login","value":{"短信验证码":"5521"}})");
    auto known = exploration_known_secrets(state, session);
    std::sort(known.begin(), known.end());
    // The codes are compared as text, so "5521" sorts between the two six-digit values.
    EXPECT_EQ(known, (std::vector<std::string>{"482913", "5521", "771204"}));
}

// Asked before every command of a run, the secrets are read and decrypted
// again only when what they come from changed, and then always: a stale
// list that misses a new secret would let it through.
TEST_F(Records, KnownSecretsAreReadAgainExactlyWhenWhatTheyComeFromChanged) {
    const auto session = add_session(product, "exploring", "t", "plan_id", {std::string("cached")});
    const auto other = add_product("other");
    const auto other_session = add_session(other, "exploring", "t", "plan_id", {std::string("elsewhere")});
    const auto put = [&](std::int64_t on, const std::string& json) {
        exploration_cache_operation(state, on, read_cache_input(parse_json_strict(json)));
    };
    const auto has = [](const std::vector<std::string>& list, const std::string& value) {
        return std::find(list.begin(), list.end(), value) != list.end();
    };
    save_product_credential(state, product, {"ann@example.com", "first-pass"});
    // Made after the credential is saved, so the first current() below already finds it and
    // accounts for the single load expected after twenty more calls.
    KnownSecretsCache cache(state, session);
    EXPECT_TRUE(has(cache.current(), "first-pass"));
    for (int i = 0; i < 20; ++i) cache.current();
    EXPECT_EQ(cache.loads(), 1u) << "nothing changed: no read of the secrets, no decryption";

    // Another product's credential changes nothing here; another plan's
    // cache may cost a reading, never its values.
    save_product_credential(state, other, {"bob@example.com", "not-ours"});
    cache.current();
    EXPECT_EQ(cache.loads(), 1u);
    put(other_session, R"({"action":"put","key":"token","value":"not-ours-token"})");
    EXPECT_FALSE(has(cache.current(), "not-ours-token"));

    // One change to the sources, with a value that must be in the list afterwards and one that
    // must have gone from it.
    struct Change {
        std::string name;
        std::function<void()> make;
        std::string present;  // empty: only the absence below is checked
        std::string absent;
    };
    // The entries build on each other and must run in this order: the value expected to be absent
    // in one step is usually the one an earlier step put there. "fourth-pass", for example, is
    // written by the second entry and must vanish in the fifth.
    const std::vector<Change> changes{
        {"the credential saved again", [&] { save_product_credential(state, product, {"ann@example.com", "second-pass"}); },
         "second-pass", "first-pass"},
        // Twice within the same second: the time alone would not tell.
        {"the credential saved twice at once",
         [&] {
             save_product_credential(state, product, {"ann@example.com", "third-pass"});
             save_product_credential(state, product, {"ann@example.com", "fourth-pass"});
         },
         "fourth-pass", "third-pass"},
        {"a sensitive value cached by the agent", [&] { put(session, R"({"action":"put","key":"account","value":{"password":"cached-pw-1"}})"); },
         "cached-pw-1", ""},
        {"the cached value replaced", [&] { put(session, R"({"action":"put","key":"account","value":{"password":"cached-pw-2"}})"); },
         "cached-pw-2", "cached-pw-1"},
        {"a row changed by hand, its time kept",
         [&] {
             // Writes the cipher text alone and leaves updated_at as it was, so a cache that
             // compared only times would go on serving "fourth-pass".
             exec("UPDATE project_credential SET secret_cipher = ? WHERE product_id = ? AND deleted = 0",
                  {encrypt_secret(*state.secret_key, "by-hand-pass"), product});
         },
         "by-hand-pass", "fourth-pass"},
        {"a non-sensitive value cached", [&] { put(session, R"({"action":"put","key":"notes","value":{"title":"plain"}})"); },
         "cached-pw-2", ""},
    };
    // Starts from the current count and not from 1, because the put on the other plan above may or
    // may not have caused a reading.
    std::size_t loads = cache.loads();
    for (const auto& change : changes) {
        change.make();
        const auto known = cache.current();
        // The expected count rises by exactly one per change, including the double save and the
        // non-sensitive value. No rise would mean a stale list, and more than one a needless
        // decryption.
        EXPECT_EQ(cache.loads(), ++loads) << change.name;
        if (!change.present.empty()) {
            EXPECT_TRUE(has(known, change.present)) << change.name;
        }
        if (!change.absent.empty()) {
            EXPECT_FALSE(has(known, change.absent)) << change.name;
        }
        // Asked again with nothing changed in between, the cache must answer from what it holds,
        // so the count stays put.
        cache.current();
        EXPECT_EQ(cache.loads(), loads) << change.name << ": read once per change";
    }
}

TEST(RecordedEvents, Normalisation) {
    // Runs an event through reading, normalising and writing, so the exact texts below also pin
    // which members are left out when they have no value.
    auto normal = [](const std::string& json) { return to_json_text(recorded_event_to_json(normalize_recorded_event(parse_json_strict(json)))); };
    // "click" becomes the kind "tap" and y is cut from 1.7 to 1.0. A relativeMs of 2.5 is not a
    // whole number and falls back to 0 instead of being rounded.
    EXPECT_EQ(normal(R"({"type":"click","x":0.25,"y":1.7,"sequence":3,"relativeMs":2.5})"),
              R"({"sequence":3,"relativeMs":0,"kind":"tap","point":{"x":0.25,"y":1.0},"fallback":false,"pageTitle":"","path":"/","visibleTexts":[]})");
    // A kind that is present but not a string gives the default "navigation"; the usable type
    // beside it is not consulted.
    EXPECT_EQ(normalize_recorded_event(parse_json_strict(R"({"kind":5,"type":"click"})")).kind, "navigation");
    // For a sensitive input the note is replaced by a fixed text and the target is dropped, so
    // neither can hint at the field's content. The path is taken from the URL without its query,
    // in preference to the given "app". The screenshot path that climbs out with ".." is
    // discarded, the plain relative one kept.
    const auto sensitive = normalize_recorded_event(parse_json_strict(
        R"({"kind":"input","sensitive":true,"target":{"name":"pw"},"hierarchyNote":"n","path":"app","url":"https://a.test/app/settings?q=1",)"
        R"("beforeScreenshot":"shots/a.png","afterScreenshot":"../a.png","value":"secret"})"));
    EXPECT_EQ(sensitive.hierarchy_note, std::optional<std::string>("敏感输入字段，未记录字段值"));
    EXPECT_FALSE(sensitive.target.has_value());
    EXPECT_EQ(sensitive.path, "/app/settings");
    EXPECT_EQ(sensitive.before_screenshot, std::optional<std::string>("shots/a.png"));
    EXPECT_FALSE(sensitive.after_screenshot.has_value());
    // Searches the whole written event, so the typed value must not survive under any member name.
    EXPECT_EQ(recorded_event_to_json(sensitive).dump().find("secret"), std::string::npos);
    // Texts are trimmed before duplicates are removed, which makes " A " and "A" one entry. The
    // empty text and the number 7 are dropped.
    EXPECT_EQ(normalize_recorded_event(parse_json_strict(R"({"visibleTexts":[" A ","A","",7,"B"]})")).visible_texts,
              (std::vector<std::string>{"A", "B"}));
    // With an empty list the single visibleText is used instead, split at the bar and at the line
    // break. The \n is a JSON escape inside the raw string, so the reader sees a real line break.
    EXPECT_EQ(normalize_recorded_event(parse_json_strict(R"({"visibleTexts":[],"visibleText":"Save|Cancel\nSave"})")).visible_texts,
              (std::vector<std::string>{"Save", "Cancel"}));
    // Bounds are fractions of the screen and are clamped to 0..1 one by one: x goes from -3 to 0
    // and width from 2 to 1.
    const auto bounds = normalize_recorded_event(parse_json_strict(R"({"target":{"bounds":{"x":-3,"y":0.5,"width":2,"height":0.1}}})"));
    ASSERT_TRUE(bounds.target && bounds.target->bounds);
    EXPECT_EQ(bounds.target->bounds->x, 0);
    EXPECT_EQ(bounds.target->bounds->width, 1);
    // A label without a target becomes the target's name, unless the event is marked as a
    // fallback, in which case no target is made up from it.
    EXPECT_EQ(normalize_recorded_event(parse_json_strict(R"({"label":"保存"})")).target->name, "保存");
    EXPECT_FALSE(normalize_recorded_event(parse_json_strict(R"({"label":"保存","fallback":true})")).target.has_value());
    // A value that is not an object gives an event made of defaults and does not throw.
    EXPECT_EQ(normal("[1]"), R"({"sequence":0,"relativeMs":0,"kind":"navigation","fallback":false,"pageTitle":"","path":"/","visibleTexts":[]})");
}

TEST(RuntimeProbe, Reader) {
    // Names two dependencies and leaves out the third that the reader knows; that one must come
    // back as empty text and not as an error.
    const std::string base = R"({"runnerVersion":"1","protocolVersion":2,"dependencies":{"playwrightCore":"1.66","agentDevice":"x"},)"
                             R"("node":{"version":"22","platform":"linux","arch":"x64","modules":"127"}})";
    EXPECT_EQ(read_runtime_probe(base).dependencies.docsify_server_renderer, "");
    EXPECT_THROW(read_runtime_probe(R"({"runnerVersion":"1","protocolVersion":-1})"), JsonShapeError);
    EXPECT_THROW(read_runtime_probe(R"({"runnerVersion":"1","protocolVersion":2.5})"), JsonShapeError);
}

}  // namespace
}  // namespace qorva::exploration
