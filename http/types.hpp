// Plain request and response records shared by the router and every handler.
// Deliberately free of Beast and Asio so handler files stay cheap to compile.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/container/flat_map.hpp>

namespace qorva {

struct AppState;
class OpenFile;

// Header names compare without regard to ASCII case.
struct HeaderNameLess {
    using is_transparent = void;
    bool operator()(std::string_view a, std::string_view b) const noexcept;
};
// Held in one block, in name order (values of one name in the order they
// were added): a request or an answer has a handful of headers, and a node
// of their own for each cost an allocation and a cache miss apiece.
using HeaderMap = boost::container::flat_multimap<std::string, std::string, HeaderNameLess>;

// A route's path parameters ("{id}" → value, decoded): a route has one or
// two, held in one block rather than in nodes of their own.
using PathParams = boost::container::flat_map<std::string, std::string, std::less<>>;

struct HttpRequest {
    std::string method;                // "GET", "POST", …
    std::string target;                // path and query as received
    std::string path;                  // decoded path without the query
    std::string query;                 // raw query text after '?', without it
    HeaderMap headers;
    std::string body;                  // whole body, read under the route's limit
    // Set instead of `body` on routes that stream their body: reads up to
    // `size` bytes into `out` and answers how many, 0 at the end of the body.
    // Throws BodyReadError when the body cannot be read (connection broken
    // or stalled, the route's limit passed).
    std::function<std::size_t(char* out, std::size_t size)> read_body;
    PathParams path_params;
    std::string remote_addr;           // peer address, "127.0.0.1:53211"

    // First value of a header, if present.
    std::optional<std::string> header(std::string_view name) const;
};

struct HttpResponse;

// An answer that must wait for its turn (a free export slot) first, and
// waits without holding a worker thread: the server calls `start` once, on
// its I/O thread, which calls `ready` once the turn has come (at once, or
// later from any thread). The server then runs `then` on a worker for the
// real answer, also once its wait is over without the turn (`then` says
// how it ends without one): `limit` after it began, or, with `until`, the
// moment `until` tells once it has come (a line that moves meanwhile tells
// a later one). A client that hangs up first gets no answer:
// the server calls `abandon` instead, so the turn goes to whoever waits next.
// `start` and `abandon` must not block. Only the answers of handlers that
// run on a worker with their whole body read may wait.
struct AnswerWait {
    std::function<void(std::function<void()> ready)> start;
    std::function<void()> abandon;
    std::function<HttpResponse()> then;
    std::chrono::milliseconds limit{0};
    std::function<std::chrono::steady_clock::time_point()> until;
};

struct HttpResponse {
    std::uint16_t status = 200;
    HeaderMap headers;
    std::string body;
    // When set, the body is streamed from this file instead of `body`.
    std::optional<std::filesystem::path> body_file;
    // When set, the body is this file, already opened (and checked) by the
    // handler: its size when opened, sent straight from the file, never
    // read into memory.
    std::shared_ptr<const OpenFile> body_open_file;
    // When set, the body is this text, kept by a cache and shared with it
    // rather than copied into `body` for every answer.
    std::shared_ptr<const std::string> body_shared;
    // When set, the body is produced in chunks (event streams): the producer
    // runs on a worker thread and calls `write` per chunk; `write` returns
    // false once the client is gone, and returning ends the response. An
    // empty chunk sends nothing and only checks that the client is still there.
    std::function<void(const std::function<bool(std::string_view)>& write)> body_stream;
    // When set, nothing is answered yet: see AnswerWait.
    std::shared_ptr<AnswerWait> wait;

    HttpResponse& set_header(std::string name, std::string value);
    std::optional<std::string> header(std::string_view name) const;

    static HttpResponse text(std::uint16_t status, std::string body);
    static HttpResponse json_text(std::uint16_t status, std::string json_body);
    static HttpResponse empty(std::uint16_t status);
};

// A handler gets its own view of the shared state and the request. It
// returns a response or throws ApiError (or RequestRejection for input the
// HTTP layer refuses before a handler would look at it); any other exception
// becomes "internal.error".
using Handler = std::function<HttpResponse(const AppState&, HttpRequest&)>;

// A first try at a route's answer on the I/O thread that read the request:
// it answers from memory and from files it opens at once, and answers
// nothing when the request needs more (the database, a child, a lock held
// for long, a large read); the route's handler then runs on a worker.
using AtOnceHandler = std::function<std::optional<HttpResponse>(const AppState&, HttpRequest&)>;

// A streamed request body that could not be read to its end.
class BodyReadError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Plain-text refusals of unreadable input: 400, 413, 415, 422.
class RequestRejection : public std::exception {
public:
    RequestRejection(std::uint16_t status, std::string body) : status_(status), body_(std::move(body)) {}
    std::uint16_t status() const noexcept { return status_; }
    const std::string& body() const noexcept { return body_; }
    const char* what() const noexcept override { return body_.c_str(); }
    HttpResponse to_response() const { return HttpResponse::text(status_, body_); }

private:
    std::uint16_t status_;
    std::string body_;
};

// Standard reason phrase of a status code, empty when it has none.
std::string_view status_reason(unsigned status);

// A Host header or the authority of an Origin split into its host ("name",
// "1.2.3.4" or "[v6]", as written) and its port text (digits, empty when
// none). Nothing for anything else: user information ("a:1@b"), a port with
// other characters, white space or bytes a host name cannot hold, so a
// value that merely begins with an allowed name is never taken for it.
struct HostAuthority {
    std::string host;
    std::string port;
};
std::optional<HostAuthority> parse_host_authority(std::string_view authority);

}  // namespace qorva
