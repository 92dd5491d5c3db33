// The reset against the scripted fake runner: which commands reach the
// browser or device (the request log shows them), the headless relaunch
// done once, the rebuild of an unhealthy browser runner, and the setup
// replay with its intent steps. What a device fill typed into a secure
// field is remembered, from an action and a setup step alike; a failed
// picture is told in the documents' language. Also device actions carried out once per
// request id (no settle wait, the bounded snapshot, a runner time-out made
// an uncertain result with recovery advice), the ledger's refusal of a
// request id another execution wrote first, and a waiting-user report whose
// picture never comes.
#include <gtest/gtest.h>

#include <csignal>
#include <fstream>

#include "config/config.hpp"
#include "core/error.hpp"
#include "core/secret.hpp"
#include "services/exploration/actions/action_dispatch.hpp"
#include "services/exploration/actions/action_ledger.hpp"
#include "services/exploration/actions/action_records.hpp"
#include "services/exploration/actions/bridge_action.hpp"
#include "services/exploration/actions/bridge_progress.hpp"
#include "services/exploration/live/bridge_registry.hpp"
#include "services/exploration/actions/bridge_reset.hpp"
#include "services/exploration/runner/runner_session.hpp"
#include "tests/services/exploration/exploration_test_support.hpp"

namespace qorva::exploration {
namespace {

using namespace std::chrono_literals;

IrStep step(std::string description, IrAction action, std::optional<IrLocator> locator = {},
            std::optional<std::string> value = {}) {
    IrStep s;
    s.description = std::move(description);
    s.action = action;
    s.locator = std::move(locator);
    s.value = std::move(value);
    return s;
}

class ScriptedBridge : public testing::ExplorationFixture, public ::testing::Test {
protected:
    ScriptedBridge() : log_env_("FAKE_RUNNER_LOG", (temp.path() / "requests.log").string()) {
        qorva::testing::write_text_file(temp.path() / "runner.js", "// ignored\n");
        auto config = std::make_shared<AppConfig>();
        config->workdir = temp.path();
        config->chrome_path = temp.path() / "runner.js";  // any existing file stands in for the browser
        state.config = config;
        session = add_session(add_product("p"), "exploring", "2026-01-01T00:00:00.000Z", "outline_node_id",
                              {std::int64_t{11}});
    }
    ~ScriptedBridge() override {
        if (!bridge) return;
        // A picture given up on may still hold the runner: wait for it.
        std::lock_guard lock(bridge->runner->mutex);
        if (bridge->runner->session) bridge->runner->session->close();
    }

    void start(BridgeDevice device, std::string start_address, bool headless = false,
               std::chrono::milliseconds runner_limit = 1500ms) {
        bridge = std::make_shared<SessionBridge>();
        bridge->session_id = session;
        bridge->device = device;
        bridge->start_address = std::move(start_address);
        bridge->launch_headless = headless;
        bridge->runner = std::make_shared<SharedRunner>();
        RunnerTimeouts timeouts;
        timeouts.normal = runner_limit;
        bridge->runner->session = RunnerSession::spawn(
            RunnerLaunch{qorva::testing::built_program("tests/services/exploration/fake_runner"), temp.path() / "runner.js",
                         temp.path()},
            timeouts);
        service().bridges().register_bridge(bridge);
    }

    // "command url/headless" of each request since the last call, observations left out.
    std::vector<std::string> sent() {
        std::vector<std::string> out;
        std::ifstream file(temp.path() / "requests.log");
        std::size_t index = 0;
        for (std::string line; std::getline(file, line); ++index) {
            if (index < seen_) continue;
            const Json request = Json::parse(line);
            const std::string command = request["command"];
            if (command == "observe" || command == "capture.snapshot") continue;
            std::string text = command;
            if (request.contains("url")) text += " " + request["url"].get<std::string>();
            if (request.contains("headless")) text += request["headless"].get<bool>() ? " headless" : " headed";
            if (request.contains("action")) text += " " + request["action"].get<std::string>();
            out.push_back(text);
        }
        seen_ = index;
        return out;
    }

    std::string reset(const std::vector<IrStep>& setup = {}, const std::string& base = "https://base.test/") {
        try {
            reset_bridge_session(state, session, base, setup, "login");
        } catch (const ApiError& error) {
            return error.code();
        }
        return "ok";
    }

    qorva::testing::EnvGuard log_env_;
    std::int64_t session = 0;
    std::shared_ptr<SessionBridge> bridge;
    std::size_t seen_ = 0;
};

TEST_F(ScriptedBridge, BrowserReturnsToTheStartAndRelaunchesHeadlessOnce) {
    start(BridgeDevice::Web, "https://app.test/start", true);
    EXPECT_EQ(reset(), "ok");
    EXPECT_EQ(sent(), (std::vector<std::string>{"close", "launch headless", "navigate https://app.test/start"}));
    EXPECT_EQ(reset(), "ok");
    EXPECT_EQ(sent(), (std::vector<std::string>{"launch headless", "navigate https://app.test/start"}));
}

TEST_F(ScriptedBridge, BlankStartAddressUsesTheBaseUrlAndHeadedSessionsNeverClose) {
    start(BridgeDevice::Web, "   ");
    EXPECT_EQ(reset(), "ok");
    EXPECT_EQ(sent(), (std::vector<std::string>{"launch headed", "navigate https://base.test/"}));
}

// The base address stands in for the start address, so it is held to the
// rule of a "navigate" action; a refused reset sends the runner nothing.
TEST_F(ScriptedBridge, BlankStartAddressNeverOpensAScriptDataOrFileAddress) {
    for (const auto device : {BridgeDevice::Web, BridgeDevice::Mobile}) {
        start(device, "");
        for (const std::string base : {"javascript:alert(1)", " FILE:///etc/passwd", "data:text/html,hi"}) {
            EXPECT_EQ(reset({}, base), "exploration.navigationUnsupportedScheme") << base;
        }
        EXPECT_EQ(sent(), std::vector<std::string>{}) << static_cast<int>(device);
        bridge->runner->session->close();
        sent();  // the close itself
    }
}

TEST_F(ScriptedBridge, AnUnhealthyBrowserRunnerIsRebuiltFirst) {
    start(BridgeDevice::Web, "https://app.test/");
    const int old_pid = bridge->runner->session->pid();
    EXPECT_THROW(bridge->runner->session->send("browser", "silent", Json::object()), ApiError);
    ASSERT_FALSE(bridge->runner->session->healthy());
    sent();
    EXPECT_EQ(reset(), "ok");
    EXPECT_TRUE(bridge->runner->session->healthy());
    EXPECT_NE(bridge->runner->session->pid(), old_pid);
    EXPECT_EQ(sent(), (std::vector<std::string>{"launch headed", "navigate https://app.test/"}));
}

TEST_F(ScriptedBridge, MobileOpensTheAppAndOnlyRealAddresses) {
    const std::vector<std::pair<std::string, std::vector<std::string>>> cases = {
        {"com.example.app", {"apps.open"}},
        {"app://home", {"apps.open"}},
        {"myapp://orders/1", {"apps.open", "apps.openUrl myapp://orders/1"}},
        {"https://m.example.com/", {"apps.open", "apps.openUrl https://m.example.com/"}},
    };
    for (const auto& [target, commands] : cases) {
        start(BridgeDevice::Mobile, target);
        EXPECT_EQ(reset(), "ok") << target;
        EXPECT_EQ(sent(), commands) << target;
        bridge->runner->session->close();
        sent();  // the runner's own close of its browser
    }
    start(BridgeDevice::Mobile, "com.example.app");
    EXPECT_THROW(bridge->runner->session->send("mobile", "silent", Json::object()), ApiError);
    sent();
    EXPECT_EQ(reset(), "exploration.runnerUnhealthy");  // a device runner is not rebuilt
}

TEST_F(ScriptedBridge, SetupStepsAreReplayedAsIntentStepsUntilOneFails) {
    start(BridgeDevice::Web, "https://app.test/");
    const std::vector<IrStep> setup = {
        step("稍等", IrAction::Wait, std::nullopt, "5"),
        step("点击登录", IrAction::Click, IrLocator{LocatorStrategy::Hypium, "login"}),
        step("填写邮箱", IrAction::Fill, IrLocator{LocatorStrategy::Css, "#email"}, "a@b.c"),
    };
    EXPECT_EQ(reset(setup), "exploration.setupFailed");
    EXPECT_EQ(text("SELECT result_text FROM exploration_step WHERE client_request_id = 'setup-login-0'"), "waited 5ms");
    EXPECT_EQ(text("SELECT result_text FROM exploration_step WHERE client_request_id = 'setup-login-1'"),
              "Exploration locator unsupported.");
    EXPECT_NE(text("SELECT metadata_json FROM exploration_step WHERE client_request_id = 'setup-login-1'").find(
                  R"("deliveryStatus":"uncertain")"),
              std::string::npos);
    EXPECT_EQ(count("SELECT COUNT(*) FROM exploration_step WHERE client_request_id = 'setup-login-2'"), 0);
    EXPECT_EQ(sent(), (std::vector<std::string>{"launch headed", "navigate https://app.test/"}));  // nothing after the failure

    EXPECT_EQ(reset({step("```rm -rf```", IrAction::Wait)}), "exploration.intentInvalid");
    start(BridgeDevice::Mobile, "com.example.app");
    EXPECT_EQ(reset({step("运行脚本", IrAction::Function)}), "exploration.setupFailed");
}

// The runner answers whether a fill went into a secure field (a device's
// secure view, a page's password field); only those values are kept for
// masking, whether a setup step or the agent typed them.
TEST_F(ScriptedBridge, SecureFillsAreRememberedFromSetupStepsAndActionsAlikeOnDevicesAndPages) {
    struct Case {
        BridgeDevice device;
        std::string start_address;
        std::string fill_command;
    };
    for (const auto& c : {Case{BridgeDevice::Mobile, "com.example.app", "mobile interactions.fill"},
                          Case{BridgeDevice::Web, "https://app.test/", "browser execute"}}) {
        SCOPED_TRACE(c.fill_command);
        qorva::testing::write_text_file(
            temp.path() / "answers.json",
            R"({")" + c.fill_command + R"(":[{"result":{"secure":true}},{"result":{"secure":false}},{"result":{"secure":true}},)"
            R"({"result":{"secure":true}}]})");
        qorva::testing::EnvGuard answers("FAKE_RUNNER_ANSWERS", (temp.path() / "answers.json").string());
        start(c.device, c.start_address);
        const IrLocator field{LocatorStrategy::Id, "field"};
        EXPECT_EQ(reset({step("填写密码", IrAction::Fill, field, "setup-pw"), step("填写用户名", IrAction::Fill, field, "alice")}),
                  "ok");
        auto fill = [&](std::string id, std::string value) {
            if (c.device == BridgeDevice::Web) {
                // A page's action first probes the page, which the fake does not answer: the dispatch alone.
                std::lock_guard lock(bridge->runner->mutex);
                dispatch_bridge_action(*bridge, *bridge->runner->session, "fill", field, value, std::nullopt);
                return ActOutput{};
            }
            ActRequest r;
            r.request_id = std::move(id);
            r.ir_scenario_id = "login";
            r.action = "fill";
            r.locator = field;
            r.value = std::move(value);
            r.description = "填写密码";
            return execute_bridge_action(state, session, bridge, r);
        };
        const auto typed = fill(c.fill_command + "-1", "agent-pw");
        const auto empty = fill(c.fill_command + "-2", "");  // nothing typed, nothing to mask
        if (c.device == BridgeDevice::Mobile) {
            EXPECT_EQ(typed.delivery_status, DeliveryStatus::Settled);
            EXPECT_EQ(empty.delivery_status, DeliveryStatus::Settled);
        }
        std::lock_guard lock(bridge->typed_secrets_mutex);
        EXPECT_EQ(bridge->typed_secrets, (std::vector<std::string>{"setup-pw", "agent-pw"}));
    }
}

// What the agent wrote about an action (its intent, the outcome it expects)
// is stored without a secret typed before, in any case and in part; the text
// to expect still reaches the device as written.
TEST_F(ScriptedBridge, AnActionsWordsAreStoredWithoutTheSecretsTypedBefore) {
    qorva::testing::write_text_file(temp.path() / "answers.json",
                                    R"({"mobile interactions.fill":[{"result":{"secure":true}}]})");
    qorva::testing::EnvGuard answers("FAKE_RUNNER_ANSWERS", (temp.path() / "answers.json").string());
    start(BridgeDevice::Mobile, "com.example.app");
    const auto act = [&](std::string id, std::string action, std::optional<std::string> value, std::string description,
                         std::optional<std::string> expected) {
        ActRequest r;
        r.request_id = id;
        r.ir_scenario_id = "login";
        r.action = std::move(action);
        r.locator = IrLocator{LocatorStrategy::Id, "field"};
        r.value = std::move(value);
        r.description = std::move(description);
        r.expected = std::move(expected);
        execute_bridge_action(state, session, bridge, r);
        return text("SELECT intent_text || ' | ' || COALESCE(expected_outcome, '') FROM exploration_step WHERE client_request_id = ?",
                    {id});
    };
    act("w-1", "fill", "Tr0ub4dor&3-x", "Type the password", std::nullopt);
    EXPECT_EQ(act("w-2", "click", std::nullopt, "Check TR0UB4DOR&3 was typed", "shows tr0ub4dor&3-x"),
              "Check \u2022\u2022\u2022\u2022\u2022\u2022\u2022\u2022\u2022\u2022\u2022 was typed | shows \u2022\u2022\u2022\u2022\u2022\u2022\u2022\u2022\u2022\u2022\u2022\u2022\u2022");
}

// The step keeps why its picture failed, in the product's documentation
// language as it stands when the action runs.
TEST_F(ScriptedBridge, AFailedPictureIsToldInTheDocumentsLanguage) {
    qorva::testing::write_text_file(temp.path() / "answers.json",
                                    R"({"mobile capture.screenshot":[{"code":"busy"},{"code":"busy"},{"code":"busy"}]})");
    qorva::testing::EnvGuard answers("FAKE_RUNNER_ANSWERS", (temp.path() / "answers.json").string());
    start(BridgeDevice::Mobile, "com.example.app");
    auto click = [&](std::string id, ScreenshotMode mode) {
        ActRequest r;
        r.request_id = id;
        r.ir_scenario_id = "login";
        r.action = "click";
        r.locator = IrLocator{LocatorStrategy::Id, "go"};
        r.description = "点击登录";
        r.screenshot = mode;
        const ActOutput output = execute_bridge_action(state, session, bridge, r);
        EXPECT_TRUE(output.screenshots.empty()) << id;
        const Json metadata = Json::parse(text("SELECT metadata_json FROM exploration_step WHERE client_request_id = ?", {id}));
        return metadata["screenshotError"].get<std::string>();
    };
    const std::string chinese = click("s-1", ScreenshotMode::Before);
    EXPECT_TRUE(chinese.starts_with("执行前截图失败：")) << chinese;
    exec("UPDATE project SET document_language = 'en'");
    const std::string english = click("s-2", ScreenshotMode::Both);
    EXPECT_NE(english.find("Screenshot before the action failed: "), std::string::npos) << english;
    EXPECT_NE(english.find("Screenshot after the action failed: "), std::string::npos) << english;
}

TEST_F(ScriptedBridge, ARequestIdAnotherExecutionWroteFirstIsNotActedOn) {
    ActRequest request;
    request.request_id = "r-1";
    request.ir_scenario_id = "login";
    request.action = "click";
    exec("INSERT INTO exploration_step (session_id, plan_index, node_id, title, status, created_at, updated_at) "
         "VALUES (?, 1, 11, 'click', 'running', 'x', 'x')",
         {session});
    const std::int64_t step_id = count("SELECT MAX(id) FROM exploration_step");
    const auto row = begin_action_ledger_entry(state, session, request, step_id, 1, "sig");
    EXPECT_EQ(row.delivery_status, "accepted");
    EXPECT_EQ(row.attempt, 1);
    // The row is there and still "accepted": only its own writer goes on.
    try {
        begin_action_ledger_entry(state, session, request, step_id, 1, "sig");
        ADD_FAILURE() << "a second execution of r-1 was let through";
    } catch (const ApiError& error) {
        EXPECT_EQ(error.code(), "exploration.actionUncertain");
        EXPECT_EQ(error.status(), 409);
    }
    EXPECT_EQ(count("SELECT COUNT(*) FROM exploration_action WHERE request_id = 'r-1'"), 1);
}

TEST_F(ScriptedBridge, AWaitingUserReportDoesNotWaitForAPictureThatNeverComes) {
    qorva::testing::write_text_file(temp.path() / "answers.json", R"({"browser observe":[{"silent":true}]})");
    qorva::testing::EnvGuard answers("FAKE_RUNNER_ANSWERS", (temp.path() / "answers.json").string());
    // The runner would wait 20 s for the picture: a report that waited for
    // it is told from one that waited the 200 ms, however loaded the machine.
    start(BridgeDevice::Web, "https://app.test/", false, 20s);
    const int runner = bridge->runner->session->pid();
    const std::string token = "t";
    bridge->token_digest = bridge_token_digest(token);
    BridgeProgressInput input;
    input.stage = ExplorationStage::AgentLoop;
    input.status = StageStatus::WaitingUser;
    input.detail = "请在页面中完成验证码";
    const auto started = std::chrono::steady_clock::now();
    const auto view = apply_bridge_progress(state, BridgeAccess{token, "127.0.0.1:1", session, false}, input, 200ms);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
    EXPECT_EQ(view.stage_status, "waiting-user");
    EXPECT_EQ(view.stage_detail, "请在页面中完成验证码");
    // A refused report changes nothing and takes no picture.
    input.status = StageStatus::Running;
    input.step_total = 0;
    input.ir_step_index = 1;
    EXPECT_THROW(apply_bridge_progress(state, BridgeAccess{token, "127.0.0.1:1", session, false}, input), ApiError);
    EXPECT_EQ(service().exploration_state_snapshot().stage_status, "waiting-user");
    // The picture given up on ends with its runner, not 20 s from now.
    ::kill(runner, SIGKILL);
}

// The agent's own report of its progress is shown on the session (its stage
// texts, its last step, its events): it names no secret the run knows, in
// any case, and keeps its other words.
TEST_F(ScriptedBridge, TheAgentsProgressReportIsShownAndKeptWithoutTheRunsSecrets) {
    start(BridgeDevice::Mobile, "com.example.app");
    const std::string token = "t";
    bridge->token_digest = bridge_token_digest(token);
    exec("INSERT INTO project_credential (product_id, username_cipher, secret_cipher, username_mask, secret_mask, updated_at, "
         "deleted, created_at) SELECT product_id, ?, ?, 'a***', '***', 't', 0, 't' FROM exploration_session WHERE id = ?",
         {encrypt_secret(*state.secret_key, "ann@example.com"), encrypt_secret(*state.secret_key, "Kq7#stored-Pw"), session});
    {
        std::lock_guard lock(bridge->typed_secrets_mutex);
        bridge->typed_secrets.push_back("Zx9!typed-Pw");
    }
    BridgeProgressInput input;
    input.stage = ExplorationStage::AgentLoop;
    input.status = StageStatus::Running;
    input.detail = "Signed in with Kq7#stored-Pw, then typed ZX9!TYPED-PW into the code field";
    const auto view = apply_bridge_progress(state, BridgeAccess{token, "127.0.0.1:1", session, false}, input, 200ms);
    const std::string detail = text_of(view.stage_detail).value_or("");
    std::string shown = text_of(view.stage_message).value_or("") + "\n" + detail + "\n" + text_of(view.last_step).value_or("");
    const auto events = service().exploration_events_since(std::nullopt, 0).events;
    EXPECT_FALSE(events.empty()) << "the report is an event of the session";
    for (const auto& event : events) shown += "\n" + event.title + event.detail.value_or("");
    for (const std::string secret : {"Kq7#stored-Pw", "ZX9!TYPED-PW", "stored-Pw", "TYPED-PW"}) {
        EXPECT_EQ(shown.find(secret), std::string::npos) << secret << " in " << shown;
    }
    EXPECT_NE(detail.find("Signed in with "), std::string::npos) << shown;
    EXPECT_NE(detail.find(" into the code field"), std::string::npos) << shown;
}

TEST_F(ScriptedBridge, DeviceActionsRunOncePerRequestId) {
    qorva::testing::write_text_file(temp.path() / "answers.json",
                                    R"({"mobile interactions.click":[{"code":"timeout"}]})");
    qorva::testing::EnvGuard answers("FAKE_RUNNER_ANSWERS", (temp.path() / "answers.json").string());
    start(BridgeDevice::Mobile, "com.example.app");
    auto request = [](std::string id, std::string action, std::optional<IrLocator> locator) {
        ActRequest r;
        r.request_id = std::move(id);
        r.ir_scenario_id = "checkout";
        r.ir_step_index = 2;
        r.action = std::move(action);
        r.locator = std::move(locator);
        r.value = "42";
        r.description = "操作设备";
        return r;
    };
    auto commands = [&] {
        std::vector<std::string> out;
        std::ifstream file(temp.path() / "requests.log");
        std::size_t index = 0;
        for (std::string line; std::getline(file, line); ++index) {
            if (index >= seen_) out.push_back(Json::parse(line)["command"].get<std::string>());
        }
        seen_ = index;
        return out;
    };

    // A fill: observed before and after, never waited for, the bounded snapshot.
    const ActOutput filled = execute_bridge_action(state, session, bridge, request("m-1", "fill", IrLocator{LocatorStrategy::Id, "qty"}));
    EXPECT_EQ(filled.delivery_status, DeliveryStatus::Settled);
    EXPECT_EQ(filled.after["format"], "bounded-json");
    EXPECT_EQ(filled.stability.snapshot_ms, 0);
    EXPECT_EQ(commands(), (std::vector<std::string>{"capture.snapshot", "capture.snapshot", "interactions.fill",
                                                    "capture.snapshot"}));
    EXPECT_EQ(serialize_act_output(execute_bridge_action(state, session, bridge, request("m-1", "click", std::nullopt))),
              serialize_act_output(filled));
    EXPECT_TRUE(commands().empty());

    // A click whose runner times out: uncertain, the page before stands in, reset advised.
    const ActOutput lost = execute_bridge_action(state, session, bridge, request("m-2", "click", IrLocator{LocatorStrategy::Css, "e4"}));
    EXPECT_EQ(lost.delivery_status, DeliveryStatus::Uncertain);
    EXPECT_TRUE(lost.recovery_required);
    ASSERT_TRUE(lost.recovery_message);
    EXPECT_NE(lost.recovery_message->find("场景 checkout，不要在步骤 2 之后继续"), std::string::npos);
    EXPECT_EQ(lost.after["unavailableReason"], *lost.recovery_message);
    EXPECT_TRUE(lost.screenshots.empty());
    EXPECT_EQ(commands(), (std::vector<std::string>{"capture.snapshot", "capture.snapshot", "interactions.click"}));
    EXPECT_EQ(text("SELECT error_code FROM exploration_action WHERE request_id = 'm-2'"), "exploration.runnerTimeout");

    // A refused action fails without reaching the device; its failure picture is refused too.
    const ActOutput refused = execute_bridge_action(state, session, bridge, request("m-3", "select", std::nullopt));
    EXPECT_EQ(refused.delivery_status, DeliveryStatus::Failed);
    EXPECT_EQ(refused.error, "Exploration action unsupported.");
    EXPECT_FALSE(refused.recovery_required);
    for (const auto& command : commands()) EXPECT_NE(command, "select");
    EXPECT_EQ(count("SELECT COUNT(*) FROM exploration_action WHERE session_id = " + std::to_string(session)), 3);
}

}  // namespace
}  // namespace qorva::exploration
