// A small answer is written from bytes the frame builds itself; they must be
// exactly what Beast's serializer writes for the same answer, or clients
// would see a different head depending on the answer's size.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/http.hpp>

#include "http/answer_bytes.hpp"

namespace qorva {
namespace {

namespace http = boost::beast::http;

// Serializes the answer through Beast to get the expected bytes. The head comes from copy_head, so
// the comparison covers how a head and body are written out, with keep_alive passed the same way
// on both sides.
std::string beast_bytes(const HttpResponse& response, bool keep_alive) {
    http::response<http::string_body> message;
    http_detail::copy_head(response, message, keep_alive);
    message.body() = response.body;
    // This derives the payload headers from the body, so it has to follow the assignment of the
    // body.
    message.prepare_payload();
    http::serializer<false, http::string_body> serializer(message);
    std::string bytes;
    boost::beast::error_code ec;
    while (!serializer.is_done()) {
        // The serializer hands out its output in pieces. Each piece is copied before consume
        // releases it, and without consume the serializer would offer the same bytes again and
        // never be done.
        serializer.next(ec, [&](boost::beast::error_code&, const auto& buffers) {
            bytes += boost::beast::buffers_to_string(buffers);
            serializer.consume(boost::beast::buffer_bytes(buffers));
        });
        if (ec) ADD_FAILURE() << ec.message();
    }
    return bytes;
}

// The headers come as a list of pairs, so a case can give one name twice, as the two set-cookie
// values below do.
HttpResponse answer(std::uint16_t status, std::vector<std::pair<std::string, std::string>> headers, std::string body) {
    HttpResponse response;
    response.status = status;
    for (auto& [name, value] : headers) response.headers.emplace(std::move(name), std::move(value));
    response.body = std::move(body);
    return response;
}

TEST(AnswerBytes, MatchWhatBeastWritesForTheSameAnswer) {
    const std::vector<HttpResponse> answers = {
        answer(200, {{"content-type", "application/json"}, {"vary", "Origin"}}, R"({"status":"ok"})"),
        answer(200, {}, ""),
        // The content type leads whatever its place in the map; names keep their case.
        answer(404, {{"X-Trace", "a"}, {"Content-Type", "text/plain"}, {"cache-control", "no-store"}}, "missing"),
        answer(201, {{"location", "/api/v1/products/7"}, {"set-cookie", "a=1"}, {"set-cookie", "b=2"}}, "{}"),
        answer(500, {{"content-type", "application/json"}}, std::string(5000, 'x')),
        // A code Beast has no reason phrase for.
        answer(299, {{"content-type", "text/plain"}}, "odd"),
        answer(429, {{"retry-after", "3"}, {"empty", ""}}, "slow down"),
    };
    for (const bool keep_alive : {true, false}) {
        for (const auto& response : answers) {
            // The text already in the buffer must survive in front of the answer, which shows that
            // the function appends and does not overwrite.
            std::string ours = "kept ";
            ASSERT_TRUE(http_detail::append_whole_answer(ours, response, keep_alive, response.body)) << response.status;
            EXPECT_EQ(ours, "kept " + beast_bytes(response, keep_alive))
                << "status " << response.status << ", keep-alive " << keep_alive;
        }
    }
}

TEST(AnswerBytes, LeaveToBeastWhatItWouldRewrite) {
    // The first three are statuses that HTTP defines without a body, the next three set connection
    // or framing headers themselves, and 1000 does not fit the three digits of a status line.
    const std::vector<HttpResponse> refused = {
        answer(204, {}, ""),
        answer(304, {{"etag", "\"1\""}}, ""),
        answer(101, {}, ""),
        answer(200, {{"Connection", "keep-alive"}}, "x"),
        answer(200, {{"content-length", "1"}}, "x"),
        answer(200, {{"Transfer-Encoding", "chunked"}}, "x"),
        answer(1000, {}, "x"),
    };
    for (const auto& response : refused) {
        std::string out = "untouched";
        EXPECT_FALSE(http_detail::append_whole_answer(out, response, true, response.body)) << response.status;
        // A refusal must leave the buffer as it was, since a partial head left behind would
        // precede whatever the caller writes next.
        EXPECT_EQ(out, "untouched");
    }
}

}  // namespace
}  // namespace qorva
