// The real server program against a fake platform that misbehaves: an answer
// streamed without end must cost the server no more than the answer cap, and
// calls the platform never answers must not hold up the shut-down.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fstream>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "fakes/fake_platform_client.hpp"
#include "services/llm/outbound_http.hpp"
#include "support/server_process.hpp"
#include "support/test_support.hpp"

namespace qorva {
namespace {

using nlohmann::json;
using testing::FakePlatform;
using testing::HttpReply;
using testing::PlatformStep;
using testing::ServerProcess;
using testing::TempDir;

constexpr std::size_t kMiB = 1024 * 1024;
const std::string kEmailCodeBody = R"({"email":"person@example.com"})";

// The resident memory of process `pid`, from its status file; 0 once it is gone.
std::size_t resident_bytes(pid_t pid) {
    const long kib = testing::process_status_kib(pid, "VmRSS");
    return kib < 0 ? 0 : static_cast<std::size_t>(kib) * 1024;
}

HttpReply post_email_code(const ServerProcess& server, std::chrono::seconds limit = std::chrono::seconds(60)) {
    return testing::http_exchange(server.port(), "POST", "/api/v1/account/email-code", kEmailCodeBody,
                                  {"Content-Type: application/json"}, limit);
}

class PlatformBounds : public ::testing::Test {
protected:
    std::unique_ptr<ServerProcess> start_server() {
        auto server = std::make_unique<ServerProcess>(dir_.path(), 0,
                                                      std::map<std::string, std::string>{
                                                          {"QORVA_PLATFORM_URL", platform_.base_url()}});
        EXPECT_TRUE(server->wait_until_serving()) << server->stderr_text();
        return server;
    }
    // One answered call: the device registers and the server's buffers are warm.
    void answered_call(const ServerProcess& server) {
        platform_.script({.path = "/auth/email-code", .body = {{"sent", true}, {"expiresIn", 300}}});
        const auto reply = post_email_code(server);
        ASSERT_EQ(reply.status, 200) << reply.body;
    }
    std::string serve_log() const { return testing::read_text_file(dir_ / "logs" / "serve.log"); }

    TempDir dir_;
    FakePlatform platform_;
};

TEST_F(PlatformBounds, AnAnswerStreamedWithoutEndCostsNoMoreThanTheCap) {
    // The platform answer cap, and room for what one request needs besides.
    constexpr std::size_t kAllowed = kDefaultMaxAnswerBytes + 8 * kMiB;
    auto server = start_server();
    answered_call(*server);
    std::size_t refusals = 0;
    for (const std::string mode : {"chunked", "close", "length"}) {
        SCOPED_TRACE(mode);
        const std::size_t baseline = resident_bytes(server->pid());
        ASSERT_GT(baseline, 0u);
        platform_.script({.path = "/auth/email-code", .stream_bytes = std::uint64_t{1} << 30, .stream_mode = mode});
        auto reply = std::async(std::launch::async, [&] { return post_email_code(*server); });
        std::size_t peak = baseline;
        while (reply.wait_for(std::chrono::milliseconds(2)) != std::future_status::ready) {
            peak = std::max(peak, resident_bytes(server->pid()));
            if (peak > baseline + kAllowed) {
                // Stop a server that keeps the whole stream before it takes the machine's memory.
                server->signal(SIGKILL);
                break;
            }
        }
        const HttpReply answer = reply.get();
        RecordProperty("growthMiB_" + mode, std::to_string((peak - baseline) / kMiB));
        ASSERT_LE(peak - baseline, kAllowed) << "the server grew by " << (peak - baseline) / kMiB << " MiB";
        EXPECT_EQ(answer.status, 502) << answer.body;
        EXPECT_EQ(qorva::testing::reply_code(answer), "platform.unreachable");
        ++refusals;
        std::size_t logged = 0;
        const std::string log = serve_log();
        for (auto at = log.find("outbound answer too large"); at != std::string::npos;
             at = log.find("outbound answer too large", at + 1)) {
            ++logged;
        }
        EXPECT_EQ(logged, refusals) << log;
    }
    // The server goes on serving the platform's answers.
    answered_call(*server);
}

TEST_F(PlatformBounds, ShutDownDoesNotWaitOnCallsThePlatformNeverAnswers) {
    // The drain of open requests, and a few seconds to end what they wait on.
    constexpr auto kExitLimit = std::chrono::seconds(15);
    const struct {
        const char* label;
        bool registered;  // else the device registration itself hangs, and the calls queue behind it
    } cases[] = {{"each call waiting on its own answer", true}, {"every call behind a registration", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        platform_.reset();
        auto server = start_server();
        if (c.registered) {
            answered_call(*server);
            platform_.reset();
        }
        const std::string hanging_path = c.registered ? "/auth/email-code" : "/devices/register";
        platform_.script({.path = hanging_path, .delay_ms = 3'600'000, .repeat = true});
        std::vector<std::future<HttpReply>> calls;
        for (int i = 0; i < 4; ++i) {
            calls.push_back(std::async(std::launch::async, [&] { return post_email_code(*server); }));
        }
        // The platform's lane lets two calls wait on it at once; the others wait for the lane.
        const std::size_t waiting = c.registered ? 2 : 1;
        ASSERT_TRUE(testing::wait_until([&] { return platform_.requests_to(hanging_path).size() == waiting; }))
            << platform_.requests().dump();

        const auto signalled = std::chrono::steady_clock::now();
        server->signal(SIGTERM);
        const int status = server->wait_exit(kExitLimit);
        const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - signalled);
        EXPECT_EQ(status, 0) << "still running " << took.count() << " ms after SIGTERM";
        RecordProperty(std::string("exitMs_") + (c.registered ? "registered" : "registering"), std::to_string(took.count()));
        for (auto& call : calls) {
            ASSERT_EQ(call.wait_for(std::chrono::seconds(30)), std::future_status::ready);
            call.get();
        }
        server.reset();
    }
}

// Silence before the platform's answer is a platform still working as much
// as one that is gone: a call it answers a second after the first-byte
// bound is answered (the bound only lets the platform's lane count it as not
// answering); the device's registration the same.
TEST_F(PlatformBounds, AnAnswerAfterTheFirstByteBoundIsAnswered) {
    constexpr int kFirstByteMs = 1500;
    ServerProcess server(dir_.path(), 0,
                         std::map<std::string, std::string>{
                             {"QORVA_PLATFORM_URL", platform_.base_url()},
                             {"QORVA_TEST_PLATFORM_TIMEOUTS_MS", "first_byte=" + std::to_string(kFirstByteMs)}});
    ASSERT_TRUE(server.wait_until_serving()) << server.stderr_text();
    for (const char* first : {"/devices/register", "/auth/email-code"}) {
        SCOPED_TRACE(std::string("late: ") + first);
        platform_.reset();
        const int late = kFirstByteMs + 1000;
        const bool late_registration = std::string(first) == "/devices/register";
        platform_.script({.path = "/devices/register", .delay_ms = late_registration ? late : 0});
        platform_.script({.path = "/auth/email-code", .body = {{"sent", true}, {"expiresIn", 300}}, .delay_ms = late});
        const auto reply = post_email_code(server);
        EXPECT_EQ(reply.status, 200) << reply.body;
    }
}

// A platform that accepts and never answers holds no worker the rest of the
// server needs: ten Publishing page opens wait in the platform's lane, and
// health, the product list and another page answer at once beside them. The
// waiting calls end with a code and a Retry-After within seconds (the
// platform's first-byte time-out, or the lane's wait), never a 500, and a
// product created meanwhile is refused in seconds and does not appear later.
TEST_F(PlatformBounds, ASilentPlatformHoldsNoWorkerTheRestOfTheServerNeeds) {
    // A call holds its place for the first-byte time-out: twice the bound of
    // the answers that should come at once, so one that waited behind the
    // calls is told from one that did not, however loaded the machine.
    constexpr int kFirstByteMs = 10'000;
    constexpr auto kAtOnce = std::chrono::seconds(5);
    constexpr int kGateMs = 2000;
    // The creation, let in after one of the two calls that held the lane,
    // waits for the other's registration and then tries its own: three
    // first-byte time-outs, and one more for a loaded machine. A call
    // nothing bounds waits the two minutes of its exchange.
    constexpr std::chrono::milliseconds kCallBound{4 * kFirstByteMs};
    constexpr auto kExchangeLimit = std::chrono::seconds(120);
    auto server = std::make_unique<ServerProcess>(
        dir_.path(), 0,
        std::map<std::string, std::string>{
            {"QORVA_PLATFORM_URL", platform_.base_url()},
            {"QORVA_TEST_PLATFORM_TIMEOUTS_MS", testing::platform_bounds_text(kFirstByteMs, kFirstByteMs)},
            {"QORVA_TEST_TIMEOUTS_MS", "gate=" + std::to_string(kGateMs)}});
    ASSERT_TRUE(server->wait_until_serving()) << server->stderr_text();
    for (const bool registered : {true, false}) {
        SCOPED_TRACE(registered ? "registered device" : "registration hangs too");
        if (registered) answered_call(*server);
        platform_.reset();
        // Accepts every connection, reads the request, never answers.
        platform_.script({.delay_ms = 3'600'000, .repeat = true});
        if (!registered) {
            // A fresh server, whose first call is the device's registration.
            server = std::make_unique<ServerProcess>(
                dir_.path(), 0,
                std::map<std::string, std::string>{
                    {"QORVA_PLATFORM_URL", platform_.base_url()},
                    {"QORVA_TEST_PLATFORM_TIMEOUTS_MS", testing::platform_bounds_text(kFirstByteMs, kFirstByteMs)},
                    {"QORVA_TEST_TIMEOUTS_MS", "gate=" + std::to_string(kGateMs)}});
            ASSERT_TRUE(server->wait_until_serving()) << server->stderr_text();
        }
        const auto started = std::chrono::steady_clock::now();
        struct Timed {
            HttpReply reply;
            std::chrono::milliseconds took{};
        };
        std::vector<std::future<Timed>> calls;
        for (int i = 0; i < 10; ++i) {
            calls.push_back(std::async(std::launch::async, [&] {
                const auto from = std::chrono::steady_clock::now();
                Timed timed{testing::http_exchange(server->port(), "GET", "/api/v1/publishing/capabilities", {}, {},
                                                   kExchangeLimit),
                            {}};
                timed.took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - from);
                return timed;
            }));
        }
        ASSERT_TRUE(testing::wait_until([&] { return !platform_.requests().empty(); })) << "no call reached the platform";
        for (const char* target : {"/api/v1/health", "/api/v1/products", "/api/v1/models", "/api/v1/settings/app"}) {
            for (int round = 0; round < 3; ++round) {
                const auto from = std::chrono::steady_clock::now();
                const auto reply = testing::http_exchange(server->port(), "GET", target, {}, {}, std::chrono::seconds(30));
                const auto took = std::chrono::steady_clock::now() - from;
                EXPECT_EQ(reply.status, 200) << target << " " << reply.body;
                EXPECT_LT(took, kAtOnce) << target << " waited behind the silent platform";
            }
        }
        // Creating a product asks the platform whether its name is free.
        const auto create_from = std::chrono::steady_clock::now();
        const auto created = testing::http_exchange(server->port(), "POST", "/api/v1/products",
                                                    R"({"name":"Silent)" + std::string(registered ? "A" : "B") +
                                                        R"(","environment":"local","documentLanguage":"zh-CN","accessUrl":"https://a.example"})",
                                                    {"Content-Type: application/json"}, kExchangeLimit);
        const auto create_took = std::chrono::steady_clock::now() - create_from;
        EXPECT_TRUE(created.status == 504 || created.status == 503) << created.status << " " << created.body;
        EXPECT_FALSE(created.header("retry-after").empty()) << created.raw;
        EXPECT_LT(create_took, kCallBound);
        for (auto& call : calls) {
            ASSERT_EQ(call.wait_for(kExchangeLimit), std::future_status::ready);
            const Timed timed = call.get();
            const std::string code = qorva::testing::reply_code(timed.reply);
            EXPECT_TRUE((timed.reply.status == 504 && code == "platform.unreachable") ||
                        (timed.reply.status == 503 && code == "platform.busy"))
                << timed.reply.status << " " << timed.reply.body;
            EXPECT_FALSE(timed.reply.header("retry-after").empty()) << timed.reply.raw;
            EXPECT_LT(timed.took, kCallBound);
        }
        RecordProperty(std::string("allAnsweredMs_") + (registered ? "registered" : "registering"),
                       std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(
                                          std::chrono::steady_clock::now() - started)
                                          .count()));
        // Given up on, the creation leaves nothing to appear later.
        std::this_thread::sleep_for(std::chrono::milliseconds(kFirstByteMs));
        const auto products = testing::http_exchange(server->port(), "GET", "/api/v1/products");
        EXPECT_EQ(products.body.find("Silent"), std::string::npos) << products.body;
    }
}

}  // namespace
}  // namespace qorva
