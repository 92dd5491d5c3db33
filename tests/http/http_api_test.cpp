/*
 * Calls the client log intake and the system endpoints as plain functions, with no server between,
 * and checks what they answer. A batch that cannot be read ends in a RequestRejection, while one
 * that reads well but holds too many entries ends in an ApiError, so the two are caught apart.
 * Each test that needs an AppState builds its own, so no state passes between tests.
 */
#include <gtest/gtest.h>

#include "api/http/client_logs.hpp"
#include "app/routes.hpp"
#include "api/http/system.hpp"
#include "config/config.hpp"
#include "core/app_state.hpp"
#include "core/error.hpp"
#include "core/json.hpp"

namespace qorva {
namespace {

TEST(ClientLogLevel, NormalisesToFiveLevels) {
    struct Case {
        const char* given;
        const char* level;
    };
    // Blanks around the word are cut, the wide space U+3000 among them, and case is ignored.
    // "warning" becomes "warn"; a word outside the five levels, such as "fatal", or an empty one
    // falls back to "info".
    const Case cases[] = {
        {" WARNING ", "warn"}, {"Warn", "warn"},   {"warn", "warn"},  {"fatal", "info"}, {"", "info"},
        {"ERROR", "error"},    {"\u3000debug\n", "debug"}, {"TRACE", "trace"}, {"information", "info"},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_client_log_level(c.given), c.level) << c.given;
}

TEST(TruncateWithEllipsis, CountsCharactersNotBytes) {
    const std::string ascii(8193, 'a');
    // The ellipsis comes on top of the limit: 8193 letters become 8192 and one more character of
    // three bytes. Exactly 8192 letters stay as they are.
    EXPECT_EQ(truncate_with_ellipsis(ascii, 8192), std::string(8192, 'a') + "\xE2\x80\xA6");
    EXPECT_EQ(truncate_with_ellipsis(ascii.substr(1), 8192), ascii.substr(1));
    std::string chinese;
    for (int i = 0; i < 5; ++i) chinese += "\xE4\xB8\xAD";  // 中
    // Five characters take 15 bytes. A limit of 3 keeps nine bytes, where counting bytes would
    // leave one character.
    EXPECT_EQ(truncate_with_ellipsis(chinese, 3), "\xE4\xB8\xAD\xE4\xB8\xAD\xE4\xB8\xAD\xE2\x80\xA6");
    EXPECT_EQ(truncate_with_ellipsis(chinese, 5), chinese);
    EXPECT_EQ(truncate_with_ellipsis("", 0), "");
}

HttpRequest json_post(std::string body, std::string content_type = "application/json") {
    HttpRequest request;
    request.method = "POST";
    request.body = std::move(body);
    // An empty type leaves the header out altogether instead of adding an empty value.
    if (!content_type.empty()) request.headers.emplace("content-type", content_type);
    return request;
}

TEST(ClientLogIntake, UnreadableBatchesAreRefusedBeforeWriting) {
    AppState state;
    struct Case {
        std::string body;
        std::string content_type;
        std::uint16_t status;
    };
    std::string too_many = R"({"entries":[)";
    for (int i = 0; i < 101; ++i) too_many += std::string(i ? "," : "") + R"({"message":"m"})";
    too_many += "]}";
    // The first body is well formed, so only its type can earn the 415. Broken JSON gives 400;
    // JSON that parses but has the wrong shape gives 422, a repeated "entries" key included.
    const Case cases[] = {
        {R"({"entries":[]})", "text/plain", 415},
        {R"({"entries":[)", "application/json", 400},
        {R"({"entries":[{"level":null}]})", "application/json", 422},
        {R"({"entries":[{"level":3}]})", "application/json", 422},
        {R"({"entries":{}})", "application/json", 422},
        {R"({"entries":[],"entries":[]})", "application/json", 422},
        {R"([])", "application/json", 422},
    };
    for (const auto& c : cases) {
        auto request = json_post(c.body, c.content_type);
        try {
            post_client_logs(state, request);
            // Reached only if nothing was thrown. ADD_FAILURE records the case and lets the
            // remaining ones run.
            ADD_FAILURE() << c.body;
        } catch (const RequestRejection& rejection) {
            EXPECT_EQ(rejection.status(), c.status) << c.body;
        }
    }
    auto request = json_post(too_many);
    try {
        post_client_logs(state, request);
        ADD_FAILURE() << "101 entries accepted";
    } catch (const ApiError& error) {
        EXPECT_EQ(error.status(), 400);
        EXPECT_EQ(error.code(), "clientLogs.tooManyEntries");
    }
    // Empty batches and ignored members are fine.
    for (const char* body : {"{}", R"({"entries":[],"other":1})"}) {
        auto ok = json_post(body);
        EXPECT_EQ(post_client_logs(state, ok).status, 204) << body;
    }
}

TEST(SystemEndpoints, HealthEnvironmentAndDevicesAgree) {
    auto config = std::make_shared<AppConfig>();
    config->database_path = "/tmp/qorva-test/data/qorva.sqlite";
    config->chrome_path = "/no/such/chrome";
    AppState state;
    state.config = config;
    state.data_root = "/tmp/qorva-test/data";
    HttpRequest request;
    EXPECT_EQ(system_health(state, request).body, R"({"service":"qorva","status":"ok"})");

    const auto environment = Json::parse(system_environment(state, request).body);
    EXPECT_EQ(environment["appVersion"], "0.1.0");
    EXPECT_EQ(environment["dataRoot"], "/tmp/qorva-test/data");
    EXPECT_EQ(environment["databasePath"], "/tmp/qorva-test/data/qorva.sqlite");
    EXPECT_EQ(environment["platform"], "linux");
    const auto devices = Json::parse(system_devices(state, request).body);
    ASSERT_EQ(devices.size(), 1u);
    EXPECT_EQ(devices[0]["id"], "chrome");
    // Only agreement is asked for, not a fixed value, so the test does not depend on whether a
    // browser is found.
    EXPECT_EQ(environment["chrome"]["available"], devices[0]["available"]);
    EXPECT_EQ(environment["chrome"]["path"], devices[0]["path"]);
}

TEST(ApiRouter, RegistersTheFrameRoutesWithTheirLimits) {
    const RouteTable routes = api_router();
    for (const char* path : {"/health", "/environment", "/devices"}) {
        EXPECT_EQ(routes.match("GET", path).kind, RouteMatch::Kind::Handler) << path;
    }
    const auto logs = routes.match("POST", "/client-logs/ui");
    EXPECT_EQ(logs.kind, RouteMatch::Kind::Handler);
    // One mebibyte, 1024 * 1024, set for this route and half of the table's default.
    EXPECT_EQ(logs.body_limit, 1048576u);
}

}  // namespace
}  // namespace qorva
