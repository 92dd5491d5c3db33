// The API route table: (method, pattern) → handler, matched by path segment.
//
// Patterns are made of literal segments, "{name}" parameters (one non-empty
// segment) and a final "{*name}" tail (the rest of the path, slashes
// included). Literal segments win over parameters and parameters over tails,
// whatever the order of registration. A GET handler also answers HEAD.
#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "http/types.hpp"

namespace qorva {

// Requests that read one place which may stop answering (a product's docs
// folder on a network share that hangs): a thread inside such a read cannot
// be ended, so the server lets at most a few requests of one place hold a
// worker at once (HttpServerOptions::gate_workers); the others wait without
// one, and are answered 503 `busy_code` with a Retry-After once they have
// waited the gate's time-out (ConnectionTimeouts::gate). `key` names the
// place from the path parameters, nothing for a request outside any; it runs
// on the I/O thread and must answer at once.
struct WorkGate {
    std::function<std::optional<std::string>(const std::map<std::string, std::string>& params)> key;
    std::string busy_code;
};

// The gate of requests whose path parameter `param` holds the same decimal
// id (an optional sign, digits, within 64 bits): `family`:<id>, so "7" and
// "+07" share one; nothing for any other value.
std::shared_ptr<const WorkGate> gate_by_id(std::string family, std::string param, std::string busy_code);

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
    // The place the handler reads (see WorkGate); it covers this method only.
    std::shared_ptr<const WorkGate> gate;
};

// One registered route as the table holds it, for checks over every route.
struct RouteInfo {
    std::string method;
    std::string pattern;  // as registered: "/products/{id}/docs/{*path}"
    bool interface_only = false;
};

struct RouteMatch {
    enum class Kind { Handler, MethodNotAllowed, NotFound };
    Kind kind = Kind::NotFound;
    const Handler* handler = nullptr;             // the route's handler or the fallback
    std::map<std::string, std::string> params;    // decoded path parameters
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

    // Every route registered, mounts as method "*", in pattern order.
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
