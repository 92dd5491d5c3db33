// The agent loop with the real codex agent (installed by the build's
// test-tools step, or named by QORVA_CODEX_PATH) against the fake model
// provider: the agent accepts the loop's command line, its answer reaches
// the checks, and a final answer that is no JSON gets exactly one repair
// run that resumes the agent's thread; a provider nothing answers ends the
// session within a minute.
#include <gtest/gtest.h>

#include "fakes/fake_llm_provider_client.hpp"
#include "os/child_process.hpp"
#include "realtime/hub.hpp"
#include "core/error.hpp"
#include "services/chapters/chapter_test_support.hpp"
#include "services/exploration/agent_codex/loop_run.hpp"
#include "services/exploration/live/auto_run.hpp"
#include "services/exploration/live/bridge_registry.hpp"
#include "services/exploration/live/state.hpp"
#include "services/exploration/runs/stage_repository.hpp"
#include "support/test_support.hpp"

namespace qorva::exploration {
namespace {

namespace fs = std::filesystem;
using chapters::testing::node;
using nlohmann::json;
using qorva::testing::EnvGuard;

using qorva::testing::real_codex;

class AgentLoopRealAgent : public chapters::testing::ChapterFixture, public ::testing::Test {
protected:
    AgentLoopRealAgent() : codex_("QORVA_CODEX_PATH", real_codex().string()) {
        fs::create_directories(temp / "project");
        auto config = std::make_shared<AppConfig>(*state.config);
        // Nothing listens there: the agent's tool server fails to start and the run goes on without it.
        config->bind_addr = SocketAddress::v4({127, 0, 0, 1}, qorva::testing::free_loopback_port());
        state.config = config;
        state.hub = realtime_hub_new();
        put_feature_state(state, make_exploration_service(state.hub));
        product = add_product((temp / "project").string());
        write_outline(product, {node(1, std::nullopt, 0, "首页", "home"), node(2, 1, 1, "Items")});
        add_default_model(provider.base_url("/v1"));
        auto connection = state.db->acquire();
        connection->execute(
            "INSERT INTO exploration_session (product_id, status, created_at, updated_at) VALUES (?, 'exploring', 't', 't')",
            {product.id});
        session = connection->last_insert_rowid();
        start.product_id = product.id;
        start.project_root = (temp / "project").string();
        start.document_id = 1;
        start.node_id = 2;
        start.node_title = "Items";
        start.start_url = "http://127.0.0.1:3000/";
        start.device_kind = "web";
        view.session_id = session;
        exploration_service(state).replace_exploration_state(view);
    }

    std::string run() {
        try {
            run_agent_loop(state, view, start, std::nullopt, nullptr, CancellationToken());
        } catch (const ApiError& error) {
            return error.code();
        }
        return "ok";
    }

    EnvGuard codex_;
    qorva::testing::FakeLlmProvider provider;
    db::ProductRow product;
    std::int64_t session = 0;
    AgentLoopTargetInput start;
    ExplorationStateView view;
};

const std::string kAnswer =
    R"({"summary":"Explored","scenarios":[],"documentSaved":true,"remainingGaps":[]})";

TEST_F(AgentLoopRealAgent, ANonJsonAnswerIsRepairedOnceAndTheDraftIsStillRequired) {
    ASSERT_FALSE(real_codex().empty()) << "run the build's test-tools step first";
    provider.script_responses_message("I looked at the page and everything works.");
    provider.script_responses_message(kAnswer);
    // The repaired answer is read, then refused: this session wrote no chapter for the node.
    EXPECT_EQ(run(), "exploration.agentLoopDocumentMissing");

    std::vector<json> bodies;
    for (const auto& request : provider.requests()) {
        if (request["target"].get<std::string>().ends_with("/responses")) bodies.push_back(json::parse(request["body"].get<std::string>()));
    }
    ASSERT_EQ(bodies.size(), 2u);
    EXPECT_EQ(bodies[0]["text"]["format"]["schema"]["required"],
              json::parse(R"(["summary","scenarios","documentSaved","remainingGaps"])"));
    const std::string second = bodies[1].dump();
    EXPECT_NE(second.find("上一次输出不是合法 JSON"), std::string::npos);
    EXPECT_NE(second.find("I looked at the page and everything works."), std::string::npos)
        << "the repair run resumes the thread that holds the first answer";
    EXPECT_EQ(process::live_child_count(), 0u);
    EXPECT_EQ(exploration_service(state).bridges().find(session), nullptr);
}

TEST_F(AgentLoopRealAgent, AnAcceptedAnswerCompletesTheRun) {
    ASSERT_FALSE(real_codex().empty()) << "run the build's test-tools step first";
    auto chapter = chapters::testing::queued_chapter(2);
    chapter.status = "succeeded";
    chapter.exploration_session_id = session;
    chapter.markdown = "# Items\n\nThe list of items.\n";
    write_chapter(product, chapter);
    provider.script_responses_message(kAnswer);
    EXPECT_EQ(run(), "ok");
    EXPECT_EQ(view.status, "completed");
    EXPECT_EQ(view.stage_detail, "已生成 0 个节点草稿");
}

// A model provider nothing answers: the agent itself reconnects for ever.
// The session still ends, failed, within a minute of the first failed
// model request, with the code the interface words in its own language.
TEST_F(AgentLoopRealAgent, AnUnreachableProviderEndsTheSessionFailedWithinAMinute) {
    ASSERT_FALSE(real_codex().empty()) << "run the build's test-tools step first";
    add_default_model("http://127.0.0.1:" + std::to_string(qorva::testing::free_loopback_port()) + "/v1");
    view.status = "exploring";
    auto handles = exploration_service(state).replace_exploration_state(view);
    const auto started = std::chrono::steady_clock::now();
    run_auto_exploration(state, view, handles.run_token,
                         {[&](ExplorationStateView& working, const CancellationToken& token) {
                              return run_agent_loop(state, working, start, std::nullopt, nullptr, token);
                          },
                          {}});
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(60));
    EXPECT_EQ(view.status, "ready");
    EXPECT_EQ(view.stage_status, std::optional<std::string>("failed"));
    EXPECT_EQ(view.last_error_code, std::optional<std::string>("model.unreachable"));
    ASSERT_TRUE(view.last_error && view.last_error->message());
    EXPECT_EQ(view.last_error->message()->code, "error.model.unreachable");
    const auto stage = load_stage(state, session, ExplorationStage::AgentLoop);
    ASSERT_TRUE(stage);
    EXPECT_EQ(stage->status, StageStatus::Failed);
    EXPECT_EQ(stage->error_code, std::optional<std::string>("model.unreachable"));
    EXPECT_TRUE(provider.requests().empty());
    EXPECT_EQ(process::live_child_count(), 0u);
}

}  // namespace
}  // namespace qorva::exploration
