// The agent run against the scripted stand-in of codex: what it is given,
// how its end settles the run, and cancellation.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "direct_write_support.hpp"
#include "os/child_process.hpp"
#include "services/direct_write/agent_run.hpp"
#include "services/direct_write/agent_reports.hpp"

namespace qorva::direct_write {
namespace {

using chapters::testing::FakeCodex;
namespace fs = std::filesystem;
using testing::DirectWriteFixture;
using testing::Launched;
using docs_store::ChapterRecord;
using nlohmann::json;

class DirectWriteAgentTest : public DirectWriteFixture, public ::testing::Test {
protected:
    DirectWriteAgentTest() : codex(temp.path() / "codex") { add_default_model("http://127.0.0.1:9/v1"); }

    // Starts a run of feature 11 and runs its agent task here.
    DirectWriteRun run_agent(const std::function<void(const Launched&)>& before = {}) {
        // Starting only records the launch in `launched`. The agent task is then called on this
        // thread and blocks until it ends, so the run read back at the end is already settled.
        // `before` runs in between, when the run and its token exist but no agent does. Tests
        // start several runs, hence `back()`.
        const auto run_id = started(command({11}));
        const auto launch = launched.back();
        if (before) before(launch);
        run_direct_write_agent(state, launch.run_id, launch.token, launch.cancel);
        return *service->find_direct_write_run(run_id);
    }

    // However a run ended, nothing of it may linger: its token no longer finds a run, no run is
    // active, its task is gone, and its pending state is handed over as null.
    void expect_settled(const DirectWriteRun& run, const std::string& token) {
        EXPECT_FALSE(service->run_for_token(token));
        EXPECT_FALSE(service->active_direct_write_run());
        EXPECT_FALSE(state.tasks->is_running(kDirectWriteTaskKind, run.id));
        service->with_pending(run.id, [](const DirectWritePending* pending) { EXPECT_EQ(pending, nullptr); });
    }

    FakeCodex codex;
};

// Matches by prefix because each setting is a single `key=value` argument. A setting that is
// absent yields "(missing)", which shows up in the failed comparison.
std::string value_after(const std::vector<std::string>& argv, const std::string& prefix) {
    for (const auto& arg : argv) {
        if (arg.starts_with(prefix)) return arg.substr(prefix.size());
    }
    return "(missing)";
}

TEST_F(DirectWriteAgentTest, TheAgentGetsItsCommandTokenAndPromptAndAnEarlyExitFailsTheRun) {
    const auto run = run_agent();
    const auto argv = codex.argv();
    // Guards the copy below, which takes elements 1 to 15 and would run past the end of a shorter
    // list. Element 0, the program, is left out.
    ASSERT_GE(argv.size(), 16u);
    const std::vector<std::string> head(argv.begin() + 1, argv.begin() + 16);
    const auto docs = paths(product).root.string();
    EXPECT_EQ(head, (std::vector<std::string>{"exec", "--sandbox", "read-only", "--color", "never", "-C", docs,
                                               "--skip-git-repo-check", "--ephemeral", "--json", "-c",
                                               R"(otel.exporter="none")", "-c",
                                               "sandbox_workspace_write.network_access=true", "-"}));
    // The inner quotes are part of the argument: text settings arrive quoted and the timeouts as
    // bare numbers.
    EXPECT_EQ(value_after(argv, "mcp_servers.qorva_direct.url="), R"("http://127.0.0.1:9001/api/v1/direct-write/mcp")");
    EXPECT_EQ(value_after(argv, "mcp_servers.qorva_direct.default_tools_approval_mode="), R"("approve")");
    EXPECT_EQ(value_after(argv, "mcp_servers.qorva_direct.bearer_token_env_var="), R"("QORVA_DIRECT_WRITE_TOKEN")");
    EXPECT_EQ(value_after(argv, "mcp_servers.qorva_direct.startup_timeout_sec="), "20");
    EXPECT_EQ(value_after(argv, "mcp_servers.qorva_direct.tool_timeout_sec="), "120");
    // The token itself travels in the environment; the command line above only names the variable
    // that holds it.
    EXPECT_EQ(codex.env()["QORVA_DIRECT_WRITE_TOKEN"], launched[0].token);
    EXPECT_EQ(codex.env()["QORVA_MODEL_API_KEY"], "sk-test-key");
    EXPECT_EQ(codex.env()["CODEX_HOME"], (state.data_root / "harness").string());
    EXPECT_EQ(codex.record("cwd.txt"), docs);  // no project folder: the docs folder
    // The prompt arrives on standard input, which is what the lone `-` at the end of the arguments
    // stands for.
    const auto prompt = codex.record("stdin.txt");
    EXPECT_NE(prompt.find("### 目标 1/1 · Order list\n\n- featureId: 11\n- 路径: Orders / Order list\n"), std::string::npos);

    // It ended without saving anything.
    EXPECT_EQ(run.status, "failed");
    EXPECT_EQ(run.error_code, "directWrite.incomplete");
    EXPECT_EQ(run.error, "AI direct write finished before all target nodes were written.");
    EXPECT_EQ(run.logs.back().message_i18n->code, "server.directWrite.failed");
    EXPECT_EQ(run.logs.back().message, *run.error);
    expect_settled(run, launched[0].token);
}

TEST_F(DirectWriteAgentTest, HowTheAgentEndsDecidesTheRun) {
    // A failing exit fails the run with the agent's error.
    codex.script({{"exitCode", 3}});
    // Exit code 3 comes with no output that explains it, so the general agent error is used.
    auto run = run_agent();
    EXPECT_EQ(run.status, "failed");
    EXPECT_EQ(run.error_code, "directWrite.codexFailed");
    EXPECT_EQ(run.error, "Direct write codex failed.");

    // A provider that refuses for its balance says so, as every other agent run does.
    codex.script({{"stdout", {R"({"type":"turn.failed","error":{"message":"insufficient_quota"}})"}}, {"exitCode", 1}});
    // The exit code is non-zero here too, but the error event on standard output takes precedence
    // and gives the more precise code.
    run = run_agent();
    EXPECT_EQ(run.status, "failed");
    EXPECT_EQ(run.error_code, "model.billingRequired");

    // An agent that writes far more than is kept is still read to its end.
    json lines = json::array();
    // 48 lines of 64 KiB make 3 MiB of output.
    for (int i = 0; i < 48; ++i) lines.push_back(std::string(64 * 1024, 'x'));
    codex.script({{"stdout", lines}, {"exitCode", 0}});
    // The saves go straight to the tool function under the run's id, before the agent starts. They
    // count towards the run, but exit code 0 does not make up for the third node: the run still
    // fails as incomplete and keeps its count of 2.
    run = run_agent([&](const Launched& launch) {
        // Two of the three nodes arrive; the agent then ends as if it were done.
        direct_write_save_tool(state, launch.run_id, {11, 11, std::nullopt, "# Page"});
        direct_write_save_tool(state, launch.run_id, {11, 12, std::nullopt, "# Page"});
    });
    EXPECT_EQ(run.status, "failed");
    EXPECT_EQ(run.error_code, "directWrite.incomplete");
    EXPECT_EQ(run.completed_nodes, 2u);
}

TEST_F(DirectWriteAgentTest, NoModelOrAnUnsafeFolderFailsTheRunWithoutAnAgent) {
    exec("DELETE FROM model_config");
    auto run = run_agent();
    EXPECT_EQ(run.error_code, "model.notConfigured");
    // The run fails before any process is started, yet it has to be settled like one whose agent
    // ran.
    EXPECT_EQ(codex.runs(), 0);
    expect_settled(run, launched.back().token);

    // The model is put back first, so that the project folder is the only thing left to refuse.
    // That folder is now the application's own data root.
    add_default_model("http://127.0.0.1:9/v1");
    exec("UPDATE project SET root_path = ? WHERE id = ?", {state.data_root.string(), product.id});
    run = run_agent();
    EXPECT_EQ(run.error_code, "exploration.projectRootUnsafe");
    EXPECT_EQ(codex.runs(), 0);
}

TEST_F(DirectWriteAgentTest, ACancelStopsTheAgentWhetherItCameBeforeOrDuringItsRun) {
    // The agent would sleep for two minutes, so the run can end sooner only by being stopped.
    codex.script({{"sleepMs", 120000}, {"readStdin", true}});
    // During: once the agent is running, the user cancels.
    auto run = run_agent([&](const Launched& launch) {
        // `run_agent` blocks this thread, so the cancel has to come from another one. It waits for
        // the agent's pid file, at most 3000 times 20 ms or about a minute, and then cancels in
        // either case. The id and the file path are captured by value because the thread outlives
        // this callback.
        std::thread([this, id = launch.run_id, record = codex.folder / "record" / "pid.txt"] {
            for (int i = 0; i < 3000 && !fs::exists(record); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
            service->cancel_direct_write(state, id);
        }).detach();
    });
    EXPECT_EQ(run.status, "cancelled");
    EXPECT_EQ(run.logs.back().message_i18n->code, "server.directWrite.stopped");
    // By the time the task returns, the agent's process must be gone, not merely told to stop.
    EXPECT_EQ(process::live_child_count(), 0u);
    expect_settled(run, launched.back().token);

    // Before: the cancel lands while the start is still handing over.
    run = run_agent([&](const Launched& launch) { service->cancel_direct_write(state, launch.run_id); });
    EXPECT_EQ(run.status, "cancelled");
    EXPECT_EQ(process::live_child_count(), 0u);
    expect_settled(run, launched.back().token);
}

}  // namespace
}  // namespace qorva::direct_write
