// The creation dialog waits on the platform's name check for the platform's
// whole bound, like every other platform call: a platform that answers late
// (past the first-byte wait of other calls) is answered and the product made;
// one that has not answered by the whole bound ends the creation with the
// platform's error, and no product is stored.
#include <gtest/gtest.h>

#include <chrono>

#include "fakes/fake_platform_client.hpp"
#include "services/llm/outbound_http.hpp"
#include "support/server_process.hpp"
#include "support/test_support.hpp"

namespace qorva {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

TEST(ProductNameCheck, TheCheckWaitsThePlatformsWholeBound) {
    struct Case {
        const char* name;
        int answer_after_ms;
        bool created;
    };
    // The whole bound shortened to 8 s; the first-byte wait of other calls is 3 s.
    constexpr auto kWhole = 8000ms;
    for (const Case c : {Case{"slow_but_answers", 5000, true}, Case{"never_answers", 20000, false}}) {
        SCOPED_TRACE(c.name);
        testing::TempDir dir;
        testing::FakePlatform platform;
        testing::ServerProcess server(dir.path(), 0,
                                      {{"QORVA_PLATFORM_URL", platform.base_url()},
                                       {"QORVA_TEST_PLATFORM_TIMEOUTS_MS",
                                        "first_byte=3000,whole=" + std::to_string(kWhole.count())}});
        ASSERT_TRUE(server.wait_until_serving()) << server.stderr_text();
        testing::PlatformStep step;
        step.path = "/api/v1/client/projects/name-availability";
        step.method = "GET";
        step.body = {{"available", true}};
        step.delay_ms = c.answer_after_ms;
        platform.script(step);

        OutboundHttpClient client;
        const auto call = [&](const std::string& method, const std::string& path, const json& body = nullptr) {
            OutboundRequest request;
            request.method = method;
            request.url = server.base_url() + path;
            request.headers.emplace_back("X-Qorva-Proof", server.interface_proof());
            if (!body.is_null()) {
                request.body = body.dump();
                request.headers.emplace_back("Content-Type", "application/json");
            }
            return client.send(request);
        };
        const auto started = std::chrono::steady_clock::now();
        const auto created = call("POST", "/products",
                                  {{"name", c.name}, {"environment", "local"}, {"documentLanguage", "en"},
                                   {"accessUrl", "https://a.example"}});
        const auto took = std::chrono::steady_clock::now() - started;
        const auto stored = json::parse(call("GET", "/products").body).size();
        if (c.created) {
            EXPECT_EQ(created.status, 201) << "a late answer is an answer: " << created.body;
            EXPECT_EQ(stored, 1u);
        } else {
            EXPECT_GE(created.status, 500) << created.body;
            EXPECT_GE(took, kWhole - 500ms) << "given up before the whole bound";
            EXPECT_EQ(stored, 0u) << "a product was stored";
        }
    }
}

}  // namespace
}  // namespace qorva
