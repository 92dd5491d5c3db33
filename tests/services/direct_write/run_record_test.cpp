// The run record's shared changes and the agent's MCP address.
#include <gtest/gtest.h>

#include "config/config.hpp"
#include "services/direct_write/run_record.hpp"

namespace qorva::direct_write {
namespace {

// Exercises the functions that change or read a run record in memory, with no service, database or
// files. target() builds a feature with a given status, overview flag and scenarios, and the tests
// then recount, refresh or complete a run made of such features and compare the fields. The last
// test turns listening addresses into the address the agent calls.
DirectWriteTarget target(std::int64_t id, std::string status, bool overview,
                         std::vector<std::pair<std::string, bool>> scenarios = {}) {
    DirectWriteTarget out;
    out.node_id = id;
    out.title = "T" + std::to_string(id);
    out.kind = "feature";
    out.status = std::move(status);
    out.overview_written = overview;
    std::int64_t next = id * 10;
    for (auto& [status_text, written] : scenarios) out.scenarios.push_back({++next, "S", status_text, written});
    return out;
}

TEST(DirectWriteRunRecord, RecountAndRefreshTreatCancelledScenariosAsSettled) {
    DirectWriteRun run;
    run.features = {
        // Overview written, its only scenario cancelled unwritten: complete.
        target(1, "running", true, {{"cancelled", false}}),
        // The same but the target itself was cancelled: not complete, and left alone.
        target(2, "cancelled", true, {{"cancelled", false}}),
        // "succeeded" with an open scenario goes back to running.
        target(3, "succeeded", true, {{"succeeded", true}, {"pending", false}}),
        // Overview not yet written.
        target(4, "pending", false),
    };
    // Only target 1 counts as complete: 2 was cancelled, 3 has an open scenario and 4 lacks its
    // overview. A cancelled scenario no longer holds its feature back, but it is not counted as
    // completed, so the scenario count is 1, from target 3.
    recount_direct_write_run(run);
    EXPECT_EQ(run.completed_features, 1u);
    EXPECT_EQ(run.completed_scenarios, 1u);
    // Statuses follow the written flags in both directions: target 1 moves up to "succeeded" and
    // target 3 drops back to "running".
    refresh_direct_write_target_statuses(run);
    EXPECT_EQ(run.features[0].status, "succeeded");
    EXPECT_EQ(run.features[1].status, "cancelled");
    EXPECT_EQ(run.features[2].status, "running");
    EXPECT_EQ(run.features[3].status, "pending");
}

TEST(DirectWriteRunRecord, CompletionWritesEverythingAndLogsOnce) {
    DirectWriteRun run;
    run.status = "running";
    // Nothing in the first target is written yet, so the full counts below can only come from the
    // completion itself. It does not check first whether the work was done.
    run.features = {target(1, "running", false, {{"running", false}, {"pending", false}}), target(2, "pending", true)};
    run.total_features = 2;
    run.total_scenarios = 2;
    run.total_nodes = 3;
    run.completed_nodes = 1;
    // A current position and an error are left in place so that their clearing can be seen.
    run.current_feature_node_id = 1;
    run.current_feature_title = "T1";
    run.current_scenario_title = "S";
    run.error_code = "x";
    complete_direct_write_run(run);
    EXPECT_EQ(run.status, "succeeded");
    EXPECT_EQ(run.completed_nodes, 3u);
    EXPECT_EQ(run.completed_features, 2u);
    EXPECT_EQ(run.completed_scenarios, 2u);
    // True if even one of the four still holds a value, so all must be empty.
    EXPECT_FALSE(run.current_feature_node_id || run.current_feature_title || run.current_scenario_title || run.error_code);
    ASSERT_EQ(run.logs.size(), 1u);
    const auto entry = to_json(run.logs[0]);
    // The log entry and the record carry the same time.
    EXPECT_EQ(entry["at"], run.updated_at);
    EXPECT_EQ(entry["message"], "Direct write finished: 2 targets, 2 scenarios");
    EXPECT_EQ(entry["messageI18n"]["code"], "server.directWrite.completed");
    // Message parameters are strings, even for counts.
    EXPECT_EQ(entry["messageI18n"]["params"], (Json{{"scenarios", "2"}, {"targets", "2"}}));
    // Titles are written as null, an absent detail is left out.
    EXPECT_TRUE(entry["featureTitle"].is_null());
    EXPECT_TRUE(entry["scenarioTitle"].is_null());
    EXPECT_FALSE(entry.contains("detail"));
}

TEST(DirectWriteRunRecord, TheAgentReachesTheServerOnLoopbackWhenItListensEverywhere) {
    const std::vector<std::pair<const char*, const char*>> cases = {
        {"0.0.0.0:9001", "http://127.0.0.1:9001/api/v1/direct-write/mcp"},
        {"[::]:9001", "http://127.0.0.1:9001/api/v1/direct-write/mcp"},
        {"127.0.0.1:5555", "http://127.0.0.1:5555/api/v1/direct-write/mcp"},
        {"[::1]:7000", "http://[::1]:7000/api/v1/direct-write/mcp"},
    };
    for (const auto& [bind, url] : cases) {
        AppConfig config;
        // The parse result is used without a check, so each row must hold a valid address and
        // port.
        config.bind_addr = *SocketAddress::parse(bind);
        EXPECT_EQ(direct_write_mcp_url(config), url) << bind;
    }
}

}  // namespace
}  // namespace qorva::direct_write
