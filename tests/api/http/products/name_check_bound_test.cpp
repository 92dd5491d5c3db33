// The creation dialog waits on the platform's name check: a platform that
// takes longer than the check's own bound (far below the platform's general
// wait for a first byte) ends the creation with the platform's error, and no
// product is stored.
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

TEST(ProductNameCheck, APlatformSlowerThanTheChecksBoundEndsTheCreationWithinIt) {
    testing::TempDir dir;
    testing::FakePlatform platform;
    testing::ServerProcess server(dir.path(), 0, {{"QORVA_PLATFORM_URL", platform.base_url()}});
    ASSERT_TRUE(server.wait_until_serving()) << server.stderr_text();
    // Answered after 13 s: past the check's 10 s, within the 15 s first byte of other platform calls.
    testing::PlatformStep step;
    step.path = "/api/v1/client/projects/name-availability";
    step.method = "GET";
    step.body = {{"available", true}};
    step.delay_ms = 13000;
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
                              {{"name", "slow_check"}, {"environment", "local"}, {"documentLanguage", "en"},
                               {"accessUrl", "https://a.example"}});
    const auto took = std::chrono::steady_clock::now() - started;
    EXPECT_NE(created.status, 201) << "the creation waited for the slow check: " << created.body;
    EXPECT_GE(created.status, 500) << created.body;
    EXPECT_LT(took, 12500ms) << "the creation waited "
                             << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms";
    EXPECT_GE(took, 9000ms) << "the check was given up before its bound";
    EXPECT_EQ(json::parse(call("GET", "/products").body).size(), 0u) << "a product was stored";
}

}  // namespace
}  // namespace qorva
