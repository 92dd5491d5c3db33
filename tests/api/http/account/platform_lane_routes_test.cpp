// Every route that waits on the platform waits in the platform's lane: with
// a platform that accepts and never answers, four calls of one route at once
// send two to the platform, and the two others wait for the lane without a
// worker and are told busy when their wait runs out.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "fakes/fake_platform_client.hpp"
#include "support/server_process.hpp"
#include "support/test_support.hpp"

namespace qorva {
namespace {

using nlohmann::json;
using testing::HttpReply;

TEST(PlatformLaneRoutes, EachPlatformRouteSendsNoMoreThanTheLanesCallsAtOnce) {
    // Far apart, so that the lane's waiters are told busy long before the
    // calls on the platform end with its time-out.
    constexpr int kFirstByteMs = 8000;
    constexpr int kGateMs = 2000;
    const std::vector<std::string> routes = {"/api/v1/account/status", "/api/v1/publishing/capabilities"};
    for (const auto& route : routes) {
        SCOPED_TRACE(route);
        testing::TempDir dir;
        testing::FakePlatform platform;
        testing::ServerProcess server(dir.path(), 0,
                                      {{"QORVA_PLATFORM_URL", platform.base_url()},
                                       {"QORVA_TEST_PLATFORM_TIMEOUTS_MS",
                                        testing::platform_bounds_text(kFirstByteMs, kFirstByteMs)},
                                       {"QORVA_TEST_TIMEOUTS_MS", "gate=" + std::to_string(kGateMs)}});
        ASSERT_TRUE(server.wait_until_serving()) << server.stderr_text();
        // Signed in, so that the account's status is the platform's to confirm.
        const json user = {{"id", "u1"}, {"email", "person@example.com"}, {"status", "active"}, {"createdAt", "c"},
                           {"updatedAt", "u"}};
        platform.script({.path = "/auth/login", .body = {{"token", "tok-1"}, {"expiresAt", "2030"}, {"user", user}}});
        platform.script({.path = "/account/device", .repeat = true});
        const HttpReply login = testing::http_exchange(server.port(), "POST", "/api/v1/account/login",
                                                       R"({"email":"person@example.com","code":"1"})",
                                                       {"Content-Type: application/json"});
        ASSERT_EQ(login.status, 200) << login.body;

        platform.reset();
        platform.script({.delay_ms = 3'600'000, .repeat = true});
        std::vector<std::future<HttpReply>> calls;
        for (int i = 0; i < 4; ++i) {
            calls.push_back(std::async(std::launch::async, [&] {
                return testing::http_exchange(server.port(), "GET", route, {}, {}, std::chrono::seconds(60));
            }));
        }
        std::vector<std::string> answers;
        for (auto& call : calls) {
            ASSERT_EQ(call.wait_for(std::chrono::seconds(60)), std::future_status::ready);
            const HttpReply reply = call.get();
            const json body = json::parse(reply.body, nullptr, false);
            answers.push_back(std::to_string(reply.status) + " " + (body.is_object() ? body.value("code", "") : ""));
        }
        std::sort(answers.begin(), answers.end());
        EXPECT_EQ(answers, (std::vector<std::string>{"503 platform.busy", "503 platform.busy", "504 platform.unreachable",
                                                      "504 platform.unreachable"}));
        EXPECT_EQ(platform.requests().size(), 2u) << platform.requests().dump();
    }
}

}  // namespace
}  // namespace qorva
