// Retention on seeded rows and files: what expires, in which order rows go,
// which folders and files are removed, and what is never touched.
#include <gtest/gtest.h>

#include "core/clock.hpp"
#include "services/exploration/live/retention.hpp"
#include "tests/services/exploration/exploration_test_support.hpp"

namespace qorva::exploration {
namespace {

namespace fs = std::filesystem;
using testing::ExplorationFixture;

// Reads the clock on each call and returns the text form that the seeded timestamp columns hold.
std::string days_ago(int days) { return utc_time_text(std::chrono::system_clock::now() - std::chrono::hours(24 * days)); }

// Same age as days_ago, but as milliseconds since the epoch, the number that experience file names
// carry. Pruning goes by that number: the files are all written just now, so their modification
// time could not make them old.
std::int64_t millis_days_ago(int days) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               (std::chrono::system_clock::now() - std::chrono::hours(24 * days)).time_since_epoch())
        .count();
}

class Retention : public ::testing::Test, public ExplorationFixture {
protected:
    // Declared before evidence because members initialise in declaration order and the evidence
    // path contains the product id. ExplorationFixture is a base class, so state and add_product
    // are ready by then.
    std::int64_t product = add_product("demo");
    fs::path evidence = state.data_root / "evidence" / std::to_string(product);

    void touch(const fs::path& path) {
        fs::create_directories(path.parent_path());
        qorva::testing::write_text_file(path, "x");
    }

    // The cutoff comes from the clock at call time, after seeding, so a row's age can only have
    // grown slightly. Tests that need an exact cutoff call run_exploration_retention directly.
    ExplorationRetentionReport run() {
        return run_exploration_retention(state, std::chrono::system_clock::now() - kExplorationRetentionAge);
    }
};

// Seeds everything first, runs retention once and checks the report against the tables and the
// disk, then runs it again. Ages of 6 and 8 days fall on either side of the retention age.
TEST_F(Retention, RemovesExpiredScopesWithTheirRowsFoldersAndCache) {
    const auto legacy = add_session(product, "completed", days_ago(8));
    // The padded plan id must land in the same scope as "p1" below. This session is 8 days old,
    // yet it survives because its 6-day-old sibling keeps the whole scope.
    const auto old_of_plan = add_session(product, "completed", days_ago(8), "plan_id", {std::string(" p1 ")});
    const auto recent_of_plan = add_session(product, "completed", days_ago(6), "plan_id", {std::string("p1")});
    // Already flagged deleted, but still counted and removed as a row. It is the only session
    // naming rec-old, so that recording loses its last reference here.
    const auto expired_plan = add_session(product, "completed", days_ago(9), "plan_id, recording_session_id, deleted",
                                          {std::string("p2"), std::string("rec-old"), std::int64_t{1}});
    const auto kept_recorder = add_session(product, "completed", days_ago(1), "recording_session_id", {std::string("rec-kept")});
    // The child rows carry 'x' as their timestamps, so they can only expire along with the legacy
    // session, not by an age of their own.
    exec("INSERT INTO exploration_step (session_id, plan_index, node_id, title, created_at, updated_at) VALUES (?, 0, 1, 't', 'x', 'x')",
         {legacy});
    // count returns the first column as an integer, so it doubles as a lookup for the new step's
    // id.
    const auto step = count("SELECT id FROM exploration_step WHERE session_id = ?", {legacy});
    exec("INSERT INTO evidence_asset (step_id, kind, relative_path, byte_size, sha256, created_at) VALUES (?, 'png', 'a', 1, 's', 'x')",
         {step});
    exec("INSERT INTO exploration_action (session_id, request_id, action, delivery_status, created_at, updated_at) "
         "VALUES (?, 'r', 'click', 'applied', 'x', 'x')",
         {legacy});
    exec("INSERT INTO exploration_stage (session_id, stage, status, created_at, updated_at) VALUES (?, 'agent-loop', 'failed', 'x', 'x')",
         {legacy});
    exec("INSERT INTO exploration_experience (session_id, product_id, outline_node_id, mode, mission_intent, applied_at, created_at) "
         "VALUES (?, ?, 1, 'auto', 'i', 'x', 'x')",
         {legacy, product});
    // Age and reference both matter: rec-old is old and unreferenced, rec-kept is old but named by
    // a one-day-old session, and rec-new is recent. Joined to the recording folder, "../.." would
    // climb to data_root/evidence, which also holds rec-kept's files.
    for (const auto& [id, updated] : std::vector<std::pair<std::string, std::string>>{
             {"rec-old", days_ago(10)}, {"rec-kept", days_ago(10)}, {"rec-new", days_ago(1)}, {"../..", days_ago(10)}}) {
        exec("INSERT INTO recording_session (id, product_id, outline_node_id, status, started_at, created_at, updated_at) "
             "VALUES (?, ?, 1, 'stopped', 'x', 'x', ?)",
             {id, product, updated});
    }
    // The three removed are the legacy key and p2:y, both one day old but in expired scopes, and
    // the 8-day-old product key. The p1:x key outlives its age with its plan, the bare p2 key has
    // no colon after the plan id, and other:key has a foreign prefix.
    for (const auto& [key, updated] : std::vector<std::pair<std::string, std::string>>{
             {"exploration:plan:legacy-session-" + std::to_string(legacy) + ":account", days_ago(1)},
             {"exploration:plan:p1:x", days_ago(10)},
             {"exploration:plan:p2", days_ago(10)},
             {"exploration:plan:p2:y", days_ago(1)},
             {"exploration:product:5:y", days_ago(8)},
             {"other:key", days_ago(30)}}) {
        exec("INSERT INTO cache_entry (cache_key, value, updated_at) VALUES (?, 'v', ?)", {key, updated});
    }
    touch(evidence / std::to_string(legacy) / "shot.png");
    touch(evidence / "recording" / "rec-old" / "a.png");
    touch(evidence / "recording" / "rec-kept" / "a.png");
    touch(state.data_root / "keep-me.txt");
    const auto node = state.data_root / "exploration" / std::to_string(product) / "7";
    touch(node / ("experience-" + std::to_string(millis_days_ago(8)) + ".yaml"));
    touch(node / ("experience-" + std::to_string(millis_days_ago(1)) + ".yaml"));
    touch(node / "node-gaps.yaml");
    // None of these yields a usable time: no digits, a plus sign, a trailing letter, and a value
    // beyond the 64-bit signed range. All must stay, which the artifact count of five confirms.
    for (const std::string name : {"experience-.yaml", "experience-+.yaml", "experience-12a.yaml",
                                   "experience-99999999999999999999.yaml"}) {
        touch(node / name);
    }
    // Parses as -5, five milliseconds before the epoch, so it counts as old.
    touch(node / "experience--5.yaml");
    // Holds nothing but one expired file, so the folder itself goes too, without adding to the
    // artifact count. Node 7 stays because other files remain in it.
    const auto empty_node = state.data_root / "exploration" / std::to_string(product) / "8";
    touch(empty_node / ("experience-" + std::to_string(millis_days_ago(9)) + ".yaml"));

    const auto report = run();
    EXPECT_EQ(report.plans, 2u);  // legacy-session-<id> and p2
    EXPECT_EQ(report.sessions, 2u);
    EXPECT_EQ(report.steps, 1u);
    EXPECT_EQ(report.evidence_assets, 1u);
    EXPECT_EQ(report.actions, 1u);
    EXPECT_EQ(report.stages, 1u);
    EXPECT_EQ(report.experiences, 1u);
    EXPECT_EQ(report.recordings, 2u);  // rec-old and the hostile id; rec-kept is still named by a kept session
    EXPECT_EQ(report.cache_entries, 3u);
    // Two folders, then three experience files (two old ones and the negative one).
    EXPECT_EQ(report.artifacts, 5u);
    // The error blocks only the folder removal; the row is still deleted and counted in
    // recordings.
    EXPECT_EQ(report.artifact_errors, 1u);  // the recording id that is not one plain name

    EXPECT_EQ(count("SELECT COUNT(*) FROM exploration_session"), 3);
    for (auto id : {old_of_plan, recent_of_plan, kept_recorder}) {
        EXPECT_EQ(count("SELECT COUNT(*) FROM exploration_session WHERE id = ?", {id}), 1);
    }
    EXPECT_EQ(count("SELECT COUNT(*) FROM exploration_session WHERE id = ?", {expired_plan}), 0);
    EXPECT_EQ(count("SELECT COUNT(*) FROM recording_session"), 2);
    EXPECT_EQ(count("SELECT COUNT(*) FROM cache_entry WHERE cache_key IN ('exploration:plan:p1:x', 'exploration:plan:p2', 'other:key')"), 3);
    EXPECT_FALSE(fs::exists(evidence / std::to_string(legacy)));
    EXPECT_FALSE(fs::exists(evidence / "recording" / "rec-old"));
    EXPECT_TRUE(fs::exists(evidence / "recording" / "rec-kept" / "a.png"));
    EXPECT_TRUE(fs::exists(state.data_root / "keep-me.txt"));
    EXPECT_TRUE(fs::exists(state.data_root / "qorva.sqlite"));
    EXPECT_TRUE(fs::exists(node / "node-gaps.yaml"));
    EXPECT_TRUE(fs::exists(node / "experience-12a.yaml"));
    EXPECT_FALSE(fs::exists(node / "experience--5.yaml"));
    EXPECT_FALSE(fs::exists(empty_node));

    // A second pass finds nothing left, not even the earlier error, since the row with the bad id
    // is gone.
    const auto second = run();
    EXPECT_EQ(retention_report_to_json(second), retention_report_to_json(ExplorationRetentionReport{}));
}

TEST(RetentionReport, LogTextNamesEveryCountInOrder) {
    // Filled by position, so distinct values expose any swap between field order and printed
    // label.
    const ExplorationRetentionReport report{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
    EXPECT_EQ(retention_report_text(report),
              "ExplorationRetentionReport { plans: 1, sessions: 2, steps: 3, evidence_assets: 4, actions: 5, "
              "stages: 6, experiences: 7, cache_entries: 8, recordings: 9, artifacts: 10, artifact_errors: 11 }");
}

TEST_F(Retention, KeepsThePlanScopeOfTheLiveSession) {
    const auto live = add_session(product, "interrupted", days_ago(30), "plan_id", {std::string("p9")});
    const auto sibling = add_session(product, "completed", days_ago(30), "plan_id", {std::string("p9")});
    ExplorationStateView view;
    view.session_id = live;
    // Must precede run(): the installed view marks the session as live. Both rows are 30 days old,
    // and the live one protects its sibling through the shared plan p9.
    service().install_recovered_view(view);
    EXPECT_EQ(run().sessions, 0u);
    EXPECT_EQ(count("SELECT COUNT(*) FROM exploration_session WHERE id IN (?, ?)", {live, sibling}), 2);
}

TEST_F(Retention, CutoffIsStrictAndCacheKeysFollowTheirScope) {
    EXPECT_FALSE(retention_cache_key_expired("exploration:plan:p1", "a", {"p1"}, "b"));
    // Scope decides here, not age: "z" is later than the cutoff "b", yet the key goes with p1.
    // Product keys compare times instead, and an equal time is kept.
    EXPECT_TRUE(retention_cache_key_expired("exploration:plan:p1:x:y", "z", {"p1"}, "b"));
    EXPECT_TRUE(retention_cache_key_expired("exploration:product:5:y", "a", {}, "b"));
    EXPECT_FALSE(retention_cache_key_expired("exploration:product:5:y", "b", {}, "b"));
    EXPECT_FALSE(retention_cache_key_expired("x", "a", {}, "b"));

    // One time point feeds both the row and the run. Calling run() would read a later clock and
    // could push the row past the cutoff.
    const auto cutoff = std::chrono::system_clock::now() - kExplorationRetentionAge;
    add_session(product, "completed", utc_time_text(cutoff));
    EXPECT_EQ(run_exploration_retention(state, cutoff).sessions, 0u);
}

TEST_F(Retention, UnreadableHistoryCountsOneError) {
    // The pair is files removed, then errors. A missing folder is normal and gives 0 and 0, while
    // a path that exists but cannot be listed gives one error.
    EXPECT_EQ(prune_experience_files(state.data_root / "missing", 0), std::make_pair(std::uint64_t{0}, std::uint64_t{0}));
    touch(state.data_root / "not-a-folder");
    EXPECT_EQ(prune_experience_files(state.data_root / "not-a-folder", 0), std::make_pair(std::uint64_t{0}, std::uint64_t{1}));
}

}  // namespace
}  // namespace qorva::exploration
