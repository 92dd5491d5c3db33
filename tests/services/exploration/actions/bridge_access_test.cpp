// The bridge registry with its frame health, and the access check every
// bridge call runs: loopback peer, token header, live bridge, token digest.
#include <gtest/gtest.h>

#include "api/http/explore_bridge.hpp"
#include "core/error.hpp"
#include "services/exploration/live/bridge_registry.hpp"
#include "tests/services/exploration/exploration_test_support.hpp"

namespace qorva::exploration {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Turns the result of a call into one comparable string. An ApiError gives status and code, a
// RequestRejection gives status and body, and a normal return gives "ok". Other exceptions pass
// through and fail the test.
std::string outcome(const std::function<void()>& action) {
    try {
        action();
    } catch (const ApiError& error) {
        return std::to_string(error.status()) + " " + error.code();
    } catch (const RequestRejection& rejection) {
        return std::to_string(rejection.status()) + " " + rejection.body();
    }
    return "ok";
}

// The bridge keeps a digest of the token, not the token itself, so the tests compare against what
// bridge_token_digest yields.
std::shared_ptr<SessionBridge> bridge_for(std::int64_t session_id, std::string_view token) {
    auto bridge = std::make_shared<SessionBridge>();
    bridge->session_id = session_id;
    bridge->token_digest = bridge_token_digest(token);
    return bridge;
}

TEST(BridgeRegistry, LookupFollowsRegistrationRemovalAndReplacement) {
    BridgeRegistry registry;
    EXPECT_EQ(outcome([&] { get_session_bridge(registry, 7); }), "404 exploration.bridgeMissing");

    auto first = bridge_for(7, "one");
    registry.register_bridge(first);
    auto held = get_session_bridge(registry, 7);
    EXPECT_EQ(held.get(), first.get());

    // A newer run of the session replaces the entry; removing "only the
    // old one" then leaves the new one alone.
    auto second = bridge_for(7, "two");
    registry.register_bridge(second);
    EXPECT_EQ(get_session_bridge(registry, 7).get(), second.get());
    // The entry now holds the second bridge, so the pointer doesn't match and nothing is removed.
    // The call without a pointer further down removes whatever bridge is registered.
    registry.remove_bridge(7, first.get());
    EXPECT_EQ(get_session_bridge(registry, 7).get(), second.get());

    registry.remove_bridge(7);
    EXPECT_EQ(outcome([&] { get_session_bridge(registry, 7); }), "404 exploration.bridgeMissing");
    // A call that took the bridge before its removal still has it.
    first.reset();
    // The registry let go of this bridge when it was replaced and the local pointer has just been
    // reset, so held is what keeps it alive.
    EXPECT_EQ(held->session_id, 7);
    EXPECT_FALSE(bridge_requires_restart(*held));
}

// Time points are passed in, so the window is tested to the nanosecond without sleeping. The gap
// is measured from the previous time-out, not the first: at 0, 61 and 91 s the last gap is 30 s,
// which marks the bridge. A gap of exactly 60 s still counts.
TEST(BridgeFrameHealth, SecondTimeoutWithinAMinuteMarksRestart) {
    struct Case {
        const char* name;
        std::vector<std::chrono::nanoseconds> offsets;  // of each time-out from the first
        bool restart;
    };
    const std::vector<Case> cases = {
        {"one time-out", {0ns}, false},
        {"59 s apart", {0ns, 59s}, true},
        {"exactly 60 s apart", {0ns, 60s}, true},
        {"60 s and 1 ns apart", {0ns, 60s + 1ns}, false},
        {"61 s apart", {0ns, 61s}, false},
        {"61 s, then a third 30 s later", {0ns, 61s, 91s}, true},
    };
    for (const auto& c : cases) {
        // A new bridge for each case, because the restart flag stays set once it is raised.
        SessionBridge bridge;
        const auto start = Clock::now();
        for (const auto offset : c.offsets) record_frame_timeout(bridge, start + offset);
        EXPECT_EQ(bridge_requires_restart(bridge), c.restart) << c.name;
    }

    SessionBridge bridge;
    const auto start = Clock::now();
    record_frame_timeout(bridge, start);
    record_frame_timeout(bridge, start + 1s);
    record_frame_timeout(bridge, start + 24h);  // long after: the flag never clears
    EXPECT_TRUE(bridge_requires_restart(bridge));
    EXPECT_EQ(outcome([] { throw headless_restart_required_error(); }), "409 exploration.headlessRestartRequired");
}

TEST(BridgeAccess, LoopbackPeers) {
    const std::vector<std::pair<const char*, bool>> cases = {
        {"127.0.0.1:5000", true},     {"127.10.20.30:1", true},   {"[::1]:80", true},
        {"[::ffff:127.0.0.1]:80", false}, {"192.168.1.5:80", false}, {"128.0.0.1:80", false},
        {"[::2]:80", false},          {"", false},                {"localhost:80", false},
    };
    for (const auto& [peer, loopback] : cases) EXPECT_EQ(is_loopback_peer(peer), loopback) << peer;
}

// Pairs go in in the order given, which the "first of two" case depends on.
HeaderMap headers_of(std::vector<std::pair<std::string, std::string>> pairs) {
    HeaderMap headers;
    for (auto& [name, value] : pairs) headers.emplace(name, value);
    return headers;
}

TEST(BridgeAccess, TokenHeaderIsReadAsPresented) {
    struct Case {
        const char* name;
        const char* peer;
        std::vector<std::pair<std::string, std::string>> headers;
        const char* expected;  // outcome, or "ok:<token>"
    };
    // The value is handed on unchanged, blanks and tabs included, since the digest is later taken
    // over exactly these bytes. Other control bytes, 0x7F and non-ASCII bytes get the same answer
    // as a missing header. An empty value is present and passes here. The remote peer has no
    // header either, and its error shows that the peer is checked first.
    const std::vector<Case> cases = {
        {"present", "127.0.0.1:1", {{"x-qorva-explore-token", "abc"}}, "ok:abc"},
        {"name in any case", "127.0.0.1:1", {{"X-Qorva-Explore-Token", "abc"}}, "ok:abc"},
        {"not trimmed, tab allowed", "[::1]:1", {{"x-qorva-explore-token", " a\tb "}}, "ok: a\tb "},
        {"empty value passes", "127.0.0.1:1", {{"x-qorva-explore-token", ""}}, "ok:"},
        {"first of two", "127.0.0.1:1", {{"x-qorva-explore-token", "first"}, {"X-QORVA-EXPLORE-TOKEN", "second"}},
         "ok:first"},
        {"absent", "127.0.0.1:1", {{"authorization", "Bearer abc"}}, "400 exploration.bridgeTokenMissing"},
        {"byte 0x7F", "127.0.0.1:1", {{"x-qorva-explore-token", "a\x7f"}}, "400 exploration.bridgeTokenMissing"},
        {"non-ASCII", "127.0.0.1:1", {{"x-qorva-explore-token", "\xc3\xa9"}}, "400 exploration.bridgeTokenMissing"},
        {"control byte", "127.0.0.1:1", {{"x-qorva-explore-token", "a\x01"}}, "400 exploration.bridgeTokenMissing"},
        {"peer before header", "192.168.1.5:1", {}, "400 exploration.bridgeLocalOnly"},
        {"mapped loopback", "[::ffff:127.0.0.1]:1", {{"x-qorva-explore-token", "abc"}},
         "400 exploration.bridgeLocalOnly"},
    };
    for (const auto& c : cases) {
        std::string got;
        try {
            const auto access = read_bridge_token_header(9, headers_of(c.headers), c.peer);
            EXPECT_EQ(access.session_id, 9);
            // Reading the header says nothing about whether the token is right; that is decided in
            // authorize_bridge_request.
            EXPECT_FALSE(access.stored_token_match);
            got = "ok:" + access.token;
        } catch (const ApiError& error) {
            got = std::to_string(error.status()) + " " + error.code();
        }
        EXPECT_EQ(got, c.expected) << c.name;
    }
}

TEST(BridgeAccess, AuthorisationChecksPeerThenBridgeThenTokenDigest) {
    BridgeRegistry registry;
    registry.register_bridge(bridge_for(1, "secret-1"));
    registry.register_bridge(bridge_for(2, "secret-2"));
    // This bridge holds the digest of an empty token, so an empty token has something to match.
    // Against bridge 1 the same token is refused.
    registry.register_bridge(bridge_for(3, ""));
    struct Case {
        const char* name;
        std::int64_t session;
        const char* token;
        const char* peer;
        const char* expected;
    };
    // Rows that break two rules show the order. Session 4 has no bridge: a local caller gets 404
    // for it, a remote one gets the peer error.
    const std::vector<Case> cases = {
        {"right token", 1, "secret-1", "127.0.0.1:9", "ok"},
        {"other session's token", 1, "secret-2", "127.0.0.1:9", "400 exploration.bridgeTokenInvalid"},
        {"letter case differs", 1, "SECRET-1", "127.0.0.1:9", "400 exploration.bridgeTokenInvalid"},
        {"trailing blank", 1, "secret-1 ", "127.0.0.1:9", "400 exploration.bridgeTokenInvalid"},
        {"empty token, bridge with a token", 1, "", "127.0.0.1:9", "400 exploration.bridgeTokenInvalid"},
        {"empty token is still compared", 3, "", "127.0.0.1:9", "ok"},
        {"no bridge, whatever the token", 4, "secret-1", "127.0.0.1:9", "404 exploration.bridgeMissing"},
        {"peer checked first", 4, "secret-1", "10.0.0.1:9", "400 exploration.bridgeLocalOnly"},
    };
    for (const auto& c : cases) {
        // The last member is true in every case, and wrong tokens are still refused, so that flag
        // does not replace the digest comparison.
        EXPECT_EQ(outcome([&] { authorize_bridge_request(registry, BridgeAccess{c.token, c.peer, c.session, true}); }),
                  c.expected)
            << c.name;
    }
}

// The HTTP frame: the path value, then the peer, the header and the bridge.
TEST(BridgeAccess, HttpFrameOrder) {
    testing::ExplorationFixture f;
    // The bridge must go into the fixture service's own registry, because admit_bridge_request
    // finds it through f.state.
    f.service().bridges().register_bridge(bridge_for(5, "tok"));
    // Without a token the header is left out altogether, which is a different case from a header
    // with an empty value.
    auto request_for = [](std::string session, std::string peer, std::optional<std::string> token) {
        HttpRequest request;
        request.path_params["session_id"] = std::move(session);
        request.remote_addr = std::move(peer);
        if (token) request.headers.emplace("x-qorva-explore-token", *token);
        return request;
    };
    struct Case {
        const char* name;
        HttpRequest request;
        const char* expected;
    };
    // The row with abc also has a remote peer and no token, yet its answer is about the path, so
    // the id is parsed before anything else. 9223372036854775808 is one more than a signed 64-bit
    // integer can hold, while +5 parses as 5. Parse failures arrive as a RequestRejection, so the
    // expected text is a body and not an error code.
    const std::vector<Case> cases = {
        {"admitted", request_for("5", "127.0.0.1:1", "tok"), "ok"},
        {"signed session id", request_for("+5", "127.0.0.1:1", "tok"), "ok"},
        {"session id not a number", request_for("abc", "10.1.1.1:1", std::nullopt),
         "400 Invalid URL: Cannot parse `abc` to a `i64`"},
        {"session id out of range", request_for("9223372036854775808", "127.0.0.1:1", "tok"),
         "400 Invalid URL: Cannot parse `9223372036854775808` to a `i64`"},
        {"remote peer", request_for("5", "10.1.1.1:1", "tok"), "400 exploration.bridgeLocalOnly"},
        {"no header", request_for("5", "127.0.0.1:1", std::nullopt), "400 exploration.bridgeTokenMissing"},
        {"no bridge", request_for("6", "127.0.0.1:1", "tok"), "404 exploration.bridgeMissing"},
        {"wrong token", request_for("5", "127.0.0.1:1", "tok2"), "400 exploration.bridgeTokenInvalid"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(outcome([&] { admit_bridge_request(f.state, c.request); }), c.expected) << c.name;
    }
}

}  // namespace
}  // namespace qorva::exploration
