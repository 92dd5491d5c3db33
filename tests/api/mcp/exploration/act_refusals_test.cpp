// The agent's page action refused the same way whichever way it came in:
// the HTTP act route and the MCP act tool, over the same live bridge, give
// the same code and message for the same fault, in the same order when a
// call has several, and neither leaves a ledger row behind. The identifier
// edit's refusals are compared the same way.
#include <gtest/gtest.h>

#include <functional>
#include <mutex>

#include "api/http/explore_bridge.hpp"
#include "core/error.hpp"
#include "core/sha256.hpp"
#include "http/route_table.hpp"
#include "services/exploration/live/bridge_registry.hpp"
#include "tests/api/mcp/exploration/mcp_client.hpp"
#include "tests/services/exploration/exploration_test_support.hpp"

namespace qorva::exploration {
namespace {

struct Refusal {
    std::string code;
    std::string message;
    bool operator==(const Refusal&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Refusal& refusal) {
    return out << refusal.code << " (" << refusal.message << ")";
}

class ActRefusals : public testing::ExplorationFixture, public ::testing::Test {
public:
    ActRefusals() {
        product = add_product("sample");
        session = add_session(product, "running", "2026-01-01T00:00:00.000Z");
        register_bridge();
        register_explore_bridge_routes(routes);
        // A stored token keeps the MCP session usable once the bridge is gone.
        exec("INSERT INTO exploration_bridge_token (session_id, token_hash, created_at, updated_at) VALUES (?, ?, ?, ?)",
             {session, sha256_hex("tok-1"), std::string("t"), std::string("t")});
        mcp.token = "tok-1";
        EXPECT_EQ(mcp.initialize().status, 200);
    }

    void register_bridge() {
        bridge = std::make_shared<SessionBridge>();
        bridge->session_id = session;
        bridge->token_digest = bridge_token_digest("tok-1");
        bridge->start_address = "https://app.test/start";
        service().bridges().register_bridge(bridge);
    }

    Refusal by_http(const Json& arguments, const std::string& route = "act") {
        HttpRequest request;
        request.method = "POST";
        request.path = request.target = "/explore/bridge/" + std::to_string(session) + "/" + route;
        request.remote_addr = "127.0.0.1:40000";
        request.body = to_json_text(arguments);
        request.headers.emplace("Content-Type", "application/json");
        request.headers.emplace("x-qorva-explore-token", "tok-1");
        const auto match = routes.match("POST", request.path);
        request.path_params = match.params;
        try {
            const auto response = (*match.handler)(state, request);
            return {"answered " + std::to_string(response.status), response.body};
        } catch (const ApiError& error) {
            const Json body = parse_json_strict(error.body());
            return {body["code"], body["message"]};
        }
    }

    Refusal by_tool(const Json& arguments, const std::string& tool = "qorva_act") {
        const Json answer = mcp.call(tool, arguments);
        if (!answer.contains("result")) return {"protocol error", answer.dump()};
        const Json& result = answer["result"];
        const std::string text = result["content"][0]["text"];
        if (!result["isError"].get<bool>()) return {"answered", text};
        const Json body = parse_json_strict(text);
        return {body["code"], body["message"]};
    }

    std::int64_t product = 0;
    std::int64_t session = 0;
    std::shared_ptr<SessionBridge> bridge;
    RouteTable routes;
    testing::ExplorationMcpClient mcp{state};
};

Json act(std::string request_id, std::string action, std::string description, std::optional<std::string> value = {}) {
    Json a{{"requestId", std::move(request_id)}, {"irScenarioId", "s1"}, {"irStepIndex", 0},
           {"action", std::move(action)}, {"description", std::move(description)}};
    if (value) a["value"] = *value;
    return a;
}

TEST_F(ActRefusals, BothWaysInRefuseTheSameCallWithTheSameAnswer) {
    struct Case {
        const char* name;
        std::function<void(ActRefusals&)> arrange;  // undone by the next case's fresh bridge
        Json arguments;
        std::string code;
    };
    const auto none = [](ActRefusals&) {};
    const auto restart = [](ActRefusals& t) { t.bridge->health.restart_required = true; };
    const auto paused = [](ActRefusals& t) { t.bridge->paused = true; };
    const Json click = act("r1", "click", "Press save");
    const std::vector<Case> cases = {
        {"script step", none, act("r1", "function", "Call it"), "exploration.actionUnsupported"},
        {"empty intent", none, act("r1", "click", ""), "exploration.intentInvalid"},
        {"code as the intent", none, act("r1", "click", "page.click()"), "exploration.intentInvalid"},
        {"blank request id", none, act("  ", "click", "Press save"), "exploration.requestIdRequired"},
        {"script address", none, act("r1", "navigate", "Open it", "  JaVaScript:alert(1)"),
         "exploration.navigationUnsupportedScheme"},
        {"other origin", none, act("r1", "navigate", "Open it", "https://other.test/"),
         "exploration.navigationOutsideTarget"},
        {"restart required", restart, click, "exploration.headlessRestartRequired"},
        {"paused", paused, click, "exploration.paused"},
        // With several faults the first check in the one order answers.
        {"script step before a blank request id", none, act(" ", "function", "Call it"), "exploration.actionUnsupported"},
        {"request id before the bridge's state", restart, act(" ", "click", "Press save"),
         "exploration.requestIdRequired"},
        {"restart before the pause", [](ActRefusals& t) { t.bridge->health.restart_required = true; t.bridge->paused = true; },
         click, "exploration.headlessRestartRequired"},
        {"pause before the navigation target", paused, act("r1", "navigate", "Leave", "javascript:x"),
         "exploration.paused"},
        {"no bridge", [](ActRefusals& t) { t.service().bridges().remove_bridge(t.session); }, click,
         "exploration.bridgeMissing"},
    };
    for (const auto& c : cases) {
        register_bridge();
        c.arrange(*this);
        const Refusal http = by_http(c.arguments);
        const Refusal tool = by_tool(c.arguments);
        EXPECT_EQ(http.code, c.code) << c.name << ": " << http;
        EXPECT_EQ(tool, http) << c.name;
    }

    // Another action holds the permit.
    register_bridge();
    {
        std::lock_guard busy(bridge->action_permit);
        const Refusal http = by_http(click);
        EXPECT_EQ(http.code, "exploration.actionBusy") << http;
        EXPECT_EQ(by_tool(click), http);
    }
    EXPECT_EQ(count("SELECT COUNT(*) FROM exploration_action"), 0);
    EXPECT_EQ(count("SELECT COUNT(*) FROM exploration_step"), 0);
}

// The identifier edit is one service function for both ways in as well.
TEST_F(ActRefusals, IdentifierEditsAreRefusedTheSameWayByBoth) {
    const Json edit{{"path", "src/App.tsx"}, {"before", "<button>"}, {"after", "<button data-testid=\"go\">"}};
    struct Case {
        const char* name;
        std::function<void(ActRefusals&)> arrange;
        std::string code;
    };
    const std::vector<Case> cases = {
        {"no project folder", [](ActRefusals&) {}, "exploration.identifierEditUnavailable"},
        {"edits not allowed",
         [](ActRefusals& t) { t.bridge->identifier_edits = IdentifierEditContext{t.temp.path() / "project", false}; },
         "exploration.identifierEditDisabled"},
        {"no bridge", [](ActRefusals& t) { t.service().bridges().remove_bridge(t.session); }, "exploration.bridgeMissing"},
    };
    for (const auto& c : cases) {
        register_bridge();
        c.arrange(*this);
        const Refusal http = by_http(edit, "edit-identifier");
        EXPECT_EQ(http.code, c.code) << c.name << ": " << http;
        EXPECT_EQ(by_tool(edit, "qorva_edit_identifier"), http) << c.name;
    }
}

}  // namespace
}  // namespace qorva::exploration
