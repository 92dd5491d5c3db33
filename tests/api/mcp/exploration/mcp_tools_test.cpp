// The exploration MCP endpoints in process: the token guard, the catalogue
// of both endpoints, argument and protocol errors, error results, and the
// checks each tool makes before it reaches the page (no runner involved).
#include <gtest/gtest.h>

#include <fstream>
#include <mutex>
#include <thread>

#include "services/exploration/live/bridge_pause.hpp"
#include "services/exploration/live/bridge_registry.hpp"
#include "services/exploration/runner/orchestrator.hpp"
#include "services/exploration/runs/stage_repository.hpp"
#include "services/exploration/runner/staged_controls.hpp"
#include "api/mcp/exploration/token_guard.hpp"
#include "api/mcp/exploration/bridge_call.hpp"
#include "core/sha256.hpp"
#include "core/text.hpp"
#include "services/exploration/runner/runner_session.hpp"
#include "support/test_support.hpp"
#include "tests/services/exploration/exploration_test_support.hpp"
#include "tests/api/mcp/exploration/mcp_client.hpp"

namespace qorva::exploration {
namespace {

class ExplorationMcp : public testing::ExplorationFixture, public ::testing::Test {
protected:
    ExplorationMcp() {
        product = add_product("sample");
        session = add_session(product, "running", "2026-01-01T00:00:00.000Z", "plan_id", {std::string("plan-a")});
        bridge = std::make_shared<SessionBridge>();
        bridge->session_id = session;
        bridge->token_digest = bridge_token_digest("tok-1");
        bridge->start_address = "https://app.test/start";
        service().bridges().register_bridge(bridge);
    }

    // An MCP session opened with the live token.
    testing::ExplorationMcpClient open(std::string path = "/explore/mcp") {
        testing::ExplorationMcpClient client(state, std::move(path));
        client.token = "tok-1";
        EXPECT_EQ(client.initialize().status, 200);
        return client;
    }

    std::int64_t product = 0;
    std::int64_t session = 0;
    std::shared_ptr<SessionBridge> bridge;
};

TEST_F(ExplorationMcp, GuardAdmitsLoopbackPeersWithTheLiveOrAStoredToken) {
    exec("INSERT INTO exploration_bridge_token (session_id, token_hash, created_at, updated_at) VALUES (?, ?, ?, ?)",
         {session, sha256_hex("stored-tok"), std::string("t"), std::string("t")});
    const std::int64_t other = add_session(product, "running", "2026-01-01T00:00:00.000Z");
    exec("INSERT INTO exploration_bridge_token (session_id, token_hash, created_at, updated_at, deleted) VALUES (?, ?, ?, ?, 1)",
         {other, sha256_hex("deleted-tok"), std::string("t"), std::string("t")});
    struct Case {
        std::optional<std::string> authorization;
        std::string peer;
        std::string expected;  // "200" or the refusal's status and code
    };
    const std::vector<Case> cases = {
        {std::nullopt, "127.0.0.1:4000", "401 exploration.bridgeTokenMissing"},
        {"Bearer tok-1", "127.0.0.1:4000", "200"},
        {"bearer tok-1", "127.5.6.7:4000", "200"},
        {"Bearer tok-1", "[::1]:4000", "200"},
        {"BEARER tok-1", "127.0.0.1:4000", "401 exploration.bridgeTokenMissing"},
        {"Basic tok-1", "127.0.0.1:4000", "401 exploration.bridgeTokenMissing"},
        {"Bearer", "127.0.0.1:4000", "401 exploration.bridgeTokenMissing"},
        {std::string("Bearer tok-1\x01", 13), "127.0.0.1:4000", "401 exploration.bridgeTokenMissing"},
        {"Bearer ", "127.0.0.1:4000", "401 exploration.bridgeTokenInvalid"},
        {"Bearer  tok-1", "127.0.0.1:4000", "401 exploration.bridgeTokenInvalid"},
        {"Bearer tok-2", "127.0.0.1:4000", "401 exploration.bridgeTokenInvalid"},
        {"Bearer stored-tok", "127.0.0.1:4000", "200"},
        {"Bearer deleted-tok", "127.0.0.1:4000", "401 exploration.bridgeTokenInvalid"},
        // Off the loopback interface the token is never looked at.
        {"Bearer tok-1", "[::ffff:127.0.0.1]:4000", "400 exploration.bridgeLocalOnly"},
        {"Bearer tok-1", "192.168.1.5:4000", "400 exploration.bridgeLocalOnly"},
        {std::nullopt, "10.0.0.1:4000", "400 exploration.bridgeLocalOnly"},
    };
    for (const std::string path : {"/explore/mcp", "/explore/mcp/document"}) {
        for (const auto& c : cases) {
            RouteTable routes;
            mount_mcp_endpoints(routes, exploration_mcp_endpoints());
            HttpRequest request;
            request.method = "POST";
            request.path = request.target = path;
            request.remote_addr = c.peer;
            request.headers.emplace("Host", "127.0.0.1");
            request.headers.emplace("Content-Type", "application/json");
            request.headers.emplace("Accept", "application/json, text/event-stream");
            if (c.authorization) request.headers.emplace("Authorization", *c.authorization);
            request.body = R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-03-26"}})";
            std::string got;
            try {
                got = std::to_string((*routes.match("POST", path).handler)(state, request).status);
            } catch (const ApiError& error) {
                got = std::to_string(error.status()) + " " + error.code();
            }
            EXPECT_EQ(got, c.expected) << path << " " << c.authorization.value_or("<none>") << " from " << c.peer;
        }
    }
}

TEST_F(ExplorationMcp, GuardAttachesTheSessionAndWhereTheTokenWasFound) {
    HttpRequest request;
    request.remote_addr = "127.0.0.1:5000";
    request.headers.emplace("Authorization", "Bearer tok-1");
    auto access = std::any_cast<BridgeAccess>(bridge_token_guard(state, request));
    EXPECT_EQ(access.session_id, session);
    EXPECT_EQ(access.token, "tok-1");
    EXPECT_EQ(access.peer_addr, "127.0.0.1:5000");
    EXPECT_FALSE(access.stored_token_match);

    exec("INSERT INTO exploration_bridge_token (session_id, token_hash, created_at, updated_at) VALUES (?, ?, ?, ?)",
         {session, sha256_hex("old-tok"), std::string("t"), std::string("t")});
    request.headers.clear();
    request.headers.emplace("Authorization", "Bearer old-tok");
    access = std::any_cast<BridgeAccess>(bridge_token_guard(state, request));
    EXPECT_EQ(access.session_id, session);
    EXPECT_TRUE(access.stored_token_match);
}

// The pause marks the bridge of the running agent; its next page action is
// refused and halts the stage, and continuing clears the mark so the same
// agent acts again (no new run is asked for: the session has no command
// channel here, so a continue request would fail with "exploration.notReady").
TEST_F(ExplorationMcp, APauseHaltsTheStageAtTheNextPageActionAndContinuingClearsIt) {
    ensure_stage(state, session, ExplorationStage::AgentLoop);
    transition_stage_status(state, session, ExplorationStage::AgentLoop, StageStatus::Running);
    ExplorationStateView view;
    view.status = "exploring";
    view.session_id = session;
    view.mode = "auto";
    view.workflow = "agent-loop";
    view.stage = "agent-loop";
    view.stage_status = "running";
    service().replace_exploration_state(view);
    auto client = open();
    const Json act{{"requestId", "r1"}, {"irScenarioId", "s1"}, {"irStepIndex", 0}, {"action", "click"},
                   {"description", "Press save"}};
    const Json batch{{"requestId", "b1"}, {"actions", Json::array({Json{{"irScenarioId", "s1"}, {"irStepIndex", 0},
                                                                        {"action", "click"}, {"description", "Save"}}})}};
    const auto stage_status = [&] { return std::string(to_text(load_stage(state, session, ExplorationStage::AgentLoop)->status)); };

    // The pause waits a bounded time for the agent's next action; the test
    // waits a bounded time for its mark and reads a refusal of the pause.
    std::optional<ExplorationStateView> answered;
    std::string refused;
    std::jthread pausing([&] {
        try {
            answered = pause_staged_exploration(state);
        } catch (const ApiError& error) {
            refused = error.code();
        }
    });
    const bool marked = qorva::testing::wait_until([&] { return bridge->paused.load(); }, std::chrono::seconds(10),
                                                   std::chrono::milliseconds(5));
    if (!marked) pausing.join();  // ends within the pause's own wait; then its answer can be read
    ASSERT_TRUE(marked) << "the pause never marked the bridge; "
                        << (answered ? "it answered " + answered->stage_status.value_or("") : "refused: " + refused);
    EXPECT_EQ(stage_status(), "running") << "the pause itself leaves the stage to the agent";
    EXPECT_EQ(client.result("qorva_act", act), "error exploration.paused");
    pausing.join();
    ASSERT_TRUE(answered) << refused;
    EXPECT_EQ(answered->stage_status, "paused");
    EXPECT_EQ(answered->last_step, "Page exploration paused. Complete the manual steps, then choose continue.");
    EXPECT_EQ(stage_status(), "paused");
    EXPECT_EQ(client.result("qorva_act_batch", batch), "error exploration.paused");
    EXPECT_EQ(stage_status(), "paused");
    // The agent's own report shows the stage running; its row stays halted.
    const auto reported =
        client.result("qorva_progress", Json{{"stage", "agent-loop"}, {"status", "running"}, {"message", "正在检查页面"}});
    EXPECT_TRUE(reported.is_object()) << reported.dump();
    EXPECT_EQ(service().exploration_state_snapshot().stage_status, "running");
    EXPECT_EQ(stage_status(), "paused");

    const auto continued = resume_exploration(state, "", false);
    EXPECT_FALSE(bridge->paused.load());
    EXPECT_EQ(continued.stage_status, "running");
    EXPECT_EQ(continued.last_step, "Continuing page exploration");
    EXPECT_EQ(stage_status(), "running");
    EXPECT_EQ(load_stage(state, session, ExplorationStage::AgentLoop)->finished_at, std::nullopt);

    // A pause asked for before the agent acted is cleared the same way, and
    // so is a stage the agent reported as waiting for the user.
    mark_session_bridge_paused(service().bridges(), session);
    EXPECT_EQ(resume_exploration(state, "", false).stage_status, "running");
    EXPECT_FALSE(bridge->paused.load());
    transition_stage_status(state, session, ExplorationStage::AgentLoop, StageStatus::WaitingUser);
    service().change_state([](ExplorationServiceState& live) {
        live.view.stage_status = "waiting-user";
        live.view.waiting_user = true;
    });
    const auto waited = resume_exploration(state, "", false);
    EXPECT_EQ(waited.stage_status, "running");
    EXPECT_FALSE(waited.waiting_user);
    EXPECT_EQ(stage_status(), "running");

    // Once the agent is gone a continue is the ordinary one again.
    service().bridges().remove_bridge(session);
    try {
        resume_exploration(state, "", false);
        ADD_FAILURE() << "continued a stage that runs";
    } catch (const ApiError& error) {
        EXPECT_EQ(error.code(), "exploration.notPaused");
    }
}

TEST_F(ExplorationMcp, CatalogueOfBothEndpoints) {
    auto client = open();
    std::vector<std::string> names;
    const Json tools_listed = client.list_tools();
    for (const auto& tool : tools_listed) {
        names.push_back(tool["name"]);
        EXPECT_EQ(tool["inputSchema"]["type"], "object") << tool["name"];
    }
    EXPECT_EQ(names, (std::vector<std::string>{"qorva_observe", "qorva_resume", "qorva_act", "qorva_act_batch",
                                               "qorva_verify", "qorva_screenshot", "qorva_write_document", "qorva_finish",
                                               "qorva_progress", "qorva_edit_identifier", "qorva_cache", "qorva_reset"}));
    const Json act = client.list_tools()[2];
    EXPECT_NE(act["description"].get<std::string>().find("执行一个动作。Qorva 负责动作账本"), std::string::npos);

    auto document = open("/explore/mcp/document");
    const Json tools = document.list_tools();
    ASSERT_EQ(tools.size(), 1u);
    EXPECT_EQ(tools[0]["name"], "qorva_progress");
    EXPECT_EQ(tools[0]["description"], "上报帮助文档写作进度，detail 只写单行自然语言。");
    // Only the progress tool is served there.
    EXPECT_TRUE(document.call("qorva_observe").contains("error"));
}

TEST_F(ExplorationMcp, ArgumentsThatDoNotFitAreInvalidParams) {
    auto client = open();
    struct Case {
        std::string tool;
        std::optional<Json> arguments;
        std::string mentions;
    };
    const std::vector<Case> cases = {
        {"qorva_act", Json{{"requestId", "r1"}, {"action", "hover"}, {"description", "Hover"}}, "hover"},
        {"qorva_cache", std::nullopt, "action"},
        {"qorva_cache", Json{{"action", "delete"}}, "delete"},
        {"qorva_write_document", Json{{"nodeId", "12"}, {"markdown", "x"}}, "nodeId"},
        {"qorva_verify", Json{{"assertionStatus", "passed"}}, "sequence"},
        {"qorva_verify", Json{{"sequence", 3.5}, {"assertionStatus", "passed"}}, "sequence"},
        {"qorva_verify", Json{{"sequence", 1}, {"assertionStatus", "passed"}, {"assertion_status", "passed"}}, "assertionStatus"},
        {"qorva_reset", Json{{"baseUrl", "https://app.test/"}, {"testCaseId", "s1"}}, "scenarioId"},
        {"qorva_screenshot", Json{{"fullPage", "yes"}}, "fullPage"},
        {"qorva_finish", Json{{"scenarios", Json::array({Json{{"scenarioId", "1"}, {"testCaseId", "1"}}})}}, "scenarioId"},
        {"qorva_finish", Json{{"summary", nullptr}}, "summary"},
    };
    for (const auto& c : cases) {
        const Json answer = client.call(c.tool, c.arguments);
        ASSERT_TRUE(answer.contains("error")) << c.tool << " " << answer.dump();
        EXPECT_EQ(answer["error"]["code"], -32602) << c.tool;
        const std::string message = answer["error"]["message"];
        EXPECT_TRUE(message.starts_with("failed to deserialize parameters: ")) << message;
        EXPECT_NE(message.find(c.mentions), std::string::npos) << message;
        EXPECT_FALSE(answer["error"].contains("data")) << c.tool;
    }
    // Arguments of a tool without an input record are ignored.
    EXPECT_FALSE(client.call("qorva_resume", Json{{"anything", 1}}).contains("error"));
}

TEST_F(ExplorationMcp, CallWithoutBridgeContextIsAnInternalProtocolError) {
    const auto server = exploration_tool_server(state);
    HttpRequest request;
    const std::any none;
    const Json arguments{{"action", "list"}};
    for (const auto* name : {"qorva_cache", "qorva_observe", "qorva_finish"}) {
        try {
            server->find(name)->call(McpToolCall{request, none, arguments});
            ADD_FAILURE() << name << " ran without a bridge context";
        } catch (const McpRpcError& error) {
            EXPECT_EQ(error.code(), -32603);
            EXPECT_STREQ(error.what(), "缺少 MCP 桥接上下文");
        }
    }
    EXPECT_EQ(count("SELECT COUNT(*) FROM cache_entry"), 0);
}

TEST_F(ExplorationMcp, BodyFailuresAreErrorResultsWithCodeAndMessage) {
    // A stored token keeps its MCP session usable after the bridge is gone.
    exec("INSERT INTO exploration_bridge_token (session_id, token_hash, created_at, updated_at) VALUES (?, ?, ?, ?)",
         {session, sha256_hex("stored-tok"), std::string("t"), std::string("t")});
    testing::ExplorationMcpClient client(state);
    client.token = "stored-tok";
    ASSERT_EQ(client.initialize().status, 200);
    service().bridges().remove_bridge(session);

    const Json answer = client.call("qorva_observe");
    ASSERT_TRUE(answer.contains("result"));
    EXPECT_EQ(answer["result"]["isError"], true);
    ASSERT_EQ(answer["result"]["content"].size(), 1u);
    EXPECT_EQ(answer["result"]["content"][0]["type"], "text");
    EXPECT_EQ(answer["result"]["content"][0]["text"],
              R"({"code":"exploration.bridgeMissing","message":"Exploration bridge missing."})");

    for (const auto& [tool, arguments] : std::vector<std::pair<std::string, Json>>{
             {"qorva_cache", Json{{"action", "list"}}},
             {"qorva_verify", Json{{"sequence", 1}, {"assertionStatus", "passed"}}},
             {"qorva_write_document", Json{{"nodeId", 1}, {"markdown", "x"}}},
             {"qorva_finish", Json::object()},
             {"qorva_progress", Json{{"stage", "agent-loop"}, {"status", "running"}}}}) {
        EXPECT_EQ(client.result(tool, arguments), "error exploration.bridgeMissing") << tool;
    }

    // The resume summary still answers, from stored records only.
    const Json resume = client.result("qorva_resume");
    EXPECT_EQ(resume["sessionId"], session);
    EXPECT_EQ(resume["browserAvailable"], false);
    EXPECT_EQ(resume["requiresRestart"], true);
    EXPECT_FALSE(resume.contains("observed"));
    EXPECT_EQ(resume["message"], "浏览器桥接不属于当前进程，需要重新启动探索；以下仅是持久化恢复摘要");
}

TEST_F(ExplorationMcp, CacheIsSharedWithinThePlan) {
    auto client = open();
    EXPECT_EQ(client.result("qorva_cache", Json{{"action", "put"}, {"key", " account "}, {"value", Json{{"email", "a@b.c"}}}})["key"],
              "account");
    for (const auto* key : {"order", "credentials", "customer"}) {
        client.result("qorva_cache", Json{{"action", "put"}, {"key", key}, {"value", 1}});
    }
    const Json got = client.result("qorva_cache", Json{{"action", "get"}, {"key", "account"}});
    EXPECT_EQ(got["found"], true);
    EXPECT_EQ(got["value"], (Json{{"email", "a@b.c"}}));
    std::vector<std::string> keys;
    const Json listed = client.result("qorva_cache", Json{{"action", "list"}, {"key", "ignored"}});
    for (const auto& entry : listed["entries"]) {
        keys.push_back(entry["key"]);
        EXPECT_FALSE(entry.contains("value"));
    }
    EXPECT_EQ(keys, (std::vector<std::string>{"account", "credentials", "customer", "order"}));
    EXPECT_EQ(client.result("qorva_cache", Json{{"action", "put"}, {"key", "a/b"}, {"value", 1}}),
              "error exploration.cacheKeyInvalid");
    EXPECT_EQ(client.result("qorva_cache", Json{{"action", "put"}, {"key", "k"}, {"value", nullptr}}),
              "error exploration.cacheValueMissing");
    EXPECT_EQ(client.result("qorva_cache", Json{{"action", "get"}, {"key", "never"}}),
              (Json{{"found", false}, {"key", "never"}}));
}

TEST_F(ExplorationMcp, VerifyReadsTheOlderNamesAndLeavesTheChecksToTheBridge) {
    auto client = open();
    EXPECT_EQ(client.result("qorva_verify", Json{{"sequence", 4}}), "error exploration.verificationInvalid");
    EXPECT_EQ(client.result("qorva_verify", Json{{"sequence", 4}, {"assertionStatus", "Passed"}}),
              "error exploration.verificationInvalid");
    EXPECT_EQ(client.result("qorva_verify", Json{{"sequence", 4}, {"verification", "passed"}, {"caseDecision", "maybe"}}),
              "error exploration.scenarioDecisionInvalid");
    EXPECT_EQ(client.result("qorva_verify", Json{{"sequence", 4}, {"assertion_status", "partial"}, {"scenarioDecision", nullptr}}),
              "error exploration.intentMissing");
}

TEST_F(ExplorationMcp, IdentifierEditsNeedTheSessionsScope) {
    auto client = open();
    const Json edit{{"path", "src/App.tsx"}, {"before", "<button>"}, {"after", "<button data-testid=\"go\">"}};
    EXPECT_EQ(client.result("qorva_edit_identifier", edit), "error exploration.identifierEditUnavailable");
    bridge->identifier_edits = IdentifierEditContext{temp.path() / "project", false};
    EXPECT_EQ(client.result("qorva_edit_identifier", edit), "error exploration.identifierEditDisabled");

    std::filesystem::create_directories(temp.path() / "project" / "src");
    qorva::testing::write_text_file(temp.path() / "project" / "src" / "App.tsx",
                                    "export const App = () => <button>Go</button>;\n");
    bridge->identifier_edits = IdentifierEditContext{temp.path() / "project", true};
    const Json done = client.result("qorva_edit_identifier", edit);
    EXPECT_EQ(done["attribute"], "data-testid");
    EXPECT_EQ(done["changed"], true);
    // The same "before" is gone now: the second edit conflicts.
    EXPECT_EQ(client.result("qorva_edit_identifier", edit), "error exploration.identifierEditConflict");
}

TEST_F(ExplorationMcp, PageToolsRefuseBeforeTheyAct) {
    auto client = open();
    const auto act = [](std::string request_id, std::string action, std::string description, std::optional<std::string> value = {}) {
        Json a{{"requestId", std::move(request_id)}, {"irScenarioId", "s1"}, {"irStepIndex", 0},
               {"action", std::move(action)}, {"description", std::move(description)}};
        if (value) a["value"] = *value;
        return a;
    };
    const auto batch = [&](std::string request_id, std::vector<Json> actions) {
        for (auto& a : actions) a.erase("requestId");
        return Json{{"requestId", std::move(request_id)}, {"actions", std::move(actions)}};
    };
    const Json fill = act("", "fill", "Type the name", "Ann");
    struct Case {
        std::string tool;
        Json arguments;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"qorva_act", act("r1", "function", "Call it"), "exploration.actionUnsupported"},
        {"qorva_act", act("r1", "click", ""), "exploration.intentInvalid"},
        {"qorva_act", act("   ", "click", "Press save"), "exploration.requestIdRequired"},
        {"qorva_act", act("r1", "navigate", "Open it", "  JaVaScript:alert(1)"), "exploration.navigationUnsupportedScheme"},
        {"qorva_act", act("r1", "navigate", "Open it", "https://other.test/"), "exploration.navigationOutsideTarget"},
        {"qorva_act_batch", batch("b1", {}), "exploration.batchEmpty"},
        {"qorva_act_batch", batch("b1", std::vector<Json>(9, fill)), "exploration.batchTooLarge"},
        {"qorva_act_batch", batch(" ", {act("", "function", "x")}), "exploration.requestIdRequired"},
        {"qorva_act_batch", batch("b1", {act("", "function", "Call"), fill, act("", "click", "")}),
         "exploration.actionUnsupported"},
        {"qorva_act_batch", batch("b1", {fill, act("", "navigate", "Leave", "file:///etc/passwd")}),
         "exploration.navigationUnsupportedScheme"},
        {"qorva_reset", Json{{"baseUrl", "https://app.test/start"}, {"scenarioId", "s1"}, {"setup", Json::array({"text"})}},
         "exploration.resetInvalid"},
        {"qorva_reset", Json{{"baseUrl", "data:text/html,hi"}, {"scenarioId", "s1"}}, "exploration.navigationUnsupportedScheme"},
        {"qorva_reset", Json{{"baseUrl", "https://elsewhere.test/"}, {"scenarioId", "s1"}}, "exploration.navigationOutsideTarget"},
        {"qorva_progress", Json{{"stage", "agent-loop"}, {"status", "running"}, {"detail", "uses YAML here"}},
         "exploration.progressTextInvalid"},
        {"qorva_progress", Json{{"stage", "agent-loop"}, {"status", "running"}, {"stepTotal", 5}, {"completedScenarios", 7}},
         "exploration.progressScenarioOutOfRange"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(client.result(c.tool, c.arguments), "error " + c.expected) << c.tool << " " << c.arguments.dump();
    }

    // The restart flag stops a single action; paused stops both, ahead of the target rule.
    bridge->health.restart_required = true;
    EXPECT_EQ(client.result("qorva_act", act("r1", "click", "Press save")), "error exploration.headlessRestartRequired");
    bridge->health.restart_required = false;
    bridge->paused = true;
    EXPECT_EQ(client.result("qorva_act", act("r1", "navigate", "Leave", "javascript:x")), "error exploration.paused");
    EXPECT_EQ(client.result("qorva_act_batch", batch("b1", {fill})), "error exploration.paused");
    bridge->paused = false;
    {
        std::lock_guard permit(bridge->action_permit);  // another action is running
        EXPECT_EQ(client.result("qorva_act", act("r1", "click", "Press save")), "error exploration.actionBusy");
        EXPECT_EQ(client.result("qorva_act_batch", batch("b1", {fill})), "error exploration.actionBusy");
    }
    // A bad setup is refused even for a caller that would not be let in
    // (a stored token whose bridge is gone).
    exec("INSERT INTO exploration_bridge_token (session_id, token_hash, created_at, updated_at) VALUES (?, ?, ?, ?)",
         {session, sha256_hex("stored-tok"), std::string("t"), std::string("t")});
    testing::ExplorationMcpClient stored(state);
    stored.token = "stored-tok";
    ASSERT_EQ(stored.initialize().status, 200);
    service().bridges().remove_bridge(session);
    EXPECT_EQ(stored.result("qorva_reset", Json{{"baseUrl", "x"}, {"scenarioId", "s"}, {"setup", Json::array({1})}}),
              "error exploration.resetInvalid");
    EXPECT_EQ(stored.result("qorva_reset", Json{{"baseUrl", "x"}, {"scenarioId", "s"}}), "error exploration.bridgeMissing");
    EXPECT_EQ(count("SELECT COUNT(*) FROM exploration_step"), 0);
}

TEST_F(ExplorationMcp, ProgressIsTheSameReportOnBothEndpoints) {
    auto full = open();
    auto document = open("/explore/mcp/document");
    const Json report{{"stage", "agent-loop"}, {"status", "running"}, {"irStepIndex", 3}, {"stepTotal", 4}};
    EXPECT_EQ(full.result("qorva_progress", report), (Json{{"ok", true}}));
    const auto by_full = service().exploration_state_snapshot();
    EXPECT_EQ(document.result("qorva_progress", Json{{"stage", "agent-loop"}, {"status", "running"}}), (Json{{"ok", true}}));
    EXPECT_NE(service().exploration_state_snapshot().stage_message, by_full.stage_message);
    EXPECT_EQ(document.result("qorva_progress", report), (Json{{"ok", true}}));
    EXPECT_EQ(to_json(service().exploration_state_snapshot())["stageMessage"], to_json(by_full)["stageMessage"]);
    EXPECT_EQ(service().exploration_state_snapshot().stage, "agent-loop");
    EXPECT_EQ(document.result("qorva_progress", Json{{"stage", "ui-draft"}, {"status", "running"}}),
              "error exploration.progressStageMismatch");
    EXPECT_EQ(document.result("qorva_progress", Json{{"stage", "agent-loop"}, {"status", "running"}, {"detail", std::string(1001, 'a')}}),
              "error exploration.progressDetailTooLong");
}

}  // namespace
}  // namespace qorva::exploration

namespace qorva::exploration {
namespace {

// A phone that went away: the agent reads the device's failure, its code and
// what the user must do, from the screenshot and the observation alike,
// never that the screen holds a secret.
TEST_F(ExplorationMcp, AnOfflineDeviceIsTheDevicesFailureNotASecureScreen) {
    exec("UPDATE exploration_session SET outline_node_id = 11 WHERE id = ?", {session});
    const auto answers = temp.path() / "answers.json";
    const Json offline{{"code", "deviceOffline"}};
    // The runner itself checks the screen before a device picture, so an
    // offline device fails the picture and the reading alike.
    const Json failures = Json::array({offline, offline, offline, offline, offline, offline});
    qorva::testing::write_text_file(
        answers, Json{{"mobile capture.snapshot", failures}, {"mobile capture.screenshot", failures}}.dump());
    qorva::testing::EnvGuard scripted("FAKE_RUNNER_ANSWERS", answers.string());
    qorva::testing::EnvGuard log("FAKE_RUNNER_LOG", (temp.path() / "requests.log").string());
    qorva::testing::write_text_file(temp.path() / "runner.js", "// ignored\n");
    bridge->device = BridgeDevice::Mobile;
    bridge->runner = std::make_shared<SharedRunner>();
    bridge->runner->session = RunnerSession::spawn(
        RunnerLaunch{qorva::testing::built_program("tests/services/exploration/fake_runner"), temp.path() / "runner.js",
                     temp.path()});
    auto client = open();
    for (const auto& [tool, arguments] : std::vector<std::pair<std::string, Json>>{
             {"qorva_screenshot", Json{{"scenarioId", "11"}, {"description", "the list"}}},
             {"qorva_observe", Json::object()}}) {
        SCOPED_TRACE(tool);
        const Json answer = client.call(tool, arguments);
        ASSERT_TRUE(answer.contains("result")) << answer.dump();
        EXPECT_EQ(answer["result"]["isError"], true);
        const Json told = parse_json_strict(answer["result"]["content"][0]["text"].get<std::string>());
        EXPECT_EQ(told["code"], "exploration.runnerFailed");
        EXPECT_EQ(told["runnerCode"], "deviceOffline");
        const std::string message = told["message"];
        EXPECT_TRUE(message.starts_with("Exploration runner failed [deviceOffline]: The device is offline")) << message;
        EXPECT_EQ(text::ascii_lower(message).find("sensitive"), std::string::npos) << message;
    }
    std::lock_guard lock(bridge->runner->mutex);
    bridge->runner->session->close();
}

}  // namespace
}  // namespace qorva::exploration
