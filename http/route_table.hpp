// The API route table: (method, pattern) → handler, matched by path segment.
//
// Patterns are made of literal segments, "{name}" parameters (one non-empty
// segment) and a final "{*name}" tail (the rest of the path, slashes
// included). Literal segments win over parameters and parameters over tails,
// whatever the order of registration. A GET handler also answers HEAD.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "http/types.hpp"

namespace qorva {

// A lane: the requests that wait on one thing outside the process which
// may never answer (a file system, a network share, another program's
// lock, a remote service). A thread inside such a wait cannot be ended, so
// the server lets at most `workers` requests of one lane hold a worker at
// once; the others wait for the lane without holding one, oldest first,
// and once they have waited `wait` they are answered 503 `busy_code` with
// a Retry-After of `retry_after_seconds`. Whatever hangs then costs its
// lane's workers and nothing else.
//
// `key` names the lane of one request from the server's state, its decoded
// path parameters and its raw query; nothing sends the request through no
// lane. It runs on the I/O thread that read the request and must answer at
// once: from memory only, never a file system, the database or a lock held
// across a wait. Requests of different routes share a lane when their keys
// are equal (the first to enter a lane sets its bound). The lane is held
// from the handler's start to the end of its answer's reads from a file,
// so a handler that waits long on anything else (a model, an agent, a
// build) names none: it would hold its lane as long.
//
// A route names its lane in RouteOptions::gate; an answer that waits for
// its turn (AnswerWait) takes the route's lane again when it is built.
//
//   routes.get("/things/{id}", handler, {.gate = std::make_shared<const WorkGate>(WorkGate{
//       .key = [](const AppState&, const auto& params, std::string_view) { return "thing:" + params.at("id"); },
//       .busy_code = "thing.busy"})});
struct WorkGate {
    std::function<std::optional<std::string>(const AppState& state, const PathParams& params,
                                             std::string_view query)>
        key;
    // For a route whose path names no product (the product is named in
    // its JSON body): the key told once the body is read, asked instead of
    // `key`, under the same rules. A streamed body is not read yet when the
    // lane is asked, and is seen empty.
    std::function<std::optional<std::string>(const AppState& state, const PathParams& params,
                                             std::string_view query, std::string_view body)>
        body_key;
    std::string busy_code;
    // For a route whose lane depends on where the request goes: the busy
    // code of the lane `key` named (a literal's text, kept for the server's
    // life); unset takes `busy_code`.
    std::function<std::string_view(std::string_view key)> busy_code_of;
    // At most this many of the lane's requests hold a worker; 0 takes the
    // server's HttpServerOptions::gate_workers.
    std::size_t workers = 0;
    // For a route whose lane depends on where the request goes: the bound
    // of the lane `key` named (0: the server's); unset takes `workers`.
    std::function<std::size_t(std::string_view key)> workers_of;
    // How long a request waits for the lane before its 503; unset takes the
    // server's ConnectionTimeouts::gate.
    std::optional<std::chrono::milliseconds> wait;
    int retry_after_seconds = 5;
};

// The lane of requests whose path parameter `param` holds the same decimal
// id (an optional sign, digits, within 64 bits): `family`:<id>, so "7" and
// "+07" share one; nothing for any other value.
std::shared_ptr<const WorkGate> gate_by_id(std::string family, std::string param, std::string busy_code);

// The id of such a parameter (an optional sign, decimal digits, within 64
// bits); nothing for any other value or a missing parameter.
std::optional<std::int64_t> id_param(const PathParams& params, const std::string& param);

// Request bodies are read under this limit unless the route sets its own.
inline constexpr std::size_t kDefaultBodyLimit = 2 * 1024 * 1024;

struct RouteOptions {
    // Most bytes the route's body reader delivers; it covers every method of
    // the path. Unset keeps the default (or a limit set by another method).
    std::optional<std::size_t> body_limit;
    // The handler reads the body itself, while it arrives, through
    // HttpRequest::read_body (uploads that must not be held in memory). It
    // covers this method only.
    bool streamed_body = false;
    // The handler answers from memory at once: no database, file, lock or
    // child to wait for. The server runs it on the I/O thread that read the
    // request, without the hand-over to a worker and back. It covers this
    // method only.
    bool never_blocks = false;
    // Tried on the I/O thread first (see AtOnceHandler); the handler runs
    // on a worker when it answers nothing. It covers this method only.
    AtOnceHandler at_once;
    // The request starts work (a build, a child process, a call to a browser,
    // a device, a model or the platform, a file written, a walk of a folder it
    // names): it is answered only when it carries the interface's proof (see
    // Router), which no picture, link, form or frame of any page can send,
    // whatever the method. Unset, every method but GET starts work and a GET
    // starts none, so a new route that changes something cannot forget it.
    // False on a route that changes something only for the holder of a
    // header token of its own, checked by its handler (the agents' bridge and
    // tool endpoints): no page can send that one either. It covers this
    // method only.
    std::optional<bool> interface_only;
    // The lane the handler waits in (see WorkGate); it covers this method only.
    std::shared_ptr<const WorkGate> gate;
};

// One registered route as the table holds it, for checks over every route.
struct RouteInfo {
    std::string method;
    std::string pattern;  // as registered: "/products/{id}/docs/{*path}"
    bool interface_only = false;
    const WorkGate* gate = nullptr;  // its lane, if any
    bool streamed_body = false;
};

struct RouteMatch {
    enum class Kind { Handler, MethodNotAllowed, NotFound };
    Kind kind = Kind::NotFound;
    const Handler* handler = nullptr;             // the route's handler or the fallback
    PathParams params;    // decoded path parameters
    std::string allow;                            // Allow header for MethodNotAllowed
    std::size_t body_limit = kDefaultBodyLimit;
    bool streamed_body = false;
    bool never_blocks = false;
    bool interface_only = false;
    const AtOnceHandler* at_once = nullptr;
    const WorkGate* gate = nullptr;
};

class RouteTable {
public:
    RouteTable();
    ~RouteTable();
    RouteTable(RouteTable&&) noexcept;
    RouteTable& operator=(RouteTable&&) noexcept;

    // Registers `handler` for `method` on `pattern` ("/products/{id}").
    // Registering the same method and pattern twice is a programming error
    // and throws std::logic_error, as does a malformed pattern.
    RouteTable& add(std::string_view method, std::string_view pattern, Handler handler, RouteOptions options = {});
    RouteTable& get(std::string_view pattern, Handler handler, RouteOptions options = {});
    RouteTable& post(std::string_view pattern, Handler handler, RouteOptions options = {});
    RouteTable& put(std::string_view pattern, Handler handler, RouteOptions options = {});
    RouteTable& patch(std::string_view pattern, Handler handler, RouteOptions options = {});
    RouteTable& del(std::string_view pattern, Handler handler, RouteOptions options = {});

    // Sets RouteOptions::interface_only on a route registered before, for a
    // list of such routes kept in one place. A method and pattern that name
    // no route are a programming error (std::logic_error).
    RouteTable& mark_interface_only(std::string_view method, std::string_view pattern);

    // Sets `gate` on every route registered before whose method changes
    // something (any but GET, HEAD and OPTIONS) and that has no gate of its
    // own, so one list of routes keeps them all in one lane.
    RouteTable& gate_unguarded_writes(std::shared_ptr<const WorkGate> gate);

    // An endpoint that takes every method on `prefix` and every path below
    // it ("/explore/mcp", "/explore/mcp/x"). Routes registered below the
    // prefix win over the mount.
    RouteTable& mount(std::string_view prefix, Handler handler, RouteOptions options = {});

    // Answers every path that nothing matches, whatever the method.
    RouteTable& set_fallback(Handler handler);

    // Every route registered, mounts as method "*", in pattern order, with
    // its mark and its lane (for the checks that run over every route).
    std::vector<RouteInfo> routes() const;

    // Matches a raw (still percent-encoded) path such as "/products/12".
    RouteMatch match(std::string_view method, std::string_view raw_path) const;


    struct Node;  // opaque segment tree

private:
    std::unique_ptr<Node> root_;
    Handler fallback_;
};

// The fallback of the API: 404 "http.notFound".
HttpResponse api_not_found(const AppState& state, HttpRequest& request);

}  // namespace qorva
