/*
 * Keeps the routes as a tree with one node per path segment. Registration walks a pattern through
 * insert_pattern, creating nodes as needed, and hangs handlers on the last one; match splits a raw
 * path the same way, lets find pick a node, and only then looks at the method. The RouteMatch it
 * returns points into the tree and at the fallback, so the table has to stay alive, and in place,
 * while a match is in use. Parameters are decoded after the split, so an encoded slash does not
 * divide a segment.
 */
#include "http/route_table.hpp"

#include <charconv>
#include <cstdint>
#include <set>
#include <stdexcept>
#include <utility>
#include <vector>

#include <boost/container/small_vector.hpp>

#include "core/error.hpp"
#include "http/json_body.hpp"

namespace qorva {

// One position in a path. It has at most one parameter child and one tail child, so all patterns
// passing through it share their names. A node without methods or mount is only a step on the way
// to longer patterns.
struct RouteTable::Node {
    std::map<std::string, std::unique_ptr<Node>, std::less<>> literals;
    std::unique_ptr<Node> param;
    std::string param_name;
    std::unique_ptr<Node> tail;
    std::string tail_name;
    // Everything a method of this node was registered with, found by one
    // look-up per request.
    struct Method {
        Handler handler;
        std::string pattern;
        bool streamed = false;
        bool never_blocks = false;
        bool interface_only = false;
        AtOnceHandler at_once;
        // Shared, as one gate may serve many routes; match and routes hand out the bare pointer,
        // which this reference keeps valid.
        std::shared_ptr<const WorkGate> gate;
    };
    // Sorted by name, which also fixes the order of the Allow header and of routes().
    std::map<std::string, Method, std::less<>> methods;
    // Kept by the node and not by the method, so it covers every method of the path.
    std::optional<std::size_t> body_limit;
    Handler mount;
    std::optional<std::size_t> mount_body_limit;
    bool mount_interface_only = true;
};

namespace {

// Paths have few segments: kept beside the caller, not on the heap.
using Segments = boost::container::small_vector<std::string_view, 16>;

// The segments are views into `path`, which must outlive them. "/a/b" gives "a" and "b", "/a/"
// gives "a" and an empty segment, and "/" gives one empty segment, so a trailing slash makes a
// different route. A path without a leading slash gives none.
Segments split_segments(std::string_view path) {
    Segments segments;
    if (path.empty() || path.front() != '/') return segments;
    std::size_t start = 1;
    while (true) {
        const auto slash = path.find('/', start);
        if (slash == std::string_view::npos) {
            segments.push_back(path.substr(start));
            break;
        }
        segments.push_back(path.substr(start, slash - start));
        start = slash + 1;
    }
    return segments;
}

std::string decode_param(std::string_view raw) {
    // Text that cannot be decoded reaches the handler as it was sent; the request is not refused
    // for it.
    auto decoded = percent_decode(raw, false);
    return decoded ? std::move(*decoded) : std::string(raw);
}

template <class Methods>
std::string allow_header(const Methods& methods) {
    std::string allow;
    const auto append = [&](std::string_view name) {
        if (!allow.empty()) allow += ',';
        allow += name;
    };
    for (const auto& [name, method] : methods) {
        append(name);
        // HEAD is listed where a GET handler would answer it: GET and POST give "GET,HEAD,POST". A
        // HEAD registered by itself is listed by its own turn of the loop, not twice.
        if (name == "GET" && !methods.contains("HEAD")) append("HEAD");
    }
    return allow;
}

// What find fills in: the node it chose, whether its mount or its methods are meant, and the
// parameters gathered on the way back up.
struct Found {
    const RouteTable::Node* node = nullptr;
    bool mounted = false;
    PathParams params;
};

}  // namespace

// These are defined here because std::unique_ptr needs the complete Node to destroy it, and the
// header only declares that type.
RouteTable::RouteTable() : root_(std::make_unique<Node>()) {}
RouteTable::~RouteTable() = default;
RouteTable::RouteTable(RouteTable&&) noexcept = default;
RouteTable& RouteTable::operator=(RouteTable&&) noexcept = default;

namespace {

// Walks (creating) the nodes of a pattern.
template <class NodeT>
NodeT* insert_pattern(NodeT* node, std::string_view pattern) {
    if (pattern.empty() || pattern.front() != '/') {
        throw std::logic_error("route pattern must begin with '/': " + std::string(pattern));
    }
    const auto segments = split_segments(pattern);
    for (std::size_t i = 0; i < segments.size(); ++i) {
        const auto segment = segments[i];
        // "{}" passes this test and is refused below for its empty name; a lone "{" is an ordinary
        // literal.
        if (segment.size() >= 2 && segment.front() == '{' && segment.back() == '}') {
            auto name = segment.substr(1, segment.size() - 2);
            if (!name.empty() && name.front() == '*') {
                // A tail takes the rest of the path, so a segment after it could never be reached.
                if (i + 1 != segments.size()) throw std::logic_error("tail parameter must end the pattern");
                name.remove_prefix(1);
                if (!node->tail) node->tail = std::make_unique<NodeT>();
                else if (node->tail_name != name) throw std::logic_error("conflicting tail parameter names");
                node->tail_name = std::string(name);
                return node->tail.get();
            }
            if (name.empty()) throw std::logic_error("empty parameter name");
            if (!node->param) node->param = std::make_unique<NodeT>();
            else if (node->param_name != name) {
                throw std::logic_error("conflicting parameter names at one position: " + std::string(pattern));
            }
            // Patterns that share a position must agree on the name: "/things/{id}" and
            // "/things/{id}/docs" use one node, while "/things/{key}/docs" beside them throws.
            node->param_name = std::string(name);
            node = node->param.get();
            continue;
        }
        auto it = node->literals.find(segment);
        if (it == node->literals.end()) it = node->literals.emplace(std::string(segment), std::make_unique<NodeT>()).first;
        node = it->second.get();
    }
    return node;
}

// Depth-first search: literal, then parameter, then tail, then a mount.
bool find(const RouteTable::Node* node, const Segments& segments, std::size_t index,
          std::string_view raw_path, std::size_t offset, Found& found) {
    // The path is used up. The method is not asked here, so a node with any method ends the
    // search: with POST on "/things/new" and GET on "/things/{id}", a GET of "/things/new" is
    // answered 405. A node with neither methods nor mount returns false, and the caller tries its
    // next branch.
    if (index == segments.size()) {
        if (!node->methods.empty()) {
            found.node = node;
            return true;
        }
        if (node->mount) {
            found.node = node;
            found.mounted = true;
            return true;
        }
        return false;
    }
    const auto segment = segments[index];
    // `offset` is where the slash before the current segment stands in raw_path. In "/a/bc" it
    // goes from 0 to 0 + 1 + 1 = 2, the second slash.
    const std::size_t next_offset = offset + 1 + segment.size();
    // Literals are compared with the raw segment, so a percent-encoded spelling of one does not
    // match it.
    if (const auto it = node->literals.find(segment); it != node->literals.end()) {
        if (find(it->second.get(), segments, index + 1, raw_path, next_offset, found)) return true;
    }
    // An empty segment is no parameter value: "/things/" does not match "/things/{id}".
    if (node->param && !segment.empty()) {
        if (find(node->param.get(), segments, index + 1, raw_path, next_offset, found)) {
            // Room for the route's few parameters at once.
            if (found.params.capacity() == 0) found.params.reserve(4);
            // Added only once the rest of the path has matched, so a branch that was given up
            // leaves no parameters behind.
            found.params.emplace(node->param_name, decode_param(segment));
            return true;
        }
    }
    if (node->tail) {
        // Taken from the raw path to keep its slashes: in "/files/a/b" the offset at the node of
        // "files" is 6, so the rest is "a/b". An empty rest does not match the tail.
        const auto rest = raw_path.substr(offset + 1);
        if (!rest.empty() && !node->tail->methods.empty()) {
            found.node = node->tail.get();
            found.params.reserve(4);
            found.params.emplace(node->tail_name, decode_param(rest));
            return true;
        }
    }
    // Reached when nothing below this node matched. Deeper nodes had their turn first, so of two
    // nested mounts on one branch the longer prefix wins.
    if (node->mount) {
        found.node = node;
        found.mounted = true;
        return true;
    }
    return false;
}

}  // namespace

RouteTable& RouteTable::add(std::string_view method, std::string_view pattern, Handler handler, RouteOptions options) {
    Node* node = insert_pattern(root_.get(), pattern);
    // Unless the options say otherwise, interface_only is false for GET and true for any other
    // method.
    Node::Method route{.handler = std::move(handler),
                       .pattern = std::string(pattern),
                       .streamed = options.streamed_body,
                       .never_blocks = options.never_blocks,
                       .interface_only = options.interface_only.value_or(method != "GET"),
                       .at_once = std::move(options.at_once),
                       .gate = std::move(options.gate)};
    if (!node->methods.emplace(std::string(method), std::move(route)).second) {
        throw std::logic_error("route registered twice: " + std::string(method) + " " + std::string(pattern));
    }
    // Written only when set, so a method added later without a limit keeps the one already there;
    // a later limit replaces it for the whole path.
    if (options.body_limit) node->body_limit = options.body_limit;
    return *this;
}

RouteTable& RouteTable::get(std::string_view p, Handler h, RouteOptions o) { return add("GET", p, std::move(h), std::move(o)); }
RouteTable& RouteTable::post(std::string_view p, Handler h, RouteOptions o) { return add("POST", p, std::move(h), std::move(o)); }
RouteTable& RouteTable::put(std::string_view p, Handler h, RouteOptions o) { return add("PUT", p, std::move(h), std::move(o)); }
RouteTable& RouteTable::patch(std::string_view p, Handler h, RouteOptions o) { return add("PATCH", p, std::move(h), std::move(o)); }
RouteTable& RouteTable::del(std::string_view p, Handler h, RouteOptions o) { return add("DELETE", p, std::move(h), std::move(o)); }

RouteTable& RouteTable::mark_interface_only(std::string_view method, std::string_view pattern) {
    // The pattern has to use the parameter names it was registered with, or insert_pattern throws
    // for the conflict.
    Node* node = insert_pattern(root_.get(), pattern);
    const auto found = node->methods.find(method);
    if (found == node->methods.end()) {
        throw std::logic_error("no route to mark: " + std::string(method) + " " + std::string(pattern));
    }
    found->second.interface_only = true;
    return *this;
}

namespace {

// Visits the whole tree below `node`. Besides routes with a gate of their own it passes over
// never_blocks routes, which hold no worker, and it leaves mounts alone.
void gate_writes_below(RouteTable::Node& node, const std::shared_ptr<const WorkGate>& gate) {
    for (auto& [method, route] : node.methods) {
        if (method == "GET" || method == "HEAD" || method == "OPTIONS" || route.gate || route.never_blocks) continue;
        route.gate = gate;
    }
    for (auto& [segment, child] : node.literals) gate_writes_below(*child, gate);
    if (node.param) gate_writes_below(*node.param, gate);
    if (node.tail) gate_writes_below(*node.tail, gate);
}

}  // namespace

RouteTable& RouteTable::gate_unguarded_writes(std::shared_ptr<const WorkGate> gate) {
    gate_writes_below(*root_, gate);
    return *this;
}

// Of the options only body_limit and interface_only are kept for a mount; a match on it leaves the
// other fields of RouteMatch at their defaults. The prefix may hold parameters, which are passed
// on like a route's.
RouteTable& RouteTable::mount(std::string_view prefix, Handler handler, RouteOptions options) {
    Node* node = insert_pattern(root_.get(), prefix);
    if (node->mount) throw std::logic_error("prefix mounted twice: " + std::string(prefix));
    node->mount = std::move(handler);
    node->mount_body_limit = options.body_limit;
    // A mount takes every method, changes included.
    node->mount_interface_only = options.interface_only.value_or(true);
    return *this;
}

RouteTable& RouteTable::set_fallback(Handler handler) {
    fallback_ = std::move(handler);
    return *this;
}

RouteMatch RouteTable::match(std::string_view method, std::string_view raw_path) const {
    RouteMatch result;
    const auto segments = split_segments(raw_path);
    Found found;
    // An empty path, or one that does not begin with a slash, has no segments and goes straight to
    // the fallback.
    if (!segments.empty() && find(root_.get(), segments, 0, raw_path, 0, found)) {
        const Node* node = found.node;
        result.params = std::move(found.params);
        if (found.mounted) {
            result.kind = RouteMatch::Kind::Handler;
            result.handler = &node->mount;
            result.body_limit = node->mount_body_limit.value_or(kDefaultBodyLimit);
            result.interface_only = node->mount_interface_only;
            return result;
        }
        result.body_limit = node->body_limit.value_or(kDefaultBodyLimit);
        auto it = node->methods.find(method);
        // A HEAD without its own handler takes over everything GET was registered with, its gate
        // and interface_only mark included.
        if (it == node->methods.end() && method == "HEAD") it = node->methods.find(std::string_view("GET"));
        if (it != node->methods.end()) {
            const auto& route = it->second;
            result.kind = RouteMatch::Kind::Handler;
            result.handler = &route.handler;
            result.streamed_body = route.streamed;
            result.never_blocks = route.never_blocks;
            result.interface_only = route.interface_only;
            // Left null for a route without one, so the caller can test the pointer alone.
            if (route.at_once) result.at_once = &route.at_once;
            result.gate = route.gate.get();
            return result;
        }
        // The path exists but not for this method. The fallback is not tried, and the parameters
        // are dropped since no handler will run.
        result.kind = RouteMatch::Kind::MethodNotAllowed;
        result.allow = allow_header(node->methods);
        result.params.clear();
        return result;
    }
    // The fallback runs with the default body limit, no gate and interface_only false. Without one
    // the kind stays NotFound.
    if (fallback_) {
        result.kind = RouteMatch::Kind::Handler;
        result.handler = &fallback_;
    }
    return result;
}

namespace {

// Rebuilds each pattern from the names on the way down, such as "/products/{id}/docs/{*path}".
// Children are visited in the order find tries them: literals, parameter, tail.
void collect_routes(const RouteTable::Node& node, const std::string& prefix, std::vector<RouteInfo>& out) {
    const std::string here = prefix.empty() ? "/" : prefix;
    for (const auto& [method, route] : node.methods) out.push_back({method, here, route.interface_only, route.gate.get(), route.streamed});
    if (node.mount) out.push_back({"*", here, node.mount_interface_only, nullptr, false});
    for (const auto& [literal, child] : node.literals) collect_routes(*child, prefix + "/" + literal, out);
    if (node.param) collect_routes(*node.param, prefix + "/{" + node.param_name + "}", out);
    if (node.tail) collect_routes(*node.tail, prefix + "/{*" + node.tail_name + "}", out);
}

}  // namespace

std::vector<RouteInfo> RouteTable::routes() const {
    std::vector<RouteInfo> out;
    collect_routes(*root_, "", out);
    return out;
}

std::optional<std::int64_t> id_param(const PathParams& params, const std::string& param) {
    const auto found = params.find(param);
    if (found == params.end()) return std::nullopt;
    std::string_view text = found->second;
    if (text.starts_with('+') || text.starts_with('-')) text.remove_prefix(1);
    // std::from_chars would accept a minus of its own, so without this test "+-7" would pass as
    // -7.
    if (text.empty() || text.front() < '0' || text.front() > '9') return std::nullopt;
    std::int64_t id = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), id);
    // Refuses digits with something after them, such as "12x", and numbers too large for 64 bits.
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    // `text` has lost its sign by now, so the sign is read from the parameter itself.
    if (found->second.starts_with('-')) id = -id;
    return id;
}

// The key is built from the parsed number, not from the text: with family "thing" both "7" and
// "+07" give "thing:7". A value that is no id names no lane, and its handler runs without waiting
// for one. The strings are moved into the key function, so the gate depends on nothing of the
// caller's.
std::shared_ptr<const WorkGate> gate_by_id(std::string family, std::string param, std::string busy_code) {
    auto key = [family = std::move(family), param = std::move(param)](
                   const AppState&, const PathParams& params,
                   std::string_view) -> std::optional<std::string> {
        const auto id = id_param(params, param);
        if (!id) return std::nullopt;
        return family + ":" + std::to_string(*id);
    };
    return std::make_shared<const WorkGate>(WorkGate{.key = std::move(key), .busy_code = std::move(busy_code)});
}

// Throws instead of returning; Router::run catches the error and turns it into the answer.
HttpResponse api_not_found(const AppState&, HttpRequest&) { throw not_found("http.notFound"); }

}  // namespace qorva
