// The bridge routes with the real runner and Debian's chromium (headless)
// on the sample product: access refusals, an act that runs once per request
// id (also after the bridge is registered again), settling that tells a
// navigation from a validation error, the reset, progress and identifier edits.
#include <gtest/gtest.h>

#include <condition_variable>
#include <fstream>

#include <spdlog/sinks/ringbuffer_sink.h>
#include <spdlog/sinks/stdout_color_sinks.h>

#include "app/routes.hpp"
#include "config/config.hpp"
#include "os/child_process.hpp"
#include "core/error.hpp"
#include "core/json.hpp"
#include "core/log.hpp"
#include "db/sqlite.hpp"
#include "services/exploration/live/bridge_registry.hpp"
#include "services/exploration/runner/runner_session.hpp"
#include "tests/runner/sample_app.hpp"
#include "tests/services/exploration/exploration_test_support.hpp"
#include "tests/api/mcp/exploration/mcp_client.hpp"

namespace qorva {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using exploration::BridgeDevice;
using exploration::SessionBridge;

using qorva::testing::SampleApp;

// Room for many times the lines of a case. The buffer is allocated whole
// up front (a million lines took seconds), and a case checks that it never
// filled, so that no line was pushed out unseen.
constexpr std::size_t kLogLineRoom = 1u << 14;

// Every log line of the process from the first call on, still shown on stderr too.
std::shared_ptr<spdlog::sinks::ringbuffer_sink_mt> all_log_lines() {
    // The static is initialised once, on the first call, so later callers share the same sink and
    // also see lines that earlier cases logged. A throw from the lambda leaves it uninitialised,
    // and the next call would try the installation again.
    static const auto sink = [] {
        // A ring buffer drops its oldest line once it is full, which is why the password case
        // requires fewer lines than kLogLineRoom before it trusts its search.
        auto lines = std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(kLogLineRoom);
        LogLevels levels;
        // Trace lets the finest messages through, so a password written only at a debug level
        // would still be found.
        levels.global = spdlog::level::trace;
        if (!install_log_outputs({lines, std::make_shared<spdlog::sinks::stderr_color_sink_mt>()}, levels)) {
            throw std::runtime_error("the log outputs were installed before");
        }
        return lines;
    }();
    return sink;
}

// The body stays as raw text because some cases compare it byte for byte. json() parses it anew on
// each call.
struct Reply {
    int status = 0;
    std::string body;
    Json json() const { return parse_json_strict(body); }
};

// GoogleTest builds a fresh fixture for each case, so rows, files, bridge and runner process are
// not carried from one case to the next. Cases send requests through call() or act(), and check
// the effects in the database through f and in the page through the runner.
class BridgeWithRealRunner : public ::testing::Test {
protected:
    void SetUp() override {
        auto config = std::make_shared<AppConfig>();
        // The working directory lies under the fixture's temporary directory, the tree the
        // password case searches file by file.
        config->workdir = f.temp.path();
        // The environment variable replaces the default browser path on machines where Chromium is
        // installed elsewhere.
        config->chrome_path = std::getenv("QORVA_TEST_CHROMIUM") ? std::getenv("QORVA_TEST_CHROMIUM") : "/usr/bin/chromium";
        f.state.config = config;
        product = f.add_product("sample", app.url());
        session = f.add_session(product, "exploring", "2026-01-01T00:00:00.000Z", "outline_node_id", {std::int64_t{11}});

        // The runner runs in every case; its browser only where a case
        // uses the page (open_start_page): a launch is the dearest step of a
        // case, and the refusals below must come before anything reaches it.
        runner = std::make_shared<exploration::SharedRunner>();
        // The session is assigned without taking the runner's mutex, because the bridge that
        // shares this runner is registered only afterwards.
        runner->session = exploration::RunnerSession::spawn(
            exploration::RunnerLaunch{QORVA_RUNNER_NODE, fs::path(QORVA_RUNNER_ROOT) / "runner.js", QORVA_RUNNER_ROOT});
        // This must follow the creation of the runner, the session row and the product: the bridge
        // copies the runner pointer and the session id as they are at this moment.
        register_bridge();
        router = api_router();
    }

    // A headless Chromium in the runner, on the sample product's start page.
    void open_start_page() {
        // One lock spans both commands, so nothing else that honours the mutex can reach the
        // browser between its launch and the first page. It is released on return, before the case
        // calls a route.
        std::lock_guard lock(runner->mutex);
        runner->session->send("browser", "launch",
                              Json{{"browserExecutable", f.state.config->chrome_path->string()}, {"incognito", true},
                                   {"headless", true}});
        runner->session->send("browser", "navigate", Json{{"url", app.url()}});
    }

    void TearDown() override {
        // GoogleTest runs TearDown even when SetUp failed, so either pointer may still be null
        // here.
        if (runner && runner->session) runner->session->close();
    }

    // Each call builds a new bridge for the same session, token and runner, so the open page
    // survives while what the bridge remembered does not. The returned pointer is the registered
    // object itself, which lets a case change its settings while it is live.
    std::shared_ptr<SessionBridge> register_bridge() {
        auto bridge = std::make_shared<SessionBridge>();
        bridge->session_id = session;
        // The bridge receives only a digest, while call() sends the token in plain form. Both come
        // from the same member and so match by default.
        bridge->token_digest = exploration::bridge_token_digest(token);
        bridge->runner = runner;
        bridge->device = BridgeDevice::Web;
        bridge->start_address = app.url();
        bridge->launch_headless = true;
        f.service().bridges().register_bridge(bridge);
        return bridge;
    }

    // Runs a route in process, with no HTTP server: it builds the request, finds the handler and
    // turns its result or refusal into a Reply. By default the right token is sent; with_token
    // replaces it, and send_token = false leaves the header out, which is a different refusal from
    // a wrong value.
    Reply call(const std::string& method, const std::string& path, const std::string& body = {},
               std::optional<std::string> with_token = std::nullopt, bool send_token = true) {
        HttpRequest request;
        request.method = method;
        request.path = request.target = "/explore/bridge/" + path;
        request.remote_addr = "127.0.0.1:40000";
        request.body = body;
        request.headers.emplace("Content-Type", "application/json");
        if (send_token) request.headers.emplace("x-qorva-explore-token", with_token.value_or(token));
        const auto match = router.match(method, request.path);
        // EXPECT rather than ASSERT, because the ASSERT macros return without a value and so
        // cannot be used in a function that returns a Reply.
        EXPECT_EQ(match.kind, RouteMatch::Kind::Handler) << path;
        // The handler reads the session id from these parameters, not from the path text, so they
        // have to be copied over from the match.
        request.path_params = match.params;
        // Handlers refuse by throwing. Turning both error types into a Reply lets a case check
        // refusals and successes in the same way; another kind of exception passes through and
        // fails the case.
        try {
            const auto response = (*match.handler)(f.state, request);
            return {response.status, response.body};
        } catch (const ApiError& error) {
            return {error.status(), error.body()};
        } catch (const RequestRejection& rejection) {
            return {rejection.status(), rejection.body()};
        }
    }

    // Builds the body of an act request. The scenario and step index are the same for each act, so
    // requestId is what tells one act from another.
    Reply act(const std::string& request_id, const std::string& action, const std::string& css,
              std::optional<std::string> value = std::nullopt, const std::string& description = "操作页面") {
        Json body{{"requestId", request_id}, {"irScenarioId", "sign-in"}, {"irStepIndex", 1}, {"action", action},
                  {"description", description}};
        // An empty css means no locator at all, as for a navigate. For the value, an absent
        // optional leaves the key out, while an empty string would still be sent.
        if (!css.empty()) body["locator"] = Json{{"strategy", "css"}, {"value", css}};
        if (value) body["value"] = *value;
        return call("POST", std::to_string(session) + "/act", to_json_text(body));
    }

    // Asks the browser directly instead of through a bridge route, so the check does not rest on
    // the answer under test and adds no step or action row.
    std::string page_path() {
        std::lock_guard lock(runner->mutex);
        return runner->session->send("browser", "observe", Json{{"script", "location.pathname"}}).get<std::string>();
    }

    // Counts rows that are not marked deleted. The table name is pasted into the SQL, so pass
    // literals only, and only tables with a deleted column.
    std::int64_t count(const std::string& table) {
        return f.count("SELECT COUNT(*) FROM " + table + " WHERE deleted = 0");
    }

    // Members are destroyed in reverse order, so the sample application, declared first, outlives
    // the runner and the fixture that use its address.
    SampleApp app;
    exploration::testing::ExplorationFixture f;
    std::int64_t product = 0;
    std::int64_t session = 0;
    std::string token = "bridge-token-0123456789";
    std::shared_ptr<exploration::SharedRunner> runner;
    RouteTable router;
};

TEST_F(BridgeWithRealRunner, AccessIsRefusedWithoutTheLiveBridgeAndItsToken) {
    // The body is complete and valid, so the refusals below can only come from the access checks.
    const std::string body = R"({"requestId":"r","irScenarioId":"s","irStepIndex":0,"action":"wait","description":"等待"})";
    const std::string path = std::to_string(session) + "/act";
    EXPECT_EQ(call("POST", path, body, std::nullopt, false).json()["code"], "exploration.bridgeTokenMissing");
    // A trailing space and, next, a change of letter case must both be refused: the token is
    // matched exactly, with no trimming or folding.
    EXPECT_EQ(call("POST", path, body, token + " ").json()["code"], "exploration.bridgeTokenInvalid");
    EXPECT_EQ(call("POST", path, body, "BRIDGE-TOKEN-0123456789").json()["code"], "exploration.bridgeTokenInvalid");
    // The fixture adds a single session, so the next id names none. The token sent is the right
    // one, yet the answer is 404.
    EXPECT_EQ(call("POST", std::to_string(session + 1) + "/act", body).status, 404);
    // From here the session still exists and the token is unchanged; only the live bridge is gone,
    // and that alone must stop both act and reset.
    f.service().bridges().remove_bridge(session);
    EXPECT_EQ(call("POST", path, body).json()["code"], "exploration.bridgeMissing");
    EXPECT_EQ(call("POST", std::to_string(session) + "/reset", R"({"baseUrl":"x","scenarioId":"s"})").json()["code"],
              "exploration.bridgeMissing");
    EXPECT_EQ(count("exploration_action"), 0);
}

TEST_F(BridgeWithRealRunner, ActsOncePerRequestIdAndClassifiesValidationAndNavigation) {
    open_start_page();
    // A click with an empty password: the page's own check answers in place.
    const Reply filled = act("fill-email", "fill", "#email", "ann@example.com", "填写邮箱");
    // ASSERT stops the case here, because the checks below need a body of the expected shape and
    // would only add noise after a refusal.
    ASSERT_EQ(filled.status, 200) << filled.body;
    EXPECT_EQ(filled.json()["deliveryStatus"], "settled");
    EXPECT_EQ(filled.json()["stability"]["status"], "not_applicable");

    const Reply refused = act("click-empty", "click", "#sign-in-button", std::nullopt, "点击登录");
    ASSERT_EQ(refused.status, 200) << refused.body;
    const Json out = refused.json();
    EXPECT_EQ(out["deliveryStatus"], "feedback") << refused.body;
    EXPECT_NE(out["feedback"]["status"], "none");
    // Both lists are joined into one text, since the case requires the page's message to be
    // reported but not in which of the two.
    const auto errors = out["feedback"]["validationErrors"].dump() + out["feedback"]["messages"].dump();
    EXPECT_NE(errors.find("Enter your e-mail and password."), std::string::npos) << refused.body;
    const std::string after_id = out["after"]["snapshotId"];
    EXPECT_TRUE(after_id.starts_with("obs-") && after_id.ends_with("-after")) << after_id;
    // The refused click must leave the browser on the start page; the later navigation depends on
    // starting from there.
    EXPECT_EQ(page_path(), "/");

    // The same request id again: the stored result, byte for byte, and nothing new.
    const auto steps = count("exploration_step");
    // Both counts are taken before the repeats. A second execution would show up as an extra step
    // or action even if its answer happened to be equal.
    const auto actions = count("exploration_action");
    EXPECT_EQ(act("click-empty", "click", "#sign-in-button", std::nullopt, "点击登录").body, refused.body);
    // A bridge registered again (a new run) has an empty memory: the ledger answers.
    register_bridge();
    // The new bridge has not seen this id, so an identical body can only come from the stored row.
    EXPECT_EQ(act("click-empty", "click", "#sign-in-button", std::nullopt, "点击登录").body, refused.body);
    EXPECT_EQ(count("exploration_step"), steps);
    EXPECT_EQ(count("exploration_action"), actions);

    // With a password the click navigates to the list and settles there.
    ASSERT_EQ(act("fill-password", "fill", "#password", "secret-pass", "填写密码").status, 200);
    // This click needs a new request id. Reusing click-empty would return the stored validation
    // feedback and never press the button.
    const Reply signed_in = act("click-sign-in", "click", "#sign-in-button", std::nullopt, "点击登录");
    ASSERT_EQ(signed_in.status, 200) << signed_in.body;
    const Json navigated = signed_in.json();
    EXPECT_EQ(navigated["deliveryStatus"], "settled") << signed_in.body;
    EXPECT_EQ(navigated["feedback"]["status"], "none");
    EXPECT_NE(navigated["after"]["url"].get<std::string>().find("list.html"), std::string::npos) << signed_in.body;
    EXPECT_EQ(page_path(), "/list.html");
    EXPECT_EQ(f.text("SELECT delivery_status FROM exploration_action WHERE request_id = 'click-sign-in'"), "settled");
    // The stored text equals the body sent to the caller, which is what makes a byte-for-byte
    // repeat possible later.
    EXPECT_EQ(f.text("SELECT response_json FROM exploration_action WHERE request_id = 'click-sign-in'"), signed_in.body);
}

// The feedback of an act is what the page told a user about that act: a
// fresh form's untouched required fields say nothing, a refused save names
// its fields, and a save that went through brings the application's own
// note, not the empty required choice of the list it lands on.
TEST_F(BridgeWithRealRunner, FeedbackIsWhatThePageSaidAboutTheAct) {
    open_start_page();
    // Reads the message the browser itself holds for a field. It takes the runner's mutex for the
    // one command and lets it go before act() is called. The selector is placed between single
    // quotes in the script, so it must not contain one.
    const auto field_message = [&](const std::string& css) {
        std::lock_guard lock(runner->mutex);
        const std::string script = "document.querySelector('" + css + "').validationMessage";
        return runner->session->send("browser", "observe", Json{{"script", script}}).get<std::string>();
    };
    // One act together with the feedback expected from it. An empty css sends no locator, as in
    // the navigate step.
    struct Step {
        std::string request_id, action, css;
        std::optional<std::string> value;
        std::string status;                 // the feedback's status
        std::vector<std::string> errors;    // selectors of the fields whose own message is reported
        std::vector<std::string> messages;
    };
    // The order matters, as each step works on the page the previous one left. save-empty needs
    // the title and owner still blank, the next two steps fill them, and only then can save
    // succeed and move to the list.
    const std::vector<Step> steps = {
        {"open-form", "navigate", "", app.url() + "admin-form.html", "none", {}, {}},
        {"save-empty", "click", "#save-task", std::nullopt, "validation_error", {"#task-title", "#task-owner"}, {}},
        {"fill-title", "fill", "#task-title", "Write the docs", "none", {}, {}},
        {"pick-owner", "select", "#task-owner", "ann", "none", {}, {}},
        {"save", "click", "#save-task", std::nullopt, "page_message", {},
         {"The task “Write the docs” was added successfully."}},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.request_id);
        // The browser's texts follow its language: read them from the page.
        std::vector<std::string> errors;
        // Read before the act, because the page may have moved on afterwards. An empty required
        // field already has its validationMessage before anyone submits, so for save-empty the
        // texts read now are those the click must report.
        for (const auto& css : step.errors) errors.push_back(field_message(css));
        const Reply reply = act(step.request_id, step.action, step.css, step.value);
        ASSERT_EQ(reply.status, 200) << reply.body;
        const Json feedback = reply.json()["feedback"];
        EXPECT_EQ(feedback["status"], step.status) << reply.body;
        // The whole array is compared, so order counts and an extra field fails. For steps without
        // errors the key must hold an empty array, not be missing.
        EXPECT_EQ(feedback["validationErrors"], Json(errors)) << reply.body;
        EXPECT_EQ(feedback["messages"], Json(step.messages)) << reply.body;
    }
    EXPECT_EQ(page_path(), "/admin-list.html");
}

// A password typed through either door, the MCP act tool or the HTTP act
// route, stays in the page: no answer, database row, log line or file of
// the run holds it, while the answers still tell the agent the field is set.
TEST_F(BridgeWithRealRunner, ATypedPasswordLeavesThePageNowhere) {
    open_start_page();
    // The sink must be in place before the first password is typed, since lines logged earlier are
    // not captured.
    const auto logs = all_log_lines();
    // The second needs quoting in the snapshot's YAML.
    const std::vector<std::string> secrets = {"Lib-Pass-2024!", "Mcp: pass 77#x"};
    // Gathers the text of the answers from both doors, so that one loop at the end can search them
    // all.
    std::vector<std::string> answers;

    exploration::testing::ExplorationMcpClient client(f.state);
    client.token = token;
    ASSERT_EQ(client.initialize().status, 200);
    // The client is asked twice with the same arguments: call() gives the full answer to keep for
    // the search, result() the value to check. An act carries a fixed requestId, so asking twice
    // must not act twice.
    const auto tool = [&](const std::string& name, const Json& arguments) {
        answers.push_back(client.call(name, arguments).dump());
        return client.result(name, arguments);
    };
    // Unlike the act() helper, these arguments also ask for screenshots.
    const auto act_arguments = [](const std::string& request_id, const std::string& action, const std::string& css,
                                  const std::optional<std::string>& value) {
        Json arguments{{"requestId", request_id}, {"irScenarioId", "sign-in"}, {"irStepIndex", 1}, {"action", action},
                       {"locator", Json{{"strategy", "css"}, {"value", css}}}, {"description", "填写登录表单"},
                       {"screenshot", "both"}};
        if (value) arguments["value"] = *value;
        return arguments;
    };
    const auto route = [&](const std::string& request_id, const std::string& action, const std::string& css,
                           const std::optional<std::string>& value) {
        const Reply reply = act(request_id, action, css, value, "填写登录表单");
        answers.push_back(reply.body);
        return reply;
    };

    ASSERT_EQ(tool("qorva_act", act_arguments("mcp-email", "fill", "#email", "ann@example.com"))["deliveryStatus"], "settled");
    // Each door types its own secret, the second one here and the first through the HTTP route, so
    // a leak also shows which path it came from.
    const Json by_tool = tool("qorva_act", act_arguments("mcp-password", "fill", "#password", secrets[1]));
    ASSERT_EQ(by_tool["deliveryStatus"], "settled") << by_tool.dump();
    EXPECT_NE(by_tool["after"]["snapshot"].get<std::string>().find(": [set]"), std::string::npos) << by_tool.dump();
    // The form state says that the password is set without giving its text.
    EXPECT_EQ(tool("qorva_observe", Json::object())["formState"], "email=1oseiit:15|password=set");

    const Reply by_route = route("http-password", "fill", "#password", secrets[0]);
    ASSERT_EQ(by_route.status, 200) << by_route.body;
    EXPECT_NE(by_route.json()["after"]["snapshot"].get<std::string>().find(": [set]"), std::string::npos) << by_route.body;
    // A fill the page refuses answers with the runner's failure, not with what was typed.
    const Reply refused = route("http-refused", "fill", "#sign-in-error", secrets[0]);
    // The failed fill is reported inside a 200 answer through deliveryStatus, not through the HTTP
    // status.
    ASSERT_EQ(refused.status, 200) << refused.body;
    EXPECT_NE(refused.json()["deliveryStatus"], "settled") << refused.body;
    answers.push_back(call("GET", std::to_string(session) + "/context").body);
    const Reply signed_in = route("http-sign-in", "click", "#sign-in-button", std::nullopt);
    ASSERT_EQ(signed_in.status, 200) << signed_in.body;
    EXPECT_EQ(page_path(), "/list.html");

    // A plain substring search. Neither secret contains a character that JSON must escape, so a
    // copy inside an answer or a stored response would appear unchanged.
    const auto holds_secret = [&](std::string_view text) {
        for (const auto& secret : secrets) {
            if (text.find(secret) != std::string_view::npos) return true;
        }
        return false;
    };
    for (const auto& answer : answers) EXPECT_FALSE(holds_secret(answer)) << answer;

    std::vector<std::string> tables;
    {
        // The inner scope ends the statement first and then gives up the connection, before the
        // loop below acquires its own.
        auto connection = f.state.db->acquire();
        db::Statement list(*connection, "SELECT name FROM sqlite_master WHERE type = 'table'");
        while (list.step()) tables.push_back(list.column_text(0));
    }
    // Without this check an empty table list would let the search below pass without looking at
    // anything.
    ASSERT_FALSE(tables.empty());
    for (const auto& table : tables) {
        auto connection = f.state.db->acquire();
        // No filter on deleted, so rows marked as deleted are searched as well. The names come
        // from the schema itself and are quoted as identifiers.
        db::Statement rows(*connection, "SELECT * FROM \"" + table + "\"");
        while (rows.step()) {
            for (int column = 0; column < rows.column_count(); ++column) {
                EXPECT_FALSE(holds_secret(rows.column_text(column))) << table << "." << rows.column_name(column);
            }
        }
    }
    // Five acts with different ids were sent. At least four must have a stored response, which
    // proves that the search covered real answers.
    EXPECT_GT(f.count("SELECT COUNT(*) FROM exploration_action WHERE response_json IS NOT NULL"), 3);

    const auto lines = logs->last_formatted();
    EXPECT_LT(lines.size(), kLogLineRoom) << "the log outgrew its buffer: early lines went unseen";
    // These lines include what other cases logged after the sink was installed, which can only
    // make the search wider.
    for (const auto& line : lines) EXPECT_FALSE(holds_secret(line)) << line;

    // The data root (database and its journal, evidence, pictures) and every other file of the run.
    std::size_t files = 0;
    for (const auto& entry : fs::recursive_directory_iterator(f.temp.path())) {
        if (!entry.is_regular_file()) continue;
        ++files;
        // Binary mode keeps the bytes as they are on disk, which matters for the database and
        // picture files.
        std::ifstream in(entry.path(), std::ios::binary);
        // The extra parentheses around the first iterator keep this from being parsed as a
        // function declaration.
        const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_FALSE(holds_secret(bytes)) << entry.path();
    }
    // At least five files must have been read, so an empty or misplaced directory cannot pass as a
    // clean result.
    EXPECT_GT(files, 4u);
}

TEST_F(BridgeWithRealRunner, ContextIsTheObservationOfThePage) {
    open_start_page();
    const Reply context = call("GET", std::to_string(session) + "/context");
    ASSERT_EQ(context.status, 200) << context.body;
    EXPECT_EQ(context.json()["title"], "Sign in · Sample Tasks");
    EXPECT_EQ(context.json()["deviceKind"], "web");
    EXPECT_EQ(call("GET", std::to_string(session) + "/context", {}, std::nullopt, false).json()["code"],
              "exploration.bridgeTokenMissing");
    // find() hands back the registered bridge, so the timeouts recorded on it affect the requests
    // that follow.
    auto bridge = f.service().bridges().find(session);
    exploration::record_frame_timeout(*bridge);
    exploration::record_frame_timeout(*bridge);
    EXPECT_EQ(call("GET", std::to_string(session) + "/context").json()["code"], "exploration.headlessRestartRequired");
    // After the two timeouts an act is refused with the same code as a read, and the count below
    // shows that it leaves no action row.
    EXPECT_EQ(act("after-restart", "click", "#email").json()["code"], "exploration.headlessRestartRequired");
    EXPECT_EQ(count("exploration_action"), 0);
}

TEST_F(BridgeWithRealRunner, AnOpenOutcomeIsNeverActedOnAgain) {
    open_start_page();
    // Puts in the ledger an action that was sent but has no recorded result, as if the run had
    // stopped in between. The bridge cannot know whether the click took place.
    f.exec("INSERT INTO exploration_action (session_id, request_id, attempt, action, delivery_status, created_at, updated_at) "
           "VALUES (?, 'open-1', 1, 'click', 'dispatched', 'x', 'x')",
           {session});
    // A finished id gets its stored answer back; this one has none, so the route answers 409
    // instead of guessing or clicking again.
    const Reply reply = act("open-1", "click", "#sign-in-button");
    EXPECT_EQ(reply.status, 409);
    EXPECT_EQ(reply.json()["code"], "exploration.actionUncertain");
    EXPECT_EQ(count("exploration_step"), 0);
    EXPECT_EQ(page_path(), "/");
}

// No page is opened here, so these answers have to come before the browser is needed.
TEST_F(BridgeWithRealRunner, ActRouteChecksBeforeTheBridgeActs) {
    // A null code marks a body refused while it is being read; for those only the status, 422, is
    // compared.
    struct Case {
        const char* name;
        std::string body;
        int status;
        const char* code;
    };
    // A fragment without braces: each case puts its requestId in front and its action behind, so
    // that only the part under test differs.
    const std::string base = R"("irScenarioId":"s","irStepIndex":0,"description":"点击登录")";
    // Two bodies use the j delimiter because they contain a closing parenthesis followed by a
    // quote, which would end a plain raw string early. The last case gives the scenario under two
    // accepted names, which counts as a duplicate and not as one overriding the other.
    const std::vector<Case> cases = {
        {"function", R"({"requestId":"a",)" + base + R"(,"action":"function"})", 400, "exploration.actionUnsupported"},
        {"blank request id", R"({"requestId":"  ",)" + base + R"(,"action":"click"})", 400, "exploration.requestIdRequired"},
        {"code in the intent", R"j({"requestId":"b","irScenarioId":"s","irStepIndex":0,"action":"click","description":"page.click()"})j",
         400, "exploration.intentInvalid"},
        {"script address", R"({"requestId":"c",)" + base + R"j(,"action":"navigate","value":"javascript:alert(1)"})j", 400,
         "exploration.navigationUnsupportedScheme"},
        {"other origin", R"({"requestId":"d",)" + base + R"(,"action":"navigate","value":"https://example.com/"})", 400,
         "exploration.navigationOutsideTarget"},
        {"missing description", R"({"requestId":"e","irScenarioId":"s","irStepIndex":0,"action":"click"})", 422, nullptr},
        {"irScenarioId twice", R"({"requestId":"f","irScenarioId":"s","ir_case_id":"t","irStepIndex":0,"action":"click","description":"d"})",
         422, nullptr},
    };
    for (const auto& c : cases) {
        const Reply reply = call("POST", std::to_string(session) + "/act", c.body);
        EXPECT_EQ(reply.status, c.status) << c.name << ": " << reply.body;
        if (c.code) {
            EXPECT_EQ(reply.json()["code"], c.code) << c.name;
        }
    }
    auto bridge = f.service().bridges().find(session);
    bridge->paused = true;
    EXPECT_EQ(act("p", "click", "#email").json()["code"], "exploration.paused");
    // Cleared again, or the next request would be refused as paused before it could show the busy
    // answer.
    bridge->paused = false;
    {
        // The permit is held by this same thread while the request runs, so the route must refuse
        // at once; waiting for the permit would never end.
        std::lock_guard busy(bridge->action_permit);
        EXPECT_EQ(act("q", "click", "#email").json()["code"], "exploration.actionBusy");
    }
    EXPECT_EQ(count("exploration_action"), 0);
}

TEST_F(BridgeWithRealRunner, ResetReturnsToTheStartAndReplaysTheSetup) {
    open_start_page();
    // These acts leave the start page on purpose; otherwise a reset that did nothing would look
    // right.
    ASSERT_EQ(act("fill", "fill", "#email", "ann@example.com").status, 200);
    ASSERT_EQ(act("fill-2", "fill", "#password", "pw").status, 200);
    ASSERT_EQ(act("go", "click", "#sign-in-button", std::nullopt, "点击登录").status, 200);
    ASSERT_EQ(page_path(), "/list.html");

    const std::string setup =
        R"([{"description":"填写邮箱","action":"fill","locator":{"strategy":"css","value":"#email"},"value":"ann@example.com"},)"
        R"({"description":"稍等","action":"wait","value":"0"}])";
    // The baseUrl differs from the bridge's start address, so the path check below shows which of
    // the two the reset used.
    const Reply reset = call("POST", std::to_string(session) + "/reset",
                             R"({"baseUrl":"http://127.0.0.1:1/","testCaseId":"sign-in","setup":)" + setup + "}");
    ASSERT_EQ(reset.status, 200) << reset.body;
    EXPECT_EQ(reset.body, R"({"reset":true})");
    EXPECT_EQ(page_path(), "/");  // the start address, not the body's baseUrl
    // Setup steps get ids made of the scenario and their index from zero, so sign-in-1 is the
    // second step, the wait with value 0.
    EXPECT_EQ(f.text("SELECT result_text FROM exploration_step WHERE client_request_id = 'setup-sign-in-1'"), "waited 0ms");
    std::lock_guard lock(runner->mutex);
    // The value shows that the first setup step really ran in the page after the return to the
    // start.
    EXPECT_EQ(runner->session->send("browser", "observe", Json{{"script", "document.querySelector('#email').value"}}),
              "ann@example.com");
}

TEST_F(BridgeWithRealRunner, ASetupStepThatFailsStopsTheReset) {
    open_start_page();
    // The first step names a locator strategy that fails on this web bridge. The second, a wait of
    // zero, would succeed, so its absence can only mean that the reset stopped.
    const std::string setup =
        R"([{"description":"点击","action":"click","locator":{"strategy":"hypium","value":"x"}},)"
        R"({"description":"稍等","action":"wait","value":"0"}])";
    const Reply reset =
        call("POST", std::to_string(session) + "/reset", R"({"baseUrl":"x","scenarioId":"s","setup":)" + setup + "}");
    EXPECT_EQ(reset.status, 409) << reset.body;
    EXPECT_EQ(reset.json()["code"], "exploration.setupFailed");
    // The failed step is still recorded, under index 0, while nothing is written for index 1.
    EXPECT_EQ(f.count("SELECT COUNT(*) FROM exploration_step WHERE client_request_id = 'setup-s-0'"), 1);
    EXPECT_EQ(f.count("SELECT COUNT(*) FROM exploration_step WHERE client_request_id = 'setup-s-1'"), 0);
}

TEST_F(BridgeWithRealRunner, IdentifierEditsNeedTheSessionsContext) {
    const std::string body = R"({"path":"src/App.tsx","before":"<button>","after":"<button data-testid=\"go\">"})";
    // The bridge from SetUp has no edit context, so the edit is refused even though the token is
    // right and the project file does not exist yet.
    EXPECT_EQ(call("POST", std::to_string(session) + "/edit-identifier", body).json()["code"],
              "exploration.identifierEditUnavailable");
    const fs::path project = f.temp.path() / "project";
    fs::create_directories(project / "src");
    qorva::testing::write_text_file(project / "src" / "App.tsx", "<div><button>Go</button></div>\n");
    // Registering again is a way to get hold of the live bridge, whose edit context is then set
    // from outside.
    auto bridge = register_bridge();
    // The path in the body is relative to this project directory; the flag is allow_edits,
    // switched off further down.
    bridge->identifier_edits = exploration::IdentifierEditContext{project, true};
    const Reply edited = call("POST", std::to_string(session) + "/edit-identifier", body);
    // The reported value keeps its quotes, exactly as they stand in the source text.
    EXPECT_EQ(edited.body, R"({"path":"src/App.tsx","attribute":"data-testid","value":"\"go\"","changed":true,"syntax":"passed"})");
    EXPECT_EQ(qorva::testing::read_text_file(project / "src" / "App.tsx"), "<div><button data-testid=\"go\">Go</button></div>\n");
    // The context stays and only the flag changes, which gives a code of its own. The file no
    // longer contains the bare button tag, so the flag is evidently checked before the text is
    // looked for.
    bridge->identifier_edits->allow_edits = false;
    EXPECT_EQ(call("POST", std::to_string(session) + "/edit-identifier", body).json()["code"],
              "exploration.identifierEditDisabled");
}

TEST_F(BridgeWithRealRunner, ProgressReportsUpdateTheLiveView) {
    const Reply reply = call("POST", std::to_string(session) + "/progress",
                             R"({"stage":"agent-loop","status":"running","irStepIndex":3})");
    ASSERT_EQ(reply.status, 200) << reply.body;
    EXPECT_EQ(reply.json()["stage"], "agent-loop");
    // The request's irStepIndex comes back as stageStepIndex, and the service's own snapshot must
    // show the same 3.
    EXPECT_EQ(reply.json()["stageStepIndex"], 3);
    EXPECT_EQ(f.service().exploration_state_snapshot().stage_step_index, 3);
    // The detail comes back without its outer spaces, and the additional artifact key does not
    // cause a refusal.
    const Reply detailed = call("POST", std::to_string(session) + "/progress",
                                R"({"stage":"agent-loop","status":"running","detail":"  正在填写登录表单  ","artifact":"x"})");
    ASSERT_EQ(detailed.status, 200) << detailed.body;
    EXPECT_EQ(detailed.json()["stageDetail"], "正在填写登录表单");
    // A stage that does not fit this session is refused even though the rest of the body is well
    // formed.
    EXPECT_EQ(call("POST", std::to_string(session) + "/progress",
                   R"({"stage":"help-document","status":"running"})").json()["code"],
              "exploration.progressStageMismatch");
    // Progress text that contains a code-like call is refused, much as an act's description is in
    // the route checks above.
    EXPECT_EQ(call("POST", std::to_string(session) + "/progress",
                   R"({"stage":"agent-loop","status":"running","detail":"调用 page.click"})").json()["code"],
              "exploration.progressTextInvalid");
}

}  // namespace
}  // namespace qorva
