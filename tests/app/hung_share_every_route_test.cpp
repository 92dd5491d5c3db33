// Every route of the route table, read from the table itself so a new route
// cannot be forgotten, called ten times at once with a product whose
// folders lie on a share that answers nothing (in its path, its query and
// its body, wherever a route takes one): health, the product list and
// another, local product's outline answer within their bound throughout, and
// every request ends with a code: its own answer, its lane's 503/504 with a
// Retry-After, never a 500 and never silence. The peers the routes reach
// (the model provider, the platform, the download server) are fakes on this
// machine, and nothing tries another host.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/routes.hpp"
#include "db/migration/migration.hpp"
#include "db/pool.hpp"
#include "http/route_table.hpp"
#include "support/product_rows.hpp"
#include "tests/fakes/fake_llm_provider_client.hpp"
#include "tests/fakes/fake_platform_client.hpp"
#include "tests/fakes/fake_tools_cdn_client.hpp"
#include "support/server_process.hpp"
#include "support/slow_folder.hpp"
#include "support/test_support.hpp"

namespace qorva {
namespace hung_share_every_route {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using qorva::testing::HttpReply;
using qorva::testing::http_exchange;
using SlowStep = qorva::testing::SlowFolder::Step;

constexpr auto kLaneWait = 1500ms;
constexpr int kCalls = 10;

// Routes left out of the walk: they end or rewrite what the walk stands on
// (the product itself, the server's own settings, among them where it
// downloads from). Everything that reaches outside is pointed at the fakes
// on this machine instead.
bool left_out(const RouteInfo& route) {
    static const std::set<std::pair<std::string, std::string>> routes = {
        {"DELETE", "/products/{id}"},  // the product the walk uses
        {"PATCH", "/settings/app"},    // the server's own settings
    };
    return route.method == "*" || routes.count({route.method, route.pattern}) > 0;
}

// Without a platform service token configured, the administrator's routes
// fail at once as an internal error, sending nothing: a fast 500 of their
// own, not a wait. Any other 500, and any late one, is a fault.
bool answers_500_by_design(const std::string& route, const HttpReply& reply) {
    if (route.find(" /admin/") == std::string::npos) return false;
    const auto body = nlohmann::json::parse(reply.body, nullptr, false);
    return body.is_object() && body.value("code", "") == "internal.error";
}

// The route's path with every parameter filled: the share's product for a
// product, "1" for everything else.
std::string target_of(const std::string& pattern, std::int64_t product) {
    std::string out;
    for (std::size_t at = 0; at < pattern.size();) {
        const auto open = pattern.find('{', at);
        if (open == std::string::npos) {
            out += pattern.substr(at);
            break;
        }
        out += pattern.substr(at, open - at);
        const auto close = pattern.find('}', open);
        const std::string name = pattern.substr(open + 1, close - open - 1);
        out += name == "id" ? std::to_string(product) : (name.starts_with("*") ? "README.md" : "1");
        at = close + 1;
    }
    return "/api/v1" + out + "?productId=" + std::to_string(product) + "&nodeId=1&documentId=1";
}

TEST(HungShareEveryRoute, EveryRouteWithAProductOnAHungShareEndsWithACodeAndHoldsNothingElse) {
    qorva::testing::TempDir dir;
    // Every peer the routes reach is a fake on this machine; whatever tries
    // another host goes through the provider as a proxy, which shows it.
    qorva::testing::FakeLlmProvider provider;
    qorva::testing::FakePlatform platform;
    fs::create_directories(dir / "cdn");
    qorva::testing::FakeToolsCdn cdn(dir / "cdn");
    fs::create_directories(dir / "slow");
    qorva::testing::SlowFolder slow(dir / "slow");
    if (!slow.available()) GTEST_SKIP() << "no FUSE here: " << slow.why();
    slow.write("far/docs/README.md", "# Far\n");
    slow.write("far/docs/_sidebar.md", "* [Intro](chapters/1.md)\n");
    slow.write("far/src/main.c", "int main(void) { return 0; }\n");
    qorva::testing::write_text_file(dir / "near/docs/README.md", "# Near\n");
    std::int64_t far = 0;
    std::int64_t near = 0;
    {
        fs::create_directories(dir / "data");
        auto pool = db::connect_database(dir / "data/qorva.sqlite");
        db::apply_pending_migrations(*pool);
        far = qorva::testing::insert_web_product_on(*pool, "Far", dir / "slow/far");
        near = qorva::testing::insert_web_product_on(*pool, "Near", dir / "near");
        // The seeded default model asks the fake provider, not its vendor.
        auto connection = pool->acquire();
        connection->execute("UPDATE model_config SET base_url = ?", {db::DbValue{provider.base_url("/v1")}});
    }
    qorva::testing::ServerProcess server(
        dir.path(), 0,
        std::map<std::string, std::string>{{"QORVA_TEST_TIMEOUTS_MS", "gate=" + qorva::testing::ms_text(kLaneWait)},
                                           {"QORVA_TEST_FOLDER_ANSWER_MS", "1500"},
                                           {"QORVA_TEST_MODEL_QUIET_MS", "1000"},
                                           {"QORVA_PLATFORM_URL", platform.base_url()},
                                           {"QORVA_CDN_BASE_URL", cdn.url()},
                                           {"QORVA_TOOLS_MANIFEST_URL", cdn.url("/tools/manifest.json")},
                                           {"http_proxy", provider.base_url()},
                                           {"https_proxy", provider.base_url()},
                                           {"all_proxy", provider.base_url()},
                                           {"no_proxy", "127.0.0.1,localhost,::1"}});
    ASSERT_TRUE(server.wait_until_serving()) << server.stderr_text();
    const auto port = server.port();
    slow.hold(SlowStep::open);
    slow.hold(SlowStep::look);

    const std::string others[] = {"/api/v1/health", "/api/v1/products",
                                  "/api/v1/generation/products/" + std::to_string(near) + "/outline"};
    const std::string body = R"({"productId":)" + std::to_string(far) + R"(,"nodeId":1,"documentId":1})";
    struct Asked {
        std::string route;
        std::future<HttpReply> reply;
    };
    std::vector<Asked> held;
    const RouteTable table = api_router();
    std::vector<RouteInfo> walked;
    for (const auto& route : table.routes()) {
        if (!left_out(route)) walked.push_back(route);
    }

    // A few routes at a time, each called ten times at once.
    constexpr std::size_t kRoutesAtOnce = 6;
    for (std::size_t first = 0; first < walked.size(); first += kRoutesAtOnce) {
        std::vector<Asked> asked;
        std::string group;
        for (std::size_t at = first; at < std::min(walked.size(), first + kRoutesAtOnce); ++at) {
            const auto& route = walked[at];
            group += route.method + " " + route.pattern + "; ";
            const std::string target = target_of(route.pattern, far);
            const bool with_body = route.method != "GET" && route.method != "DELETE";
            for (int i = 0; i < kCalls; ++i) {
                asked.push_back({route.method + " " + route.pattern,
                                 std::async(std::launch::async, [&, target, with_body, method = route.method] {
                                     return http_exchange(
                                         port, method, target, with_body ? body : std::string(),
                                         with_body ? std::vector<std::string>{"Content-Type: application/json"}
                                                   : std::vector<std::string>{},
                                         120s);
                                 })});
            }
        }
        for (const auto& other : others) {
            const auto from = std::chrono::steady_clock::now();
            const auto reply = http_exchange(port, "GET", other, {}, {}, 30s);
            EXPECT_EQ(reply.status, 200) << other << ": " << reply.body;
            // A route outside its lane keeps its ten workers in the share
            // until the pool's net adds threads, half a second each, which
            // took the others 2.5-4 s whenever one was found; sixty laned
            // requests at once on two loaded cores take them up to 2 s.
            EXPECT_LT(std::chrono::steady_clock::now() - from, 3s)
                << other << " waited behind " << group;
        }
        const auto until = std::chrono::steady_clock::now() + kLaneWait + 5s;
        for (auto& one : asked) {
            SCOPED_TRACE(one.route);
            if (one.reply.wait_until(until) != std::future_status::ready) {
                held.push_back(std::move(one));
                continue;
            }
            const HttpReply got = one.reply.get();
            EXPECT_NE(got.status, 0) << "no answer";
            if (got.status == 500) {
                EXPECT_TRUE(answers_500_by_design(one.route, got)) << got.raw;
            }
            if (got.status == 503 || got.status == 504) {
                EXPECT_FALSE(got.header("retry-after").empty()) << got.raw;
            }
        }
    }
    if (HasFailure()) {
        // The server names the routes that held every worker.
        const std::string log = server.stderr_text();
        for (std::size_t at = log.find("every worker was held"); at != std::string::npos;
             at = log.find("every worker was held", at + 1)) {
            ADD_FAILURE() << log.substr(at, std::min<std::size_t>(log.find('\n', at) - at, 2000));
        }
    }
    // Only a lane's few wait for the share at any time.
    EXPECT_LE(held.size(), 40u) << "requests outside every lane went into the share";
    // The share answers again: every request held gets its answer.
    slow.release();
    for (auto& asked : held) {
        SCOPED_TRACE(asked.route);
        ASSERT_EQ(asked.reply.wait_for(90s), std::future_status::ready) << "a request into the share never answered";
        const HttpReply got = asked.reply.get();
        EXPECT_NE(got.status, 0) << "no answer";
        EXPECT_NE(got.status, 500) << got.raw;
    }
    // Nothing tried to leave this machine: a proxied request names its host.
    for (const auto& request : provider.requests()) {
        EXPECT_EQ(request["target"].get<std::string>().rfind('/', 0), 0u) << request.dump();
    }
}

}  // namespace
}  // namespace hung_share_every_route
}  // namespace qorva
