// The shared outbound client's bounds: the answer body it keeps (declared,
// chunked or read until the peer closes), the hosts counted as this machine,
// and the shut-down that abandons what is in flight.
#include "services/llm/outbound_http.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <future>

#include "fakes/fake_llm_provider_client.hpp"
#include "fakes/fake_platform_client.hpp"
#include "support/test_support.hpp"

namespace qorva {
namespace {

using testing::FakePlatform;
using testing::PlatformStep;

OutboundRequest stream_request(const FakePlatform& platform, std::size_t cap) {
    OutboundRequest request;
    request.method = "POST";
    request.url = platform.base_url() + "/stream";
    request.body = "{}";
    request.max_body_bytes = cap;
    return request;
}

TEST(OutboundAnswerCap, CountsTheBytesReadWhateverTheAnswerDeclares) {
    constexpr std::size_t kCap = 300'000;  // more than one read of libcurl's, so the count adds up
    FakePlatform platform;
    OutboundHttpClient client;
    for (const std::string mode : {"length", "chunked", "close"}) {
        for (const std::uint64_t size : {std::uint64_t{kCap}, std::uint64_t{kCap + 1}, std::uint64_t{1} << 30}) {
            SCOPED_TRACE(mode + " " + std::to_string(size));
            platform.script({.path = "/stream", .stream_bytes = size, .stream_mode = mode});
            try {
                const auto answer = client.send(stream_request(platform, kCap));
                EXPECT_EQ(size, kCap) << "an answer beyond the cap was kept";
                EXPECT_EQ(answer.body.size(), kCap);
                EXPECT_EQ(answer.status, 200);
            } catch (const OutboundFailure& failure) {
                EXPECT_GT(size, kCap) << failure.what();
                EXPECT_TRUE(failure.too_large()) << failure.what();
                EXPECT_TRUE(failure.during_body());
                EXPECT_FALSE(failure.cancelled());
                EXPECT_STREQ(failure.what(), "answer body exceeds 300000 bytes");
            }
        }
    }
    // The client goes on with the next request after an abandoned one.
    platform.script({.path = "/stream", .body = {{"ok", true}}});
    EXPECT_EQ(client.send(stream_request(platform, kCap)).body, R"({"ok":true})");
}

TEST(OutboundAnswerCap, ADownloadCountsItsOwnChunks) {
    FakePlatform platform;
    OutboundHttpClient client;
    platform.script({.path = "/stream", .stream_bytes = 500'000, .stream_mode = "chunked"});
    OutboundRequest request = stream_request(platform, 1000);
    std::size_t received = 0;
    request.on_body_chunk = [&](std::string_view chunk) {
        received += chunk.size();
        return true;
    };
    const auto answer = client.send(request);
    EXPECT_EQ(received, 500'000u);
    EXPECT_TRUE(answer.body.empty());
}

// The quiet limit counts from the last byte received once the answer has
// begun: a body that stops for longer than the limit fails the exchange as
// timed out long before the whole time-out, while a head that comes later
// than the limit (a peer writing its answer in one piece says nothing until
// it is done) is waited for, up to the whole time-out; pauses within the
// limit let the answer arrive whole, however long it takes in all. The
// stopped body and the head that never comes wait ten minutes, so an
// exchange no bound ended would last far longer than the test allows.
TEST(OutboundQuietLimit, CountsFromTheLastByteOnceTheAnswerHasBegun) {
    using namespace std::chrono_literals;
    testing::FakeLlmProvider provider;
    OutboundHttpClient client(30s);
    const std::string body = R"({"a":"0123456789"})";
    struct Case {
        const char* name;
        int delay_ms;
        int body_delay_ms;
        std::chrono::milliseconds whole;
        bool answered;
        bool during_body;
        const char* failure;
    };
    const Case cases[] = {
        {"a head later than the quiet limit", 2500, 0, 30s, true, false, ""},
        {"a body that stops for longer than the limit", 0, 600'000, 30s, false, true,
         "nothing was received for 1000 ms"},
        {"pauses within the limit, longer than it in all", 700, 700, 30s, true, false, ""},
        {"no head at all: the whole bound ends it", 600'000, 0, 3000ms, false, false, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        provider.script(testing::FakeStep{200, body, c.delay_ms, c.body_delay_ms});
        OutboundRequest request;
        request.method = "POST";
        request.url = provider.base_url("/responses");
        request.body = "{}";
        request.quiet_timeout = 1000ms;
        request.timeout = c.whole;
        const auto from = std::chrono::steady_clock::now();
        try {
            const auto answer = client.send(request);
            EXPECT_TRUE(c.answered) << "answered after a pause beyond the limit";
            EXPECT_EQ(answer.body, body);
        } catch (const OutboundFailure& failure) {
            const auto took = std::chrono::steady_clock::now() - from;
            EXPECT_FALSE(c.answered) << failure.what();
            EXPECT_TRUE(failure.timed_out()) << failure.what();
            EXPECT_FALSE(failure.cancelled()) << failure.what();
            EXPECT_EQ(failure.during_body(), c.during_body) << failure.what();
            if (c.failure != nullptr) {
                EXPECT_STREQ(failure.what(), c.failure);
                EXPECT_LT(took, 10s) << "the quiet limit did not strike";
            } else {
                EXPECT_GE(took, c.whole) << "ended before its whole bound: " << failure.what();
            }
        }
    }
}

TEST(OutboundHosts, OnlyLoopbackAddressesAreThisMachine) {
    const struct {
        const char* url;
        bool another;
    } cases[] = {
        {"http://127.0.0.1:8080/v1", false},
        {"https://127.9.8.7/", false},
        {"http://localhost:11434/v1", false},
        {"http://LocalHost/v1", false},
        {"http://[::1]:8000/v1", false},
        {"http://[::ffff:127.0.0.1]/", false},
        {"https://provider.invalid", true},
        {"https://api.deepseek.com", true},
        {"http://10.0.0.1/v1", true},
        {"http://[::2]/", true},
        {"http://127.0.0.1.provider.invalid/v1", true},
        {"http://localhost.provider.invalid/v1", true},
        {"http://127.0.0.1:1@provider.invalid/v1", true},
        {"provider.invalid/v1", true},  // a request takes it as http
        {"not a url", false},
        {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(url_names_another_host(c.url), c.another) << c.url;
}

TEST(OutboundShutdown, CloseAbandonsWhatIsInFlightAndRefusesWhatComesAfter) {
    FakePlatform platform;
    OutboundHttpClient client;
    platform.script({.path = "/hang", .delay_ms = 600'000});
    OutboundRequest hanging;
    hanging.url = platform.base_url() + "/hang";
    auto in_flight = std::async(std::launch::async, [&] {
        try {
            client.send(hanging);
        } catch (const OutboundFailure& failure) {
            return failure.cancelled();
        }
        return false;
    });
    ASSERT_TRUE(testing::wait_until([&] { return platform.requests_to("/hang").size() == 1; }));
    client.close();
    ASSERT_EQ(in_flight.wait_for(std::chrono::seconds(30)), std::future_status::ready)
        << "the exchange was not abandoned";
    EXPECT_TRUE(in_flight.get());

    platform.script({.path = "/later"});
    OutboundRequest later;
    later.url = platform.base_url() + "/later";
    try {
        client.send(later);
        ADD_FAILURE() << "a closed client sent a request";
    } catch (const OutboundFailure& failure) {
        EXPECT_TRUE(failure.cancelled());
    }
    EXPECT_TRUE(platform.requests_to("/later").empty());
}

}  // namespace
}  // namespace qorva
