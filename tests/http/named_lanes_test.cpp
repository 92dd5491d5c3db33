// The lanes of the routes whose path names no product although they reach
// a product's folders (the product is named in the body or the query, or
// by a record the server holds), and of the routes that ask the model
// inside their request: walked over the whole route table, so taking a
// lane off such a route, or adding a route that asks the model without
// one, fails here.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>

#include "app/routes.hpp"
#include "core/app_state.hpp"
#include "http/route_table.hpp"
#include "services/authoring/proposals.hpp"
#include "services/cloud/client/platform_client.hpp"
#include "services/cloud/identity/device_identity.hpp"
#include "services/llm/outbound_http.hpp"
#include "services/products/folders/folder_devices.hpp"
#include "services/source_sessions/session_store.hpp"

namespace qorva {
namespace {

using Route = std::pair<std::string, std::string>;

// Where the route's product is named, as a request fills it for product 7.
struct NamedProduct {
    const char* folder_busy_code;
    PathParams params;
    std::string query;
    std::string body;
};

AppState state_with_product_records() {
    AppState state;
    auto sessions = std::make_shared<source_sessions::ContextSessionStore>();
    sessions->insert(source_sessions::ContextSession{
        .id = "s1",
        .product_id = 7,
        .spec_source = source_sessions::SpecSource(source_sessions::SpecSourceKind::SpecKit,
                                                   source_sessions::LocalSpecReader{"/nowhere"})});
    put_feature_state(state, sessions);
    authoring::AuthoringProposal proposal;
    proposal.id = "p1";
    proposal.product_id = 7;
    proposal.expires_at = "2999-01-01T00:00:00.000Z";
    authoring::proposal_store(state).store(proposal);
    return state;
}

const std::map<Route, NamedProduct>& named_folder_routes() {
    static const std::map<Route, NamedProduct> routes = {
        {{"POST", "/generation/drafts/{draft_id}/apply"},
         {"docs.folderBusy", {{"draft_id", "d"}}, "", R"({"productId":7,"markdown":"# A"})"}},
        {{"POST", "/generation/proposals/{proposal_id}/apply"}, {"docs.folderBusy", {{"proposal_id", "p1"}}, "", "{}"}},
        {{"POST", "/explore/session"}, {"docs.folderBusy", {}, "", R"({"productId":7,"nodeId":3})"}},
        {{"PUT", "/explore/config"}, {"docs.folderBusy", {}, "", R"({"productId":7,"config":{}})"}},
        {{"GET", "/explore/config"}, {"docs.folderBusy", {}, "productId=7&nodeId=3", ""}},
        {{"GET", "/explore/configs"}, {"docs.folderBusy", {}, "productId=7", ""}},
        {{"GET", "/explore/gaps"}, {"docs.folderBusy", {}, "nodeId=3&productId=7", ""}},
        {{"DELETE", "/explore/gaps"}, {"docs.folderBusy", {}, "productId=7&nodeId=3", ""}},
        {{"GET", "/explore/gaps/overview"}, {"docs.folderBusy", {}, "productId=7", ""}},
        {{"DELETE", "/explore/gaps/overview"}, {"docs.folderBusy", {}, "productId=7&nodeId=3", ""}},
        {{"POST", "/context/sessions/{session_id}/tools/{tool}"},
         {"project.folderBusy", {{"session_id", "s1"}, {"tool", "read_range"}}, "", "{}"}},
    };
    return routes;
}

// What a route's lane is for a request, asked as the server asks it: by
// the body once it is read when the lane reads one.
std::optional<std::string> named_lane_of(const WorkGate& gate, const AppState& state, const NamedProduct& named) {
    if (gate.body_key) return gate.body_key(state, named.params, named.query, named.body);
    return gate.key(state, named.params, named.query);
}

TEST(NamedLanes, ARouteWhoseProductIsNamedElsewhereThanItsPathWaitsInThatProductsFolderLane) {
    const RouteTable api = api_router();
    const AppState state = state_with_product_records();
    std::set<Route> seen;
    for (const auto& route : api.routes()) {
        const auto found = named_folder_routes().find({route.method, route.pattern});
        if (found == named_folder_routes().end()) continue;
        seen.insert(found->first);
        SCOPED_TRACE(route.method + " " + route.pattern);
        const NamedProduct& named = found->second;
        ASSERT_NE(route.gate, nullptr) << "a route that reaches a product's folder without its lane";
        EXPECT_EQ(route.gate->busy_code, named.folder_busy_code);
        EXPECT_EQ(named_lane_of(*route.gate, state, named), "product:7");
        // A request whose product cannot be told still waits in a lane of its
        // kind, never in none: its handler answers its fault there.
        const std::string unplaced = std::string(named.folder_busy_code) == "docs.folderBusy"
                                         ? "product:unplaced-docs"
                                         : "product:unplaced-project";
        NamedProduct nameless{named.folder_busy_code, {}, "", ""};
        for (auto [name, value] : named.params) nameless.params[name] = "unknown";
        EXPECT_EQ(named_lane_of(*route.gate, state, nameless), unplaced);
    }
    for (const auto& [route, named] : named_folder_routes()) {
        EXPECT_TRUE(seen.contains(route)) << route.first << " " << route.second << " is gone";
    }
}

// The product named by the body in either form a record takes, and the
// bodies and queries that name none.
TEST(NamedLanes, TheProductOfABodyOrAQueryIsReadStrictly) {
    const RouteTable api = api_router();
    const AppState state;
    const WorkGate* by_body = nullptr;
    const WorkGate* by_query = nullptr;
    for (const auto& route : api.routes()) {
        if (route.method == "POST" && route.pattern == "/generation/drafts/{draft_id}/apply") by_body = route.gate;
        if (route.method == "GET" && route.pattern == "/explore/configs") by_query = route.gate;
    }
    ASSERT_NE(by_body, nullptr);
    ASSERT_NE(by_query, nullptr);
    struct Case {
        const char* text;
        const char* lane;
    };
    const Case bodies[] = {
        {R"({"productId":7})", "product:7"},
        {R"([7,"# A"])", "product:7"},
        {R"({"markdown":"x"})", "product:unplaced-docs"},
        {R"({"productId":"7"})", "product:unplaced-docs"},
        {R"({"productId":7,"productId":8})", "product:unplaced-docs"},
        {R"({"productId":7)", "product:unplaced-docs"},
        {"", "product:unplaced-docs"},
    };
    for (const auto& c : bodies) {
        EXPECT_EQ(by_body->body_key(state, {}, "", c.text), c.lane) << c.text;
    }
    const Case queries[] = {
        {"productId=7", "product:7"},
        {"nodeId=1&productId=%2B7", "product:7"},
        {"productId=x7", "product:unplaced-docs"},
        {"productId=+7", "product:unplaced-docs"},  // a space, as the handler reads it
        {"productId=7&productId=8", "product:unplaced-docs"},
        {"productIds=7", "product:unplaced-docs"},
        {"", "product:unplaced-docs"},
    };
    for (const auto& c : queries) EXPECT_EQ(by_query->key(state, {}, c.text), c.lane) << c.text;
}

// A product's creation asks the platform whether its name is free while
// the platform is configured: it waits in the platform's lane then, and
// answers that lane's busy code; without a platform it is a write like any.
TEST(NamedLanes, AProductsCreationWaitsInThePlatformsLaneWhileThePlatformIsConfigured) {
    const RouteTable api = api_router();
    const WorkGate* creation = nullptr;
    for (const auto& route : api.routes()) {
        if (route.method == "POST" && route.pattern == "/products") creation = route.gate;
    }
    ASSERT_NE(creation, nullptr);
    AppState offline;
    EXPECT_EQ(creation->key(offline, {}, ""), std::nullopt);
    AppState online;
    online.platform = std::make_shared<PlatformClient>(std::string("http://127.0.0.1:9"), std::nullopt, nullptr,
                                                       std::make_unique<OutboundHttpClient>());
    const auto lane = creation->key(online, {}, "");
    ASSERT_EQ(lane, "platform");
    ASSERT_TRUE(creation->busy_code_of);
    EXPECT_EQ(creation->busy_code_of(*lane), "platform.busy");
    EXPECT_EQ(creation->busy_code_of("database"), "database.busy");
    ASSERT_TRUE(creation->wait.has_value());
    EXPECT_GE(*creation->wait, std::chrono::seconds(25)) << "shorter than the platform's own bounds";
}

// The routes that ask the model provider inside their handler. A product's
// wait in the model's lane beside its docs folder's file system, the others
// in the server's one model lane; none in a folder's lane, which a model's
// answer would hold for as long.
const std::map<Route, std::string> kRoutesAskingTheModel = {
    {{"POST", "/generation/products/{id}/chapters/{node_id}/chat"}, "model|product:7"},
    {{"POST", "/generation/products/{id}/documents/{document_id}/chat"}, "model|product:7"},
    {{"POST", "/products/{id}/website/assistant"}, "model|product:7"},
    {{"POST", "/generation/products/{id}/outline/generate-from-project"}, "model|product:7"},
    {{"POST", "/generation/ai-plan"}, "model"},
    {{"POST", "/settings/model/test"}, "model"},
};

TEST(NamedLanes, EveryRouteThatAsksTheModelWaitsInTheModelsLane) {
    const RouteTable api = api_router();
    const AppState state;
    std::set<Route> seen;
    for (const auto& route : api.routes()) {
        const bool model_lane = route.gate != nullptr && route.gate->busy_code == "model.busy";
        const auto found = kRoutesAskingTheModel.find({route.method, route.pattern});
        if (found == kRoutesAskingTheModel.end()) {
            EXPECT_FALSE(model_lane) << route.method << " " << route.pattern << " waits for the model unlisted";
            continue;
        }
        seen.insert(found->first);
        SCOPED_TRACE(route.method + " " + route.pattern);
        ASSERT_TRUE(model_lane) << "a route that asks the model outside the model's lane";
        const PathParams params{{"id", "7"}, {"node_id", "3"}, {"document_id", "1"}};
        EXPECT_EQ(route.gate->key(state, params, ""), found->second);
        EXPECT_GT(route.gate->retry_after_seconds, 0);
    }
    for (const auto& [route, lane] : kRoutesAskingTheModel) {
        EXPECT_TRUE(seen.contains(route)) << route.first << " " << route.second << " is gone";
    }
}

// The model's lane of a product as its folders lie: the provider's while
// what the call enters is on a local disk, a lane beside the share when it
// is not. An agent's run enters the project folder too, so a project
// folder on a share takes it out of the provider's lane, while a chat,
// which enters the docs folder only, stays in it.
TEST(NamedLanes, AModelCallWaitsBesideTheShareOfEveryFolderItEnters) {
    AppState state;
    auto devices = std::make_shared<FolderDevices>([] {
        return MountTable::parse(
            "22 1 8:1 / / rw,relatime shared:1 - ext4 /dev/sda1 rw\n"
            "30 22 0:41 / /mnt/share rw shared:2 - fuse.share far rw\n");
    });
    devices->remember(7, "/mnt/share/app", "/home/me/docs");  // the project on the share
    devices->remember(8, "/home/me/app", "/mnt/share/docs");  // the docs on the share
    devices->remember(9, "/home/me/app", "/home/me/docs");    // both local
    put_feature_state(state, devices);
    const RouteTable api = api_router();
    const auto gate_of = [&](const std::string& method, const std::string& pattern) -> const WorkGate* {
        for (const auto& route : api.routes()) {
            if (route.method == method && route.pattern == pattern) return route.gate;
        }
        return nullptr;
    };
    const auto* agent = gate_of("POST", "/generation/products/{id}/outline/generate-from-project");
    const auto* chat = gate_of("POST", "/generation/products/{id}/chapters/{node_id}/chat");
    ASSERT_NE(agent, nullptr);
    ASSERT_NE(chat, nullptr);
    struct Case {
        const WorkGate* gate;
        const char* product;
        const char* lane;
    };
    const Case cases[] = {
        {agent, "7", "model|fs:8:1|fs:0:41"},
        {chat, "7", "model"},
        {agent, "8", "model|fs:0:41|fs:8:1"},
        {chat, "8", "model|fs:0:41"},
        {agent, "9", "model"},
        {chat, "9", "model"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.gate == agent ? "agent " : "chat ") + c.product);
        const PathParams params{{"id", c.product}, {"node_id", "3"}};
        EXPECT_EQ(c.gate->key(state, params, ""), c.lane);
    }
}

}  // namespace
}  // namespace qorva
