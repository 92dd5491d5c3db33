// The screenshot tools and their guard, with sessions whose browser is the
// scripted fake runner.
#include <fstream>
#include <regex>
#include <thread>

#include <gtest/gtest.h>

#include "config/config.hpp"
#include "core/app_state.hpp"
#include "core/error.hpp"
#include "http/types.hpp"
#include "http/mcp/transport.hpp"
#include "tests/http/mcp/mcp_test_tools.hpp"
#include "api/mcp/screenshots/screenshot_tools.hpp"
#include "services/authoring/screenshot_sessions.hpp"
#include "support/test_support.hpp"

namespace qorva::authoring {
namespace {

namespace fs = std::filesystem;
using namespace mcp_testing;
using qorva::testing::EnvGuard;
using qorva::testing::TempDir;

// Tests send JSON messages through McpService and learn what the browser was asked to do from the
// log of the fake runner. Sessions are registered under the token "tok", which is also the default
// access in post(), so open_session() has to run before a tool call can find one. Members are
// initialised in declaration order: temp comes first because the paths and the environment guards
// are built from it.
class ScreenshotTools : public ::testing::Test {
protected:
    TempDir temp;
    fs::path runner_root = temp.path() / "runner";
    fs::path docs_root = temp.path() / "docs";
    EnvGuard root_env{"QORVA_AGENT_QORVA_ROOT", runner_root.string()};
    EnvGuard node_env{"QORVA_NODE_BIN", qorva::testing::built_program("tests/services/exploration/fake_runner").string()};
    EnvGuard log_env{"FAKE_RUNNER_LOG", (temp.path() / "requests.log").string()};
    // Declared after the guards, so it is destroyed before they restore the environment and before
    // the temporary directory goes away.
    AppState state;
    McpService service{authoring_screenshot_tool_router};
    std::string mcp_session;

    void SetUp() override {
        fs::create_directories(runner_root);
        qorva::testing::write_text_file(runner_root / "runner.js", "// ignored by the fake\n");
        auto config = std::make_shared<AppConfig>();
        config->workdir = temp.path();
        config->chrome_path = runner_root / "runner.js";  // any file stands in for the browser
        state.config = config;
        put_feature_state(state, std::make_shared<AuthoringScreenshotSessions>());
    }
    // Runs even when the test has closed the session itself, which is fine because closing the
    // same token twice does nothing.
    void TearDown() override { screenshot_sessions(state).close("tok"); }

    // The 7 is the number that later shows up in the asset directory name, "7.assets". The default
    // address ends in a slash, and relative addresses in the tests are resolved below it. The
    // returned pointer keeps the session object alive after the registry has closed it.
    ScreenshotSessionPtr open_session(bool mock_required = false, std::string access = "http://localhost:3000/app/") {
        auto session = std::make_shared<AuthoringScreenshotSession>(std::move(access), docs_root, 7, mock_required);
        screenshot_sessions(state).register_session("tok", session);
        return session;
    }

    // The first call in a test performs the MCP handshake and keeps the session id for the calls
    // that follow. Access is passed anew with each request, so a test can hand over an empty
    // std::any to act as a caller without a session. Protocol errors also arrive with status 200,
    // so callers must look for "error" or "result" in the body.
    Json post(const Json& message, const std::any& access = AuthoringScreenshotAccess{"tok"}) {
        if (mcp_session.empty()) {
            const HttpResponse opened = service.handle(state, mcp_post("/mcp", initialize_message()), access);
            mcp_session = opened.header("Mcp-Session-Id").value_or("");
        }
        const HttpResponse response = service.handle(state, mcp_post("/mcp", message, mcp_session), access);
        EXPECT_EQ(response.status, 200) << response.body;
        return parse_json_strict(response.body);
    }

    Json call(const std::string& tool, Json arguments = Json::object()) { return post(tool_call(9, tool, arguments)); }

    // The tool's text parsed, with the error flag checked.
    Json result(const std::string& tool, Json arguments = Json::object(), bool error = false) {
        const Json answer = call(tool, std::move(arguments));
        EXPECT_TRUE(answer.contains("result")) << answer.dump();
        // A protocol error has no "result" member, so the helper stops here instead of indexing
        // into it. ASSERT_TRUE cannot be used because the function returns a value.
        if (!answer.contains("result")) return Json();
        EXPECT_EQ(answer["result"]["isError"], error) << answer.dump();
        return parse_json_strict(answer["result"]["content"][0]["text"].get<std::string>());
    }

    // Reads the log from the start each time, one JSON request per line, so counts cover the whole
    // test up to this moment. The path must match the one in log_env. If no runner has written
    // yet, the file does not open, the loop is skipped and the result is empty.
    std::vector<Json> runner_requests(const std::string& command) const {
        std::vector<Json> found;
        std::ifstream file(temp.path() / "requests.log");
        for (std::string line; std::getline(file, line);) {
            const Json request = parse_json_strict(line);
            if (request["command"] == command) found.push_back(request);
        }
        return found;
    }
};

TEST_F(ScreenshotTools, ListsNineToolsWithTheirSchemas) {
    open_session();
    const Json tools = post(rpc(2, "tools/list"))["result"]["tools"];
    std::vector<std::string> names;
    for (const auto& tool : tools) names.push_back(tool["name"]);
    // The order is checked as well as the names, and the lines below rely on it: tools[1] is
    // clear_mocks, tools[4] navigate, tools[5] observe and tools[8] capture.
    EXPECT_EQ(names, (std::vector<std::string>{"authoring_browser_set_mocks", "authoring_browser_clear_mocks",
                                               "authoring_browser_open", "authoring_browser_network",
                                               "authoring_browser_navigate", "authoring_browser_observe",
                                               "authoring_browser_act", "authoring_browser_screenshot",
                                               "authoring_browser_capture"}));
    EXPECT_EQ(tools[4]["inputSchema"]["required"], Json::array({"url"}));
    EXPECT_EQ(tools[1]["inputSchema"], Json::parse(R"({"type":"object","properties":{}})"));
    const Json capture = tools[8]["inputSchema"];
    EXPECT_EQ(capture["$defs"]["MockRouteInput"]["required"], Json::array({"url"}));
    EXPECT_EQ(capture["properties"]["routes"]["items"]["$ref"], "#/$defs/MockRouteInput");
    // Capture can be called with no arguments at all; "url" is mandatory only inside a route.
    EXPECT_FALSE(capture.contains("required"));
    EXPECT_EQ(tools[5]["inputSchema"]["properties"]["maxNodes"]["format"], "uint32");
}

TEST_F(ScreenshotTools, MalformedArgumentsAreProtocolErrors) {
    open_session();
    // One case per way to go wrong: a missing or null member, a negative, fractional or quoted
    // number, and numbers out of range. 10.0 is refused although its value is whole, and
    // 5000000000 is above 4294967295, the largest uint32. In the last case the first route is
    // valid and the second lacks its url, which is enough to refuse the entire call.
    const std::vector<std::pair<std::string, Json>> refused = {
        {"authoring_browser_navigate", Json::object()},
        {"authoring_browser_navigate", Json{{"url", nullptr}}},
        {"authoring_browser_set_mocks", Json{{"url", "/x"}}},
        {"authoring_browser_observe", Json{{"maxNodes", -1}}},
        {"authoring_browser_observe", Json{{"maxNodes", 12.5}}},
        {"authoring_browser_observe", Json::parse(R"({"maxNodes":10.0})")},
        {"authoring_browser_observe", Json{{"maxNodes", 5000000000LL}}},
        {"authoring_browser_observe", Json{{"maxNodes", "50"}}},
        {"authoring_browser_set_mocks", Json::parse(R"({"routes":[{"url":"**/a","status":70000}]})")},
        {"authoring_browser_capture", Json::parse(R"({"routes":[{"url":"**/a"},{"method":"GET"}]})")},
    };
    for (const auto& [tool, arguments] : refused) {
        const Json answer = call(tool, arguments);
        ASSERT_TRUE(answer.contains("error")) << tool << " " << arguments.dump();
        // -32602 is the JSON-RPC code for invalid params. These failures are answered as protocol
        // errors, not as tool results with isError set.
        EXPECT_EQ(answer["error"]["code"], -32602);
        EXPECT_TRUE(answer["error"]["message"].get<std::string>().starts_with("failed to deserialize parameters: "));
        EXPECT_FALSE(answer["error"].contains("data"));
    }
    EXPECT_NE(call("authoring_browser_navigate")["error"]["message"].get<std::string>().find("url"), std::string::npos);
    // Nothing ran: no browser was started.
    EXPECT_TRUE(runner_requests("launch").empty());
}

TEST_F(ScreenshotTools, ObserveBoundsAndActPassThrough) {
    open_session();
    // The order of these arguments is the order of the numbers expected below.
    for (const Json& arguments : {Json{{"maxNodes", 5}}, Json{{"maxNodes", 1000}}, Json{{"maxNodes", 150}},
                                  Json::object(), Json{{"maxNodes", 0}}}) {
        result("authoring_browser_observe", arguments);
    }
    std::vector<int> sent;
    for (const auto& request : runner_requests("snapshot")) {
        EXPECT_EQ(request["depth"], 8);
        sent.push_back(request["maxNodes"]);
    }
    // The count is clamped to 20 through 300: 5 becomes 20, 1000 becomes 300 and 150 passes
    // unchanged. Leaving it out gives 120, while an explicit 0 counts as a value and is raised to
    // 20.
    EXPECT_EQ(sent, (std::vector<int>{20, 300, 150, 120, 20}));

    result("authoring_browser_act", Json{{"action", "hover"}});
    const auto act = runner_requests("execute");
    // Stops the test here if the request is missing, since the next lines index act[0].
    ASSERT_EQ(act.size(), 1u);
    EXPECT_EQ(act[0]["action"], "hover");
    EXPECT_TRUE(act[0]["selector"].is_null());
    EXPECT_TRUE(act[0]["value"].is_null());
    // One browser for the whole session, launched with the found program.
    const auto launches = runner_requests("launch");
    ASSERT_EQ(launches.size(), 1u);
    EXPECT_EQ(launches[0]["incognito"], true);
    EXPECT_EQ(launches[0]["browserExecutable"], (runner_root / "runner.js").string());
}

TEST_F(ScreenshotTools, OpenResolvesAddressesAndRefusesOtherOrigins) {
    open_session();
    const Json page = result("authoring_browser_open");
    // Opening without a url uses the address of the session. The fake runner supplies no url or
    // title, so both come back as null.
    EXPECT_EQ(page, Json::parse(R"({"started":true,"url":null,"title":null})"));
    result("authoring_browser_navigate", Json{{"url", "orders"}});
    // Host and port match the session, but https instead of http makes it another origin.
    const Json refused = result("authoring_browser_navigate", Json{{"url", "https://localhost:3000/"}}, true);
    EXPECT_EQ(refused, Json::parse(R"({"code":"authoring.screenshotUrlOutsideProject",)"
                                   R"("message":")" + message_from_code("authoring.screenshotUrlOutsideProject") + "\"}"));
    std::vector<std::string> urls;
    for (const auto& request : runner_requests("navigate")) urls.push_back(request["url"]);
    // Only two requests: the refused address never reached the runner. "orders" became /app/orders
    // because it was resolved against a base ending in a slash.
    EXPECT_EQ(urls, (std::vector<std::string>{"http://localhost:3000/app/", "http://localhost:3000/app/orders"}));
}

TEST_F(ScreenshotTools, ScreenshotLandsInTheChapterAssets) {
    open_session();
    // The caption is trimmed, the closing bracket gets a backslash, and \r and \n each turn into a
    // space, which is why two spaces stand before the last word in the expected markdown.
    const Json shot = result("authoring_browser_screenshot", Json{{"caption", "  订单 [列表]\r\n详情 "}});
    const std::string src = shot["src"];
    EXPECT_TRUE(std::regex_match(src, std::regex(R"(7\.assets/paste-[0-9a-f]{32}\.png)"))) << src;
    EXPECT_EQ(shot["markdown"], "![订单 [列表\\]  详情](" + src + ")");
    EXPECT_EQ(shot["fullPage"], true);
    // The src is relative to the chapters directory, so the returned link works from a chapter
    // file there.
    EXPECT_TRUE(fs::is_regular_file(docs_root / "chapters" / src));
    EXPECT_EQ(runner_requests("screenshot").at(0)["fullPage"], true);

    // Member names are case-sensitive: the misspelt "fullpage" is ignored and does not override
    // the false. Without a caption the markdown falls back to a fixed text.
    const Json partial = result("authoring_browser_screenshot", Json{{"fullPage", false}, {"fullpage", true}});
    EXPECT_EQ(partial["fullPage"], false);
    EXPECT_TRUE(partial["markdown"].get<std::string>().starts_with("![页面截图]("));
}

TEST_F(ScreenshotTools, ScreenshotThatIsNotBase64TextFails) {
    open_session();
    // An object, a number, and a string with characters outside the base64 alphabet.
    for (const char* answer : {R"({"data":"x"})", "42", R"("not base64!")"}) {
        // Must be set before the new runner process starts, because a child process gets its
        // environment at launch.
        EnvGuard shot("FAKE_RUNNER_SCREENSHOT", answer);
        screenshot_sessions(state).close("tok");  // a new runner reads the new answer
        open_session();
        const Json failed = result("authoring_browser_screenshot", Json::object(), true);
        EXPECT_EQ(failed["code"], "authoring.screenshotFailed") << answer;
    }
    // A failed screenshot leaves nothing behind, not even the asset directory.
    EXPECT_FALSE(fs::exists(docs_root / "chapters" / "7.assets"));
}

TEST_F(ScreenshotTools, MockRequiredSessionNeedsMocksThenAnOpenedPage) {
    open_session(true);
    const Json routes = Json::parse(R"([{"url":"**/api/orders*","body":{"items":[]}},{"url":"**/b","status":201}])");
    // Each use also checks the error flag, through result(). A refusal changes nothing, so the
    // steps below can call it between other calls.
    const auto refused = [&] {
        return result("authoring_browser_screenshot", Json::object(), true)["code"] == "authoring.mockRequired";
    };
    EXPECT_TRUE(refused());
    result("authoring_browser_set_mocks", Json{{"routes", routes}});
    EXPECT_TRUE(refused());  // mocks alone are not enough
    result("authoring_browser_open");
    result("authoring_browser_screenshot");
    result("authoring_browser_set_mocks", Json{{"routes", routes}});
    EXPECT_TRUE(refused());  // new mocks need a new page
    // Navigating counts as opening a page, just like the open tool.
    result("authoring_browser_navigate", Json{{"url", "/x"}});
    result("authoring_browser_screenshot");
    // An empty list is accepted here, but it does not count as having mocks even after a page is
    // opened.
    result("authoring_browser_set_mocks", Json{{"routes", Json::array()}});
    result("authoring_browser_open");
    EXPECT_TRUE(refused());  // no routes installed
    result("authoring_browser_set_mocks", Json{{"routes", routes}, {"url", ""}});  // installs, then opens
    result("authoring_browser_screenshot");
    result("authoring_browser_clear_mocks");
    EXPECT_TRUE(refused());

    // Capture with routes satisfies the rule by itself; with an empty list it
    // opens the page and then refuses.
    const Json captured = result("authoring_browser_capture", Json{{"routes", routes}, {"url", "/orders"}});
    EXPECT_EQ(captured["page"]["started"], true);
    EXPECT_TRUE(captured["screenshot"].contains("src"));
    // The log grows over the whole test, so the check below compares against this count. One more
    // navigation shows that the page was opened before the refusal.
    const std::size_t opened = runner_requests("navigate").size();
    EXPECT_EQ(result("authoring_browser_capture", Json{{"routes", Json::array()}}, true)["code"],
              "authoring.mockRequired");
    EXPECT_EQ(runner_requests("navigate").size(), opened + 1);

    // Routes reach the runner with all six members.
    const Json sent = runner_requests("setMocks").at(0)["routes"][1];
    EXPECT_EQ(sent, Json::parse(R"({"body":null,"contentType":null,"delayMs":null,"method":null,"status":201,"url":"**/b"})"));
}

TEST_F(ScreenshotTools, SessionLookupFailuresAreProtocolErrors) {
    open_session();
    // An empty std::any stands for a request that carries no screenshot access. The answer is
    // JSON-RPC internal error -32603 with plain text.
    const Json missing = post(tool_call(3, "authoring_browser_network"), std::any());
    EXPECT_EQ(missing["error"]["code"], -32603);
    EXPECT_EQ(missing["error"]["message"], "缺少配图会话上下文");

    screenshot_sessions(state).close("tok");
    const Json closed = call("authoring_browser_network");
    EXPECT_EQ(closed["error"]["code"], -32603);
    EXPECT_FALSE(closed["error"].contains("data"));
    // For a closed token the message is itself JSON text, so it has to be parsed a second time to
    // reach the code.
    const Json inner = parse_json_strict(closed["error"]["message"].get<std::string>());
    EXPECT_EQ(inner["code"], "authoring.screenshotTokenInvalid");
}

TEST_F(ScreenshotTools, ClosedSessionNeverStartsABrowser) {
    const auto session = open_session();
    result("authoring_browser_network");
    screenshot_sessions(state).close("tok");
    screenshot_sessions(state).close("tok");  // a second close does nothing
    // Calls the function directly with the kept pointer, because a tool call would already fail at
    // the token lookup. The session itself has to refuse to launch again.
    EXPECT_THROW(open_page(state, *session, std::nullopt), ApiError);
    EXPECT_EQ(runner_requests("launch").size(), 1u);
    EXPECT_EQ(runner_requests("close").size(), 1u);
}

TEST_F(ScreenshotTools, TwoFirstCallsStartOneBrowser) {
    const auto session = open_session();
    // Both calls need the browser and neither has started it yet, so they compete for the launch.
    // The thread is joined before the log is read, so that both calls have finished.
    std::thread other([&] { read_page_network(state, *session); });
    clear_page_mocks(state, *session);
    other.join();
    EXPECT_EQ(runner_requests("launch").size(), 1u);
}

TEST(ScreenshotGuard, AdmitsLoopbackPeersWithARegisteredToken) {
    AppState state;
    put_feature_state(state, std::make_shared<AuthoringScreenshotSessions>());
    const auto registry = find_feature_state<AuthoringScreenshotSessions>(state);
    // Turns the outcome into one string, "ok:" plus the token or the status plus the error code,
    // so that a single table can hold admitted and refused requests.
    const auto refusal = [&](const std::string& peer, std::vector<std::string> headers) -> std::string {
        HttpRequest request;
        request.remote_addr = peer;
        for (auto& header : headers) request.headers.emplace("Authorization", header);
        try {
            const auto access = authoring_screenshot_auth_middleware(state, request);
            return "ok:" + std::any_cast<AuthoringScreenshotAccess>(access).token;
        } catch (const ApiError& error) {
            return std::to_string(error.status()) + ":" + error.code();
        }
    };
    // The header is well formed but the token is not registered yet; the same request is admitted
    // after the next line.
    EXPECT_EQ(refusal("127.0.0.1:1", {"Bearer abc"}), "401:authoring.screenshotTokenInvalid");
    registry->register_session("abc", std::make_shared<AuthoringScreenshotSession>("http://a/", "/tmp", 1, false));
    const std::vector<std::tuple<std::string, std::vector<std::string>, std::string>> cases = {
        {"127.0.0.1:1", {"Bearer abc"}, "ok:abc"},
        {"127.0.0.2:1", {"bearer abc"}, "ok:abc"},
        {"[::1]:1", {"Bearer abc", "Bearer other"}, "ok:abc"},
        {"[::ffff:127.0.0.1]:1", {"Bearer abc"}, "400:authoring.screenshotLocalOnly"},
        {"192.168.1.5:1", {"Bearer abc"}, "400:authoring.screenshotLocalOnly"},
        {"10.0.0.1:1", {}, "400:authoring.screenshotLocalOnly"},
        {"", {"Bearer abc"}, "400:authoring.screenshotLocalOnly"},
        {"127.0.0.1:1", {}, "401:authoring.screenshotTokenMissing"},
        {"127.0.0.1:1", {""}, "401:authoring.screenshotTokenMissing"},
        {"127.0.0.1:1", {"BEARER abc"}, "401:authoring.screenshotTokenMissing"},
        {"127.0.0.1:1", {"Basic abc"}, "401:authoring.screenshotTokenMissing"},
        {"127.0.0.1:1", {"Bearer"}, "401:authoring.screenshotTokenMissing"},
        {"127.0.0.1:1", {"Bearer\tabc"}, "401:authoring.screenshotTokenMissing"},
        {"127.0.0.1:1", {"Bearer abc\xc3\xa9"}, "401:authoring.screenshotTokenMissing"},
        {"127.0.0.1:1", {"Bearer  abc"}, "401:authoring.screenshotTokenInvalid"},
        {"127.0.0.1:1", {"Bearer abd"}, "401:authoring.screenshotTokenInvalid"},
    };
    for (const auto& [peer, headers, expected] : cases) {
        EXPECT_EQ(refusal(peer, headers), expected) << peer << " " << (headers.empty() ? "" : headers[0]);
    }
}

}  // namespace
}  // namespace qorva::authoring
