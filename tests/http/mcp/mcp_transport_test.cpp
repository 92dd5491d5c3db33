#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "mcp_test_tools.hpp"
#include "http/mcp/transport.hpp"

namespace qorva {
namespace {

using namespace mcp_testing;

// Calls McpService::handle directly, without router or socket, to check sessions, JSON-RPC
// answers, header refusals and event streams. Tests that need a session open one with initialize
// and send the id from Mcp-Session-Id along with later requests. An event stream comes back as the
// callable body_stream, which the test runs itself with a writer; the writer's return value says
// whether the client is still there. That call blocks until the client leaves or the session ends,
// so tests that end the session from outside run it on a second thread and wait for its first
// chunk.
class McpTransport : public ::testing::Test {
protected:
    std::shared_ptr<std::atomic<int>> created = std::make_shared<std::atomic<int>>(0);
    AppState state;
    // Uses created, so it has to be declared after it: members are initialized in the order of
    // their declaration.
    McpService service{test_tools(created)};

    // Takes the service as an argument so that tests with a second or specially configured one can
    // use it too.
    std::string open_session(const McpService& on) {
        const HttpResponse response = on.handle(state, mcp_post("/mcp", initialize_message()));
        EXPECT_EQ(response.status, 200) << response.body;
        return response.header("Mcp-Session-Id").value_or("");
    }
    // The expected status defaults to 200 because JSON-RPC errors about a single message also come
    // with 200; the error is in the body.
    Json post(const Json& body, const std::string& session, std::uint16_t expected_status = 200,
              const std::any& access = {}) {
        const HttpResponse response = service.handle(state, mcp_post("/mcp", body, session), access);
        EXPECT_EQ(response.status, expected_status) << response.body;
        // A 202 answer has no body and comes back as a null Json, which callers test with is_null.
        return response.body.empty() ? Json() : parse_json_strict(response.body);
    }
};

TEST_F(McpTransport, InitializeOpensSessionWithNegotiatedVersion) {
    const HttpResponse response = service.handle(state, mcp_post("/mcp", initialize_message()));
    ASSERT_EQ(response.status, 200);
    EXPECT_EQ(response.header("content-type"), "application/json");
    const std::string session = response.header("Mcp-Session-Id").value_or("");
    // The length of a UUID in text form: 32 hex digits and 4 hyphens.
    EXPECT_EQ(session.size(), 36u);
    const Json body = parse_json_strict(response.body);
    EXPECT_EQ(body["id"], 1);
    EXPECT_EQ(body["result"]["protocolVersion"], "2025-03-26");
    EXPECT_EQ(body["result"]["serverInfo"], (Json{{"name", "test-tools"}, {"version", "1.0"}}));
    EXPECT_TRUE(body["result"]["capabilities"].contains("tools"));
    EXPECT_EQ(body["result"]["instructions"], "Use echo.");
    EXPECT_EQ(service.session_count(), 1u);

    // Each call opens one more session, which is why session_count is checked before the first
    // use.
    const auto version_of = [&](const std::string& asked) {
        return parse_json_strict(service.handle(state, mcp_post("/mcp", initialize_message(asked))).body)["result"]
                                ["protocolVersion"];
    };
    EXPECT_EQ(version_of("2024-11-05"), "2024-11-05");
    // A version the server does not know is answered with 2025-03-26 instead of an error, while
    // the older known one above is echoed.
    EXPECT_EQ(version_of("1999-01-01"), "2025-03-26");
    EXPECT_NE(open_session(service), open_session(service));

    // A second initialize inside a session is refused by that session.
    EXPECT_EQ(post(initialize_message(), session)["error"]["code"], -32600);
}

TEST_F(McpTransport, ListsAndCallsTools) {
    const std::string session = open_session(service);
    const Json list = post(rpc(2, "tools/list"), session);
    ASSERT_EQ(list["result"]["tools"].size(), 3u);
    EXPECT_EQ(list["result"]["tools"][0]["name"], "echo");
    EXPECT_EQ(list["result"]["tools"][0]["inputSchema"]["properties"]["text"]["type"], "string");

    // The access record is handed to handle directly here; behind a router it is the guard that
    // supplies it.
    const Json echo = post(tool_call(3, "echo", Json{{"text", "hi"}}), session, 200, std::any(std::string("run-7")));
    // Comparing the text pins the key order as well: jsonrpc stands before id, which a JSON type
    // that sorts its keys would turn round.
    EXPECT_EQ(to_json_text(echo),
              R"({"jsonrpc":"2.0","id":3,"result":{"content":[{"type":"text","text":"hi|run-7"}],"isError":false}})");

    EXPECT_EQ(post(rpc(4, "ping"), session)["result"], Json::object());
    struct Case {
        Json message;
        int code;
    };
    // An unknown tool counts as bad parameters (-32602), and only an unknown method gives -32601.
    // A tool that throws gives -32603, and a wrong jsonrpc version or a null id makes the message
    // itself invalid (-32600).
    const std::vector<Case> errors = {
        {tool_call(5, "missing"), -32602},
        {rpc(6, "tools/call", Json{{"arguments", Json::object()}}), -32602},
        {rpc(7, "tools/call", Json{{"name", "echo"}, {"arguments", 3}}), -32602},
        {rpc(8, "resources/list"), -32601},
        {tool_call(9, "fail"), -32603},
        {Json{{"jsonrpc", "1.0"}, {"id", 10}, {"method", "ping"}}, -32600},
        {Json{{"jsonrpc", "2.0"}, {"id", nullptr}, {"method", "ping"}}, -32600},
    };
    for (const auto& c : errors) {
        EXPECT_EQ(post(c.message, session)["error"]["code"], c.code) << c.message.dump();
    }
    // An ApiError thrown by a tool keeps its own code under data, while message holds readable
    // text.
    const Json failed = post(tool_call(11, "fail"), session);
    EXPECT_EQ(failed["error"]["message"], "Thing not found.");
    EXPECT_EQ(failed["error"]["data"]["code"], "thing.notFound");
}

TEST_F(McpTransport, NotificationsAndBatches) {
    const std::string session = open_session(service);
    // Without an id this is a notification, so there is nothing to answer and the status is 202.
    const Json initialized{{"jsonrpc", "2.0"}, {"method", "notifications/initialized"}};
    EXPECT_TRUE(post(initialized, session, 202).is_null());
    // An id with a result and no method is a client's answer to the server, and it gets no reply
    // either.
    const Json client_answer{{"jsonrpc", "2.0"}, {"id", "s-1"}, {"result", Json::object()}};
    EXPECT_TRUE(post(Json::array({initialized, client_answer}), session, 202).is_null());

    // Four entries give three answers in the order sent: the notification is passed over, and the
    // bare 42 gets an error of its own without spoiling the rest of the batch.
    const Json answers = post(Json::array({rpc(1, "ping"), initialized, tool_call(2, "count"), 42}), session);
    ASSERT_TRUE(answers.is_array());
    ASSERT_EQ(answers.size(), 3u);
    EXPECT_EQ(answers[0]["id"], 1);
    EXPECT_EQ(answers[1]["result"]["content"][0]["text"], "1");
    EXPECT_EQ(answers[2]["error"]["code"], -32600);

    // An empty batch is refused as a whole, with one error object and status 400 instead of an
    // empty array.
    EXPECT_EQ(post(Json::array(), session, 400)["error"]["code"], -32600);
    // initialize may not come inside a batch, not even as its single entry.
    EXPECT_EQ(post(Json::array({initialize_message()}), "", 400)["error"]["code"], -32600);

    HttpRequest broken = mcp_post("/mcp", Json(), session);
    // Cut off after the colon, so the failure comes from parsing and not from a wrong message; it
    // has its own code, -32700, and status 400.
    broken.body = "{\"jsonrpc\":";
    const HttpResponse parse_error = service.handle(state, broken);
    EXPECT_EQ(parse_error.status, 400);
    EXPECT_EQ(parse_json_strict(parse_error.body)["error"]["code"], -32700);
}

TEST_F(McpTransport, TransportRefusals) {
    const std::string session = open_session(service);
    // Starts from a ping that would succeed and applies one change, so a refusal can be put down
    // to that change.
    const auto with = [&](auto change) {
        HttpRequest request = mcp_post("/mcp", rpc(2, "ping"), session);
        change(request);
        return service.handle(state, request);
    };
    // Builds a change that replaces a header, or removes it when value is empty. The erase is
    // needed because emplace would not overwrite the existing value.
    const auto set = [](const char* name, std::optional<std::string> value) {
        return [=](HttpRequest& request) {
            request.headers.erase(name);
            if (value) request.headers.emplace(name, *value);
        };
    };
    struct Case {
        std::function<void(HttpRequest&)> change;
        std::uint16_t status;
        std::string body_start;
    };
    // A missing session id gives 400, an unknown one of the right shape 404. The last two cases
    // are accepted variants, so the Accept and Origin checks are shown to let good values through.
    const std::vector<Case> cases = {
        {set("Mcp-Session-Id", std::nullopt), 400, "Bad Request"},
        {set("Mcp-Session-Id", "00000000-0000-4000-8000-000000000000"), 404, "Not Found"},
        {set("Accept", "application/json"), 406, "Not Acceptable"},
        {set("Accept", std::nullopt), 406, "Not Acceptable"},
        {set("Content-Type", "text/plain"), 415, "Unsupported Media Type"},
        {set("Host", "evil.example"), 403, "Forbidden: Host header is not allowed"},
        {set("Host", std::nullopt), 403, "Forbidden: Host header is not allowed"},
        {set("Origin", "http://evil.example"), 403, "Forbidden: Origin header is not allowed"},
        {[](HttpRequest& r) { r.method = "PUT"; }, 405, "Method Not Allowed"},
        {set("Accept", "*/*"), 200, "{"},
        {set("Origin", "http://localhost:5173"), 200, "{"},
    };
    for (const auto& c : cases) {
        const HttpResponse response = with(c.change);
        EXPECT_EQ(response.status, c.status) << response.body;
        EXPECT_TRUE(response.body.starts_with(c.body_start)) << response.body;
    }
    // Index 8 is the PUT case, so a new case has to go after it or this number has to change.
    EXPECT_EQ(with(cases[8].change).header("Allow"), "GET, POST, DELETE");
}

TEST_F(McpTransport, HostNamesIgnoreCaseAndPort) {
    const std::vector<std::pair<std::string, bool>> hosts = {
        {"127.0.0.1:9001", true}, {"LOCALHOST:1", true},     {"localhost", true},      {"[::1]:8080", true},
        {"[::1]", true},          {"127.0.0.2:9001", false}, {"localhost.evil", false}, {"[::2]:80", false},
        {"", false},              {"127.0.0.1:1@evil.example", false}, {"localhost@evil.example", false},
    };
    for (const auto& [host, allowed] : hosts) {
        // An initialize needs no session, so the Host header alone decides between 200 and 403.
        HttpRequest request = mcp_post("/mcp", initialize_message());
        request.headers.erase("Host");
        request.headers.emplace("Host", host);
        EXPECT_EQ(service.handle(state, request).status, allowed ? 200 : 403) << host;
    }
}

TEST_F(McpTransport, SessionsHaveTheirOwnServerObjects) {
    const std::string first = open_session(service);
    const std::string second = open_session(service);
    EXPECT_EQ(*created, 2);
    post(tool_call(1, "count"), first);
    // The first session has counted to 2 by now, while the second starts again at 1, so the two
    // share no tool state.
    EXPECT_EQ(post(tool_call(2, "count"), first)["result"]["content"][0]["text"], "2");
    EXPECT_EQ(post(tool_call(3, "count"), second)["result"]["content"][0]["text"], "1");
}

// Builds the GET that opens an event stream or the DELETE that ends a session. Both go without a
// body, so the body and Content-Type from mcp_post are removed, and Accept is narrowed to the
// stream type. An empty session leaves the id header out.
HttpRequest session_request(std::string method, const std::string& session) {
    HttpRequest request = mcp_post("/mcp", Json(), session);
    request.method = std::move(method);
    request.body.clear();
    request.headers.erase("Content-Type");
    request.headers.erase("Accept");
    request.headers.emplace("Accept", "text/event-stream");
    return request;
}

TEST_F(McpTransport, DeleteEndsSessionAndItsEventStream) {
    const std::string session = open_session(service);
    HttpResponse stream = service.handle(state, session_request("GET", session));
    ASSERT_EQ(stream.status, 200);
    EXPECT_EQ(stream.header("content-type"), "text/event-stream");
    ASSERT_TRUE(stream.body_stream);
    // The session counts as streaming as soon as the first GET is answered, before body_stream has
    // been run.
    EXPECT_EQ(service.handle(state, session_request("GET", session)).status, 409);

    // Filled by the producer thread without a lock; that works because this thread reads it only
    // after the join.
    std::vector<std::string> chunks;
    std::promise<void> first_chunk;
    std::thread producer([&] {
        stream.body_stream([&](std::string_view chunk) {
            chunks.emplace_back(chunk);
            // A promise can be set only once, a second set_value throws, hence the check for the
            // first chunk.
            if (chunks.size() == 1) first_chunk.set_value();
            return true;
        });
    });
    // Makes sure the stream is running before DELETE arrives, so the test covers ending a live
    // stream and not one that has yet to start.
    first_chunk.get_future().wait();
    const HttpResponse ended = service.handle(state, session_request("DELETE", session));
    producer.join();  // the stream ends with its session
    EXPECT_EQ(ended.status, 200);
    ASSERT_FALSE(chunks.empty());
    // A line that starts with a colon is a comment in an event stream, so clients skip it. Sending
    // one at once shows that the stream is open.
    EXPECT_EQ(chunks.front(), ":\n\n");
    EXPECT_EQ(service.session_count(), 0u);
    EXPECT_EQ(service.handle(state, mcp_post("/mcp", rpc(2, "ping"), session)).status, 404);
    // An ended session is as unknown as one that never existed, so a second DELETE gets 404; a
    // request without any id gets 400.
    EXPECT_EQ(service.handle(state, session_request("DELETE", session)).status, 404);
    EXPECT_EQ(service.handle(state, session_request("GET", "")).status, 400);
}

TEST_F(McpTransport, StreamEndsWhenClientLeavesAndMayReopen) {
    const std::string session = open_session(service);
    HttpResponse stream = service.handle(state, session_request("GET", session));
    int writes = 0;
    // The first write makes writes 1, and 1 < 1 is false, so the client is reported gone at once.
    // The call therefore returns on this thread and no second one is needed.
    stream.body_stream([&](std::string_view) { return ++writes < 1; });
    EXPECT_EQ(writes, 1);
    // The earlier stream has given up its place, otherwise this would be a 409.
    EXPECT_EQ(service.handle(state, session_request("GET", session)).status, 200);

    HttpRequest no_stream = session_request("GET", session);
    no_stream.headers.erase("Accept");
    no_stream.headers.emplace("Accept", "application/json");
    EXPECT_EQ(service.handle(state, no_stream).status, 406);
}

TEST_F(McpTransport, IdleStreamChecksForHangupBetweenComments) {
    McpTransportSettings settings;
    // Short enough that several checks pass within moments while no second keep-alive comment
    // falls due.
    settings.hangup_check = std::chrono::milliseconds(5);
    McpService checked(test_tools(created), settings);
    const std::string session = open_session(checked);
    HttpResponse stream = checked.handle(state, session_request("GET", session));
    ASSERT_EQ(stream.status, 200);
    // The client is there for three checks, then gone; no further comment
    // goes out in between (the keep-alive time is far off).
    std::vector<std::string> chunks;
    int checks = 0;
    stream.body_stream([&](std::string_view chunk) {
        chunks.emplace_back(chunk);
        // An empty chunk is the hang-up check and carries no data. checks reaches 1, 2 and 3 with
        // true and 4 with false, so the comment is followed by four empty chunks.
        return chunk.empty() ? ++checks < 4 : true;
    });
    EXPECT_EQ(chunks, (std::vector<std::string>{":\n\n", "", "", "", ""}));
    EXPECT_EQ(checked.handle(state, session_request("GET", session)).status, 200);
}

TEST_F(McpTransport, ShutDownEndsEveryStreamAndRefusesNewOnes) {
    // A second service, because close_all_mcp_sessions takes no argument and has to reach the
    // sessions of both.
    McpService other(test_tools(created));
    const std::string first = open_session(service);
    const std::string second = open_session(other);
    std::vector<HttpResponse> streams;
    streams.push_back(service.handle(state, session_request("GET", first)));
    streams.push_back(other.handle(state, session_request("GET", second)));
    std::vector<std::thread> producers;
    // Sized before the threads start, because they refer to its elements, which must not move
    // while the threads run.
    std::vector<std::promise<void>> started(streams.size());
    for (std::size_t i = 0; i < streams.size(); ++i) {
        ASSERT_EQ(streams[i].status, 200);
        // i is captured by value since the loop goes on changing it; the rest is captured by
        // reference and has to stay in place until the joins.
        producers.emplace_back([&, i] {
            bool first_write = true;
            streams[i].body_stream([&](std::string_view) {
                // exchange yields true on the first write only, so the promise is set once however
                // many chunks follow.
                if (std::exchange(first_write, false)) started[i].set_value();
                return true;  // a client that never reads as gone
            });
        });
    }
    // Both streams must be running before the close, or the test would not show that live ones are
    // ended.
    for (auto& promise : started) promise.get_future().wait();
    close_all_mcp_sessions();
    for (auto& producer : producers) producer.join();  // both streams end at once

    EXPECT_EQ(service.session_count(), 0u);
    EXPECT_EQ(other.session_count(), 0u);
    // After the shutdown a session can still be opened with status 200; it is the event stream
    // that is refused, with 503 and no body_stream to run.
    const std::string late = open_session(service);
    const HttpResponse refused = service.handle(state, session_request("GET", late));
    EXPECT_EQ(refused.status, 503);
    EXPECT_FALSE(refused.body_stream);
}

TEST(McpTransportFactory, ServerObjectIsMadeFromTheRequestsState) {
    // Written by the factory lambda through a reference, so it is declared before the service that
    // holds the lambda.
    std::filesystem::path seen;
    McpService service([&](const AppState& state) {
        seen = state.data_root;
        return std::make_shared<McpToolServer>("s", "1", std::vector<McpTool>{});
    });
    AppState state;
    state.data_root = "/data/root";
    EXPECT_EQ(service.handle(state, mcp_post("/mcp", initialize_message())).status, 200);
    // The factory got the state passed to handle with this request; the service was built before
    // that state existed.
    EXPECT_EQ(seen, "/data/root");
}

TEST(McpTransportExpiry, IdleSessionsAreDropped) {
    McpTransportSettings settings;
    // Long enough that a loaded machine never lets the session expire between
    // the first two calls, short enough to wait out.
    settings.session_idle_timeout = std::chrono::milliseconds(1000);
    // A null factory is allowed; the session then works without tools.
    McpService service(nullptr, settings);
    const AppState state;
    const HttpResponse opened = service.handle(state, mcp_post("/mcp", initialize_message()));
    const std::string session = opened.header("Mcp-Session-Id").value_or("");
    // Without a tool factory the session serves an empty tool list.
    EXPECT_EQ(parse_json_strict(service.handle(state, mcp_post("/mcp", rpc(2, "tools/list"), session)).body)["result"]["tools"],
              Json::array());
    // Half a second beyond the idle limit, so the session has expired even if the timer is a
    // little late.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    EXPECT_EQ(service.handle(state, mcp_post("/mcp", rpc(3, "ping"), session)).status, 404);
    // The expired session is really gone from the service and not just refused.
    EXPECT_EQ(service.session_count(), 0u);
}

}  // namespace
}  // namespace qorva
