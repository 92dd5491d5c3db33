// An agent's whole run over the exploration MCP endpoint, with the real
// runner and Debian's chromium (headless) on the sample product: observe,
// act once per request id, verify, a screenshot token cited in the chapter
// of a scenario node, the parent's chapter, and the finish that checks them.
#include <gtest/gtest.h>

#include "config/config.hpp"
#include "core/tasks.hpp"
#include "services/chapters/records/chapter_locks.hpp"
#include "services/docs_store/chapters.hpp"
#include "services/docs_store/drafts.hpp"
#include "services/docs_store/outline.hpp"
#include "services/exploration/agent_loop/context_record.hpp"
#include "services/exploration/live/bridge_registry.hpp"
#include "services/exploration/runner/runner_session.hpp"
#include "support/test_support.hpp"
#include "tests/services/docs_store/log_lines.hpp"
#include "tests/runner/sample_app.hpp"
#include "tests/services/exploration/exploration_test_support.hpp"
#include "tests/api/mcp/exploration/mcp_client.hpp"

namespace qorva::exploration {
namespace {

namespace fs = std::filesystem;

docs_store::OutlineNode outline_node(std::int64_t id, std::optional<std::int64_t> parent, std::string title,
                                     std::string kind, std::int64_t level) {
    docs_store::OutlineNode node;
    node.id = id;
    node.document_id = 1;
    node.parent_id = parent;
    node.level = level;
    node.title = std::move(title);
    node.kind = std::move(kind);
    node.created_at = node.updated_at = "2026-01-01T00:00:00.000Z";
    return node;
}

class AgentRunOverMcp : public testing::ExplorationFixture, public ::testing::Test {
protected:
    AgentRunOverMcp() {
        auto config = std::make_shared<AppConfig>();
        config->workdir = temp.path();
        config->chrome_path = "/usr/bin/chromium";
        state.config = config;
        state.tasks = task_registry_new();
        put_feature_state(state, std::make_shared<chapters::ChapterLocks>());
        product = add_product("sample", app.url());
        session = add_session(product, "exploring", "2026-01-01T00:00:00.000Z", "outline_node_id", {std::int64_t{2}});

        // Feature 2 "Sign in" with its user scenario 11.
        docs_store::OutlineDocument document;
        document.id = 1;
        document.product_id = product;
        document.created_at = document.updated_at = "2026-01-01T00:00:00.000Z";
        document.nodes = {outline_node(1, std::nullopt, "首页", "home", 1), outline_node(2, 1, "Sign in", "feature", 2),
                          outline_node(11, 2, "Sign in with e-mail", "scenario", 3)};
        docs_store::initialize_docs_directory(docs_root(), document);
        AgentLoopTargetInput start;
        start.product_id = product;
        start.document_id = 1;
        start.node_id = 2;
        start.start_url = app.url();
        start.device_kind = "web";
        start.scenarios = {{11, "Sign in with e-mail", "user"}};
        exec("INSERT INTO exploration_stage (session_id, stage, status, input_json, created_at, updated_at) "
             "VALUES (?, 'agent-loop', 'running', ?, 't', 't')",
             {session, serialize_agent_loop_stage_input({build_agent_loop_target(start)})});

        // The browser starts in each case (start_browser), once the case has
        // set the runner's limits: a launch is the dearest step of a case.
        runner = std::make_shared<SharedRunner>();
        auto bridge = std::make_shared<SessionBridge>();
        bridge->session_id = session;
        bridge->token_digest = bridge_token_digest(kToken);
        bridge->runner = runner;
        bridge->start_address = app.url();
        bridge->launch_headless = true;
        service().bridges().register_bridge(bridge);
    }
    ~AgentRunOverMcp() override {
        if (runner && runner->session) runner->session->close();
    }

    // The runner and its headless Chromium on the sample product's start
    // page; the runner takes its limits from this process's environment.
    void start_browser() {
        std::lock_guard lock(runner->mutex);
        runner->session = RunnerSession::spawn(
            RunnerLaunch{QORVA_RUNNER_NODE, fs::path(QORVA_RUNNER_ROOT) / "runner.js", QORVA_RUNNER_ROOT});
        runner->session->send("browser", "launch",
                              Json{{"browserExecutable", "/usr/bin/chromium"}, {"incognito", true}, {"headless", true}});
        runner->session->send("browser", "navigate", Json{{"url", app.url()}});
    }

    fs::path docs_root() const { return temp.path() / "docs-sample"; }

    Json act(testing::ExplorationMcpClient& client, const std::string& request_id, const std::string& action,
             const std::string& css, std::optional<std::string> value, const std::string& description) {
        Json arguments{{"requestId", request_id}, {"irScenarioId", "11"}, {"irStepIndex", 1}, {"action", action},
                       {"locator", Json{{"strategy", "css"}, {"value", css}}}, {"description", description}};
        if (value) arguments["value"] = *value;
        return client.result("qorva_act", arguments);
    }

    static constexpr const char* kToken = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
    qorva::testing::SampleApp app;
    std::int64_t product = 0;
    std::int64_t session = 0;
    std::shared_ptr<SharedRunner> runner;
};

TEST_F(AgentRunOverMcp, ObserveActVerifyScreenshotWriteAndFinish) {
    start_browser();
    testing::ExplorationMcpClient client(state);
    client.token = kToken;
    ASSERT_EQ(client.initialize().status, 200);

    const Json observed = client.result("qorva_observe");
    EXPECT_EQ(observed["title"], "Sign in · Sample Tasks") << observed.dump();
    EXPECT_EQ(observed["deviceKind"], "web");

    ASSERT_EQ(act(client, "fill-email", "fill", "#email", "ann@example.com", "填写邮箱")["deliveryStatus"], "settled");
    ASSERT_EQ(act(client, "fill-password", "fill", "#password", "secret-pass", "填写密码")["deliveryStatus"], "settled");
    const Json clicked = act(client, "click-sign-in", "click", "#sign-in-button", std::nullopt, "点击登录");
    ASSERT_TRUE(clicked.is_object()) << clicked.dump();
    EXPECT_EQ(clicked["deliveryStatus"], "settled") << clicked.dump();
    EXPECT_EQ(clicked["assertionStatus"], "not_evaluated");
    EXPECT_NE(clicked["after"]["url"].get<std::string>().find("list.html"), std::string::npos);

    // The same request id acts once: the stored result answers and nothing is added.
    const auto steps = count("SELECT COUNT(*) FROM exploration_step");
    const auto actions = count("SELECT COUNT(*) FROM exploration_action");
    EXPECT_EQ(act(client, "click-sign-in", "click", "#sign-in-button", std::nullopt, "点击登录"), clicked);
    EXPECT_EQ(count("SELECT COUNT(*) FROM exploration_step"), steps);
    EXPECT_EQ(count("SELECT COUNT(*) FROM exploration_action"), actions);

    const std::int64_t sequence = clicked["sequence"];
    EXPECT_EQ(client.result("qorva_verify", Json{{"sequence", sequence}, {"assertionStatus", "passed"}, {"scenarioDecision", "succeeded"}}),
              (Json{{"ok", true}}));
    // The remembered result carries the verdict from now on.
    EXPECT_EQ(act(client, "click-sign-in", "click", "#sign-in-button", std::nullopt, "点击登录")["assertionStatus"], "passed");

    const Json shot = client.result("qorva_screenshot", Json{{"scenarioId", "11"}, {"description", "登录后的任务列表"}});
    ASSERT_TRUE(shot.is_object()) << shot.dump();
    const std::string token = shot["token"];
    ASSERT_TRUE(token.starts_with("qorva-shot-")) << token;
    const std::string evidence_id = token.substr(11);
    EXPECT_EQ(text("SELECT kind FROM evidence_asset WHERE id = ?", {static_cast<std::int64_t>(std::stoll(evidence_id))}), "screenshot");
    EXPECT_EQ(text("SELECT s.ir_scenario_id FROM evidence_asset e JOIN exploration_step s ON s.id = e.step_id WHERE e.id = ?",
                   {static_cast<std::int64_t>(std::stoll(evidence_id))}),
              "11");
    EXPECT_EQ(shot["scenarioId"], "11");

    // Finishing before the documents exist is refused, and stores nothing.
    const Json early{{"summary", "Signed in"}, {"documentSaved", true},
                     {"scenarios", Json::array({Json{{"scenarioId", "11"}, {"status", "succeeded"}}})}};
    EXPECT_EQ(client.result("qorva_finish", early), "error exploration.agentLoopDocumentMissing");

    const std::string markdown = "# Sign in with e-mail\n\n![Task list](" + token + ")\n";
    const Json written = client.result("qorva_write_document",
                                       Json{{"nodeId", 11}, {"markdown", markdown}, {"usedScreenshots", Json::array({token})}});
    ASSERT_TRUE(written.is_object()) << written.dump();
    EXPECT_EQ(written["applied"], false);
    EXPECT_EQ(written["screenshotCount"], 1);
    const docs_store::ProjectDocsPaths paths{docs_root(), product};
    const auto chapter = docs_store::read_chapter_file(paths, 11);
    ASSERT_TRUE(chapter);
    EXPECT_EQ(chapter->draft_id, written["draftId"].get<std::string>());
    EXPECT_EQ(chapter->exploration_session_id, session);
    const auto draft = docs_store::load_draft(docs_store::drafts_dir(state.data_root), product, *chapter->draft_id);
    ASSERT_TRUE(draft);
    const std::string asset = "11.assets/" + token + ".png";
    EXPECT_EQ(draft->markdown, "# Sign in with e-mail\n\n![Task list](" + asset + ")\n");
    EXPECT_GT(fs::file_size(docs_root() / "chapters" / asset), 100u);
    EXPECT_EQ(client.result("qorva_write_document", Json{{"nodeId", 2}, {"markdown", "# Sign in"}})["applied"], false);

    const Json finished = client.result("qorva_finish", early);
    EXPECT_EQ(finished, parse_json_strict(R"({"accepted":true,"completedNodeIds":[11],"removedNodeIds":[]})"));
    EXPECT_EQ(parse_json_strict(text("SELECT output_json FROM exploration_stage WHERE session_id = ?", {session}))["summary"],
              "Signed in");

    // Once the run's bridge is gone its token writes nothing more.
    service().bridges().remove_bridge(session);
    EXPECT_EQ(client.post(Json{{"jsonrpc", "2.0"}, {"id", 99}, {"method", "tools/list"}}).status, 401);
}

// Three failures an agent meets on real products, each answered through the
// act tool with the runner's reason (which element, which page, which limit)
// rather than only "Exploration runner failed.", and logged with the session
// and the request ids.
TEST_F(AgentRunOverMcp, AFailedActionTellsTheAgentWhy) {
    // Short limits, so each failure comes within seconds. A missing element
    // is answered after the grace that follows the page settling, which the
    // action limit leaves room for.
    qorva::testing::EnvGuard action_limit("AGENT_QORVA_ACTION_TIMEOUT_MS", "8000");
    // The start page must load within the navigation limit too: at 3 s a busy
    // machine once missed it. "/slow" never finishes, so its case still fails.
    qorva::testing::EnvGuard navigation_limit("AGENT_QORVA_NAVIGATION_TIMEOUT_MS", "8000");
    start_browser();
    docs_store::LogLines log("qorva::services::exploration::bridge_action");
    testing::ExplorationMcpClient client(state);
    client.token = kToken;
    ASSERT_EQ(client.initialize().status, 200);

    struct Step {
        std::string action;
        std::optional<std::string> css;
        std::optional<std::string> value;
    };
    const auto act_step = [&](const std::string& request_id, const Step& step) {
        Json arguments{{"requestId", request_id}, {"irScenarioId", "11"}, {"irStepIndex", 1},
                       {"action", step.action}, {"description", "探索一步"}};
        if (step.css) arguments["locator"] = Json{{"strategy", "css"}, {"value", *step.css}};
        if (step.value) arguments["value"] = *step.value;
        return client.result("qorva_act", arguments);
    };
    struct Case {
        std::string name;
        std::vector<Step> setup;  // actions that must succeed first
        Step failing;
        std::vector<std::string> reason_parts;
    };
    const std::vector<Case> cases = {
        {"a locator that matches nothing", {}, {"click", "#no-such-button", std::nullopt},
         {"no element matches selector \"#no-such-button\"", "on the page " + app.url() + " ",
          "for 2000 ms after the page had settled"}},
        // The note field was on the page that "Done" navigated away from.
        {"an element removed by navigation",
         {{"navigate", std::nullopt, app.url() + "away.html"}, {"fill", "#note", "first note"}, {"click", "#done-button", std::nullopt}},
         {"fill", "#note", "second note"},
         {"no element matches selector \"#note\"", "on the page " + app.url() + "list.html"}},
        {"a page slower than the limit", {}, {"navigate", std::nullopt, app.url() + "slow"},
         {"the page " + app.url() + "slow did not finish loading within 8000 ms"}},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (const auto& step : c.setup) {
            const Json done = act_step("setup-" + std::to_string(++n), step);
            ASSERT_TRUE(done.is_object()) << done.dump();
            ASSERT_FALSE(done.contains("error")) << done.dump();
        }
        const std::string request_id = "failing-" + std::to_string(++n);
        const Json failed = act_step(request_id, c.failing);
        ASSERT_TRUE(failed.is_object()) << failed.dump();
        const std::string error = failed.value("error", "");
        EXPECT_TRUE(error.starts_with("Exploration runner failed: ")) << error;
        for (const auto& part : c.reason_parts) EXPECT_NE(error.find(part), std::string::npos) << part << "\n" << error;
        EXPECT_EQ(failed["result"], error);
        // The ledger keeps what the agent was told.
        EXPECT_EQ(text("SELECT error_message FROM exploration_action WHERE request_id = ?", {request_id}), error);

        bool logged = false;
        const std::string ids = "session_id=" + std::to_string(session) + " request_id=" + request_id;
        for (const auto& line : log.lines()) {
            logged = logged || (line.find(ids) != std::string::npos && line.find(c.reason_parts.front()) != std::string::npos);
        }
        EXPECT_TRUE(logged) << ids;
    }
}

// A navigation act is answered by the runner's own navigation limit (30 s),
// as a time-out, even on a page that never finishes loading: the waits that
// follow the navigation (the page's state, the snapshot, the screenshot)
// must not add a second wait for that page.
TEST_F(AgentRunOverMcp, ANavigationActIsAnsweredByTheNavigationLimit) {
    start_browser();
    testing::ExplorationMcpClient client(state);
    client.token = kToken;
    ASSERT_EQ(client.initialize().status, 200);
    Json arguments{{"requestId", "slow-page"}, {"irScenarioId", "11"}, {"irStepIndex", 1}, {"action", "navigate"},
                   {"value", app.url() + "late"}, {"description", "打开慢页面"}, {"screenshot", "after"}};
    const auto started = std::chrono::steady_clock::now();
    const Json answered = client.result("qorva_act", arguments);
    const auto took = std::chrono::steady_clock::now() - started;
    // A second wait for the page (the navigation's or an action's limit)
    // would take the act 15 s or more past the limit; what follows one wait
    // (the picture's masking and storing) takes a few seconds on a loaded
    // machine.
    EXPECT_LT(took, std::chrono::seconds(40))
        << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms";
    ASSERT_TRUE(answered.is_object()) << answered.dump();
    EXPECT_NE(answered.value("error", "").find("did not finish loading within 30000 ms"), std::string::npos)
        << answered.dump();
    EXPECT_TRUE(app.wait_for_slow_requests(1, std::chrono::seconds(1)));

    // The browser is usable at once afterwards.
    const auto next = std::chrono::steady_clock::now();
    const Json back = client.result("qorva_act", Json{{"requestId", "back-home"}, {"irScenarioId", "11"}, {"irStepIndex", 2},
                                                      {"action", "navigate"}, {"value", app.url()}, {"description", "回到首页"}});
    EXPECT_FALSE(back.contains("error")) << back.dump();
    EXPECT_LT(std::chrono::steady_clock::now() - next, std::chrono::seconds(15));
}

}  // namespace
}  // namespace qorva::exploration
