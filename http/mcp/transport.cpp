/*
 * Answers Model Context Protocol requests over HTTP and keeps the sessions they belong to.
 * McpService::handle passes a request to Impl, which checks Host and Origin, drops idle sessions
 * and then branches by HTTP method. A POST with initialize builds a session and returns its id in
 * a header; later POSTs name that id and go through classify and dispatch to the tools. A GET
 * holds an event stream open on the session until it is closed or the client is gone, and a DELETE
 * ends it. The session map has one lock and each session another, taken in that order when both
 * are held. A process-wide list of weak references lets a shut-down reach the services still
 * alive.
 */
#include "http/mcp/transport.hpp"

#include <algorithm>
#include <array>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string_view>

#include "core/error.hpp"
#include "core/random_uuid.hpp"

namespace qorva {
namespace {

using Clock = std::chrono::steady_clock;

constexpr int kParseError = -32700;
constexpr int kInvalidRequest = -32600;
constexpr int kMethodNotFound = -32601;
constexpr int kInvalidParams = -32602;
constexpr int kInternalError = -32603;

constexpr std::array<std::string_view, 2> kSupportedVersions{"2025-03-26", "2024-11-05"};

std::string ascii_lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

std::string_view trim_ascii(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
}

// The host part of a Host or Origin authority: "[::1]:80" → "::1", "a:80" → "a";
// empty for a malformed one (user information, a port that is not digits).
std::string authority_host(std::string_view authority) {
    const auto parts = parse_host_authority(trim_ascii(authority));
    if (!parts) return {};
    if (parts->host.starts_with('[')) return parts->host.substr(1, parts->host.size() - 2);
    return parts->host;
}

// Names are compared without port and letter case. An empty host, which is what authority_host
// gives for a malformed authority, is refused before the list is looked at.
bool host_allowed(const std::vector<std::string>& allowed, std::string_view host) {
    if (host.empty()) return false;
    const std::string lower = ascii_lower(host);
    for (const auto& name : allowed) {
        if (ascii_lower(name) == lower) return true;
    }
    return false;
}

// Media types listed in an Accept or Content-Type header, lower case, without parameters.
std::vector<std::string> media_types(std::string_view header) {
    std::vector<std::string> types;
    while (!header.empty()) {
        const std::size_t comma = header.find(',');
        std::string_view item = header.substr(0, comma);
        item = trim_ascii(item.substr(0, item.find(';')));
        if (!item.empty()) types.push_back(ascii_lower(item));
        if (comma == std::string_view::npos) break;
        header.remove_prefix(comma + 1);
    }
    return types;
}

bool accepts(const HttpRequest& request, std::string_view type) {
    const auto header = request.header("Accept");
    if (!header) return false;
    const std::string family = std::string(type.substr(0, type.find('/'))) + "/*";
    for (const auto& listed : media_types(*header)) {
        if (listed == type || listed == "*/*" || listed == family) return true;
    }
    return false;
}

HttpResponse plain(std::uint16_t status, std::string text) { return HttpResponse::text(status, std::move(text)); }

// The id is null when the failure cannot be tied to one request, as with unparsable text or an
// invalid message.
Json rpc_error(const Json& id, int code, std::string message) {
    return Json{{"jsonrpc", "2.0"}, {"id", id}, {"error", Json{{"code", code}, {"message", std::move(message)}}}};
}

Json rpc_result(const Json& id, Json result) {
    return Json{{"jsonrpc", "2.0"}, {"id", id}, {"result", std::move(result)}};
}

HttpResponse json_answer(std::uint16_t status, const Json& body) {
    return HttpResponse::json_text(status, to_json_text(body));
}

enum class MessageKind { Request, Notification, Response, Invalid };

// Sorts a message by its shape alone; whether the method exists is left to dispatch. A method
// member is looked at before result or error, so a message carrying both counts as a request.
MessageKind classify(const Json& message) {
    if (!message.is_object()) return MessageKind::Invalid;
    const auto version = message.find("jsonrpc");
    if (version == message.end() || *version != "2.0") return MessageKind::Invalid;
    const auto id = message.find("id");
    // Null, fractional, boolean and structured ids do not count.
    // {"jsonrpc":"2.0","id":null,"method":"ping"} is therefore Invalid, not a notification,
    // because the id member is present.
    const bool valid_id = id != message.end() && (id->is_string() || id->is_number_integer());
    const auto method = message.find("method");
    if (method != message.end()) {
        if (!method->is_string()) return MessageKind::Invalid;
        if (id == message.end()) return MessageKind::Notification;
        return valid_id ? MessageKind::Request : MessageKind::Invalid;
    }
    if (valid_id && (message.contains("result") || message.contains("error"))) return MessageKind::Response;
    return MessageKind::Invalid;
}

// classify must run first: it proves that the message is an object with a method member, which the
// const lookup after it relies on. An initialize without an id is a notification and opens no
// session.
bool is_initialize(const Json& message) {
    return classify(message) == MessageKind::Request && message["method"] == "initialize";
}

}  // namespace

McpToolServer::McpToolServer(std::string name, std::string version, std::vector<McpTool> tools,
                             std::string instructions)
    : name_(std::move(name)), version_(std::move(version)), tools_(std::move(tools)),
      instructions_(std::move(instructions)) {}

// With duplicate names the first tool wins. The pointer leads into tools_, so it is valid only
// while this server object lives.
const McpTool* McpToolServer::find(std::string_view tool_name) const {
    for (const auto& tool : tools_) {
        if (tool.name == tool_name) return &tool;
    }
    return nullptr;
}

// With is_error set this is still a successful JSON-RPC result whose content reports the failure.
// A tool that wants a JSON-RPC error throws McpRpcError instead.
Json mcp_text_result(std::string text, bool is_error) {
    return Json{{"content", Json::array({Json{{"type", "text"}, {"text", std::move(text)}}})}, {"isError", is_error}};
}

// Shared by the store, the requests in progress and an open event stream, so removing it from the
// store never destroys it under a user. The mutex guards closed, stream_open and last_used; server
// is set before the session is stored and only read afterwards.
struct McpSession {
    std::shared_ptr<const McpToolServer> server;
    std::mutex mutex;
    std::condition_variable changed;
    bool closed = false;
    bool stream_open = false;
    Clock::time_point last_used = Clock::now();

    void touch() {
        std::lock_guard lock(mutex);
        last_used = Clock::now();
    }
    void close() {
        {
            // The flag changes under the mutex so that a stream between testing it and going to
            // sleep cannot miss the wake-up. Notifying after the release lets the woken thread
            // take the mutex at once.
            std::lock_guard lock(mutex);
            closed = true;
        }
        changed.notify_all();
    }
};

// Lock order: sessions_mutex first, then a session's mutex. Code holding a session's mutex must
// not ask for sessions_mutex, or it can deadlock with close_all and drop_idle_sessions.
struct McpService::Impl {
    McpServerFactory factory;
    McpTransportSettings settings;
    mutable std::shared_mutex sessions_mutex;
    // The transparent comparison lets find_session look up a string_view without building a
    // string.
    std::map<std::string, std::shared_ptr<McpSession>, std::less<>> sessions;
    bool shut = false;  // under sessions_mutex

    // May run more than once, for example at shut-down and again from the destructor; the second
    // run finds an empty map. The shut flag is never reset.
    void close_all() {
        std::unique_lock lock(sessions_mutex);
        shut = true;
        for (auto& [id, session] : sessions) session->close();
        sessions.clear();
    }

    // There is no timer: expiry happens when a request passes the Host and Origin checks. With a
    // 30 minute timeout, a session last used at 12:00 is dropped by whichever request arrives
    // after 12:30, and if that request is its own it gets the 404.
    void drop_idle_sessions() {
        const auto now = Clock::now();
        std::unique_lock lock(sessions_mutex);
        for (auto it = sessions.begin(); it != sessions.end();) {
            bool idle = false;
            {
                // This lock ends with the block because close() takes the same non-recursive
                // mutex. A session with an open stream is never idle, whatever its last_used says.
                std::lock_guard session_lock(it->second->mutex);
                idle = !it->second->stream_open && now - it->second->last_used > settings.session_idle_timeout;
            }
            if (idle) {
                it->second->close();
                it = sessions.erase(it);
            } else {
                ++it;
            }
        }
    }

    // The pointer is copied while the shared lock is held, so the caller's session stays alive
    // even if another thread erases it right after.
    std::shared_ptr<McpSession> find_session(std::string_view id) const {
        std::shared_lock lock(sessions_mutex);
        const auto it = sessions.find(id);
        return it == sessions.end() ? nullptr : it->second;
    }

    // The session named by the request's header, or the refusal to send.
    std::shared_ptr<McpSession> session_for(const HttpRequest& request, std::optional<HttpResponse>& refusal) const {
        const auto id = request.header(kMcpSessionHeader);
        // A missing or empty header gives 400, an unknown, ended or expired id gives 404. A
        // refusal is set whenever null is returned; the callers dereference it without a test.
        if (!id || id->empty()) {
            refusal = plain(400, "Bad Request: Mcp-Session-Id header is required");
            return nullptr;
        }
        auto session = find_session(*id);
        if (!session) refusal = plain(404, "Not Found: Session not found");
        return session;
    }

    // The host checks come before any work on sessions, so a refused request neither expires nor
    // touches one.
    HttpResponse handle(const AppState& state, const HttpRequest& request, const std::any& access) {
        const auto host = request.header("Host");
        if (!host || !host_allowed(settings.allowed_hosts, authority_host(*host))) {
            return plain(403, "Forbidden: Host header is not allowed");
        }
        // Without an Origin allow-list only pages served from a loopback name may call in.
        if (const auto origin = request.header("Origin")) {
            std::string_view authority = *origin;
            const std::size_t scheme = authority.find("://");
            authority = scheme == std::string_view::npos ? std::string_view{} : authority.substr(scheme + 3);
            authority = authority.substr(0, authority.find('/'));
            if (!host_allowed(settings.allowed_hosts, authority_host(authority))) {
                return plain(403, "Forbidden: Origin header is not allowed");
            }
        }
        drop_idle_sessions();
        if (request.method == "POST") return handle_post(state, request, access);
        if (request.method == "GET") return handle_get(request);
        if (request.method == "DELETE") return handle_delete(request);
        HttpResponse response = plain(405, "Method Not Allowed");
        // Must list the same methods as the branches above.
        response.set_header("Allow", "GET, POST, DELETE");
        return response;
    }

    HttpResponse handle_post(const AppState& state, const HttpRequest& request, const std::any& access) {
        // Both types are demanded although the answers to a POST are built here as plain JSON.
        if (!accepts(request, "application/json") || !accepts(request, "text/event-stream")) {
            return plain(406, "Not Acceptable: Client must accept both application/json and text/event-stream");
        }
        const auto content_type = request.header("Content-Type");
        const auto types = content_type ? media_types(*content_type) : std::vector<std::string>{};
        // A missing header and a list of two types both fail the size test. A charset parameter
        // does no harm, since media_types has removed it.
        if (types.size() != 1 || types.front() != "application/json") {
            return plain(415, "Unsupported Media Type: Content-Type must be application/json");
        }
        Json body;
        try {
            body = parse_json_strict(request.body);
        } catch (const std::exception&) {
            return json_answer(400, rpc_error(nullptr, kParseError, "Parse error"));
        }
        const bool batch = body.is_array();
        // Without this test an empty batch would collect no answers and be acknowledged with 202.
        if (batch && body.empty()) return json_answer(400, rpc_error(nullptr, kInvalidRequest, "Empty batch"));

        // Only an initialize without a session header opens a session. One that carries the header
        // goes through the lookup below and is answered by dispatch with an error.
        if (!batch && is_initialize(body) && !request.header(kMcpSessionHeader)) return initialize(state, body);
        if (batch) {
            // Looks through the whole batch before any message runs, so a refused batch has had no
            // effect.
            for (const auto& message : body) {
                if (is_initialize(message)) {
                    return json_answer(400, rpc_error(nullptr, kInvalidRequest,
                                                      "initialize must not be part of a batch"));
                }
            }
        }

        std::optional<HttpResponse> refusal;
        const auto session = session_for(request, refusal);
        if (!session) return std::move(*refusal);
        // Use is counted from the start of the request. Should the session be dropped while a tool
        // is still running, the local pointer keeps it alive until the answer is built.
        session->touch();

        Json answers = Json::array();
        // Messages run one after another in their order. The batch [ping with id 1, a
        // notification, 7] gives two answers: the result for id 1 and an Invalid Request error
        // with a null id.
        const auto process = [&](const Json& message) {
            switch (classify(message)) {
                case MessageKind::Request:
                    answers.push_back(dispatch(*session, message, request, access));
                    break;
                case MessageKind::Invalid:
                    answers.push_back(rpc_error(nullptr, kInvalidRequest, "Invalid Request"));
                    break;
                case MessageKind::Notification:
                case MessageKind::Response:
                    break;  // nothing to answer; the server sends no requests of its own
            }
        };
        if (batch) {
            for (const auto& message : body) process(message);
        } else {
            process(body);
        }
        // Nothing but notifications and responses leaves no answers, hence 202 without a body.
        if (answers.empty()) return HttpResponse::empty(202);
        // A batch is answered with an array even if it holds a single answer; a single message
        // gets the bare object.
        return json_answer(200, batch ? answers : answers.front());
    }

    // Opens a session. Bad params are reported as a JSON-RPC error under HTTP 200, because the
    // request's id is known, and no session is stored for them.
    HttpResponse initialize(const AppState& state, const Json& message) {
        const Json& params = message.contains("params") ? message["params"] : Json();
        if (!params.is_object() || !params.contains("protocolVersion") || !params["protocolVersion"].is_string()) {
            return json_answer(200, rpc_error(message["id"], kInvalidParams, "Invalid params: protocolVersion"));
        }
        const std::string requested = params["protocolVersion"].get<std::string>();
        // A supported version is echoed and anything else gets the default: "2024-11-05" is
        // answered with itself, "2030-01-01" with "2025-03-26". The client then decides whether it
        // can go on.
        std::string version = kMcpProtocolVersion;
        for (const auto supported : kSupportedVersions) {
            if (requested == supported) version = requested;
        }

        auto session = std::make_shared<McpSession>();
        // The factory runs before sessions_mutex is taken, so a slow one does not hold up other
        // requests. If it is empty or returns null, a server without tools stands in, and
        // session->server is never null for dispatch.
        session->server = factory ? factory(state) : nullptr;
        if (!session->server) session->server = std::make_shared<McpToolServer>("qorva", "0.1.0", std::vector<McpTool>{});
        const McpToolServer& server = *session->server;

        Json result{{"protocolVersion", version},
                    {"capabilities", Json{{"tools", Json{{"listChanged", false}}}}},
                    {"serverInfo", Json{{"name", server.name()}, {"version", server.version()}}}};
        if (!server.instructions().empty()) result["instructions"] = server.instructions();

        std::string id = random_uuid_v4();
        {
            std::unique_lock lock(sessions_mutex);
            // From here on other threads can find the session, so it has to be complete by now.
            sessions.emplace(id, session);
        }
        HttpResponse response = json_answer(200, rpc_result(message["id"], std::move(result)));
        // This header is the only place where the client learns its session id.
        response.set_header(kMcpSessionHeader, id);
        return response;
    }

    // Takes only messages that classify called a Request; id and method are read without further
    // checks. Failures come back as JSON-RPC errors, so one bad call does not spoil the rest of a
    // batch.
    Json dispatch(McpSession& session, const Json& message, const HttpRequest& request, const std::any& access) {
        const Json& id = message["id"];
        const std::string method = message["method"].get<std::string>();
        const Json params = message.contains("params") ? message["params"] : Json::object();
        const McpToolServer& server = *session.server;

        if (method == "ping") return rpc_result(id, Json::object());
        if (method == "initialize") return rpc_error(id, kInvalidRequest, "Session already initialized");
        // The complete list goes out in one answer, and params are ignored. A tool whose schema is
        // not an object is listed with one that admits any object.
        if (method == "tools/list") {
            Json tools = Json::array();
            for (const auto& tool : server.tools()) {
                tools.push_back(Json{{"name", tool.name},
                                     {"description", tool.description},
                                     {"inputSchema", tool.input_schema.is_object() ? tool.input_schema
                                                                                   : Json{{"type", "object"}}}});
            }
            return rpc_result(id, Json{{"tools", std::move(tools)}});
        }
        if (method == "tools/call") {
            if (!params.is_object() || !params.contains("name") || !params["name"].is_string()) {
                return rpc_error(id, kInvalidParams, "Invalid params: name");
            }
            // Left-out arguments become an empty object, but an explicit null is refused by the
            // next check.
            const Json arguments = params.contains("arguments") ? params["arguments"] : Json::object();
            if (!arguments.is_object()) return rpc_error(id, kInvalidParams, "Invalid params: arguments");
            const std::string name = params["name"].get<std::string>();
            const McpTool* tool = server.find(name);
            // An empty function would throw when called, so such a tool is answered like an
            // unknown one.
            if (tool == nullptr || !tool->call) return rpc_error(id, kInvalidParams, "Unknown tool: " + name);
            try {
                // McpToolCall holds references only. They are valid until the call returns, so a
                // tool that goes on working later must copy what it needs.
                return rpc_result(id, tool->call(McpToolCall{request, access, arguments}));
            } catch (const McpRpcError& failure) {
                // The tool's own code and message pass through unchanged; other exceptions end
                // below as kInternalError, with the ApiError code under data.
                return rpc_error(id, failure.code(), failure.what());
            } catch (...) {
                const ApiError error = error_from_exception(std::current_exception());
                Json failure = rpc_error(id, kInternalError, error.message());
                failure["error"]["data"] = Json{{"code", error.code()}};
                return failure;
            }
        }
        return rpc_error(id, kMethodNotFound, "Method not found");
    }

    // Only claims the stream and prepares the response. The waiting happens in body_stream, which
    // is called later with a write function.
    HttpResponse handle_get(const HttpRequest& request) {
        if (!accepts(request, "text/event-stream")) {
            return plain(406, "Not Acceptable: Client must accept text/event-stream");
        }
        std::optional<HttpResponse> refusal;
        const auto session = session_for(request, refusal);
        if (!session) return std::move(*refusal);
        {
            // initialize does not look at shut, so a session may be stored after close_all has
            // run; this test keeps it from opening a stream. If close_all comes in just after the
            // test, the session was already in the map and the closed flag below catches it.
            std::shared_lock shut_lock(sessions_mutex);
            if (shut) return plain(503, "Service Unavailable: the server is shutting down");
        }
        {
            std::lock_guard lock(session->mutex);
            if (session->closed) return plain(404, "Not Found: Session not found");
            if (session->stream_open) {
                return plain(409, "Conflict: Only one standalone event stream is allowed per session");
            }
            // Claimed under the same lock as the test above, so of two simultaneous GETs one gets
            // the stream and the other the 409.
            session->stream_open = true;
            session->last_used = Clock::now();
        }
        HttpResponse response = HttpResponse::empty(200);
        response.set_header("Content-Type", "text/event-stream");
        response.set_header("Cache-Control", "no-cache");
        // The header is known to be present, since session_for found the session by it.
        response.set_header(kMcpSessionHeader, *request.header(kMcpSessionHeader));
        const auto keep_alive = settings.keep_alive;
        const auto hangup_check = std::min(settings.hangup_check, keep_alive);
        // Captures the session and copies of the intervals but not Impl, so a running stream does
        // not depend on the service staying alive.
        response.body_stream = [session, keep_alive, hangup_check](const std::function<bool(std::string_view)>& write) {
            // The server sends no requests or notifications of its own, so
            // the stream carries only keep-alive comments until it ends: when
            // the session closes (DELETE, shut-down) or the client hangs up,
            // which an empty write finds out without sending anything.
            std::unique_lock lock(session->mutex);
            // Due at once, so the first pass sends a comment immediately. With the default
            // settings empty writes follow about every 500 ms, and the next comment after about 15
            // s.
            auto next_comment = Clock::now();
            while (!session->closed) {
                const auto now = Clock::now();
                const bool comment = now >= next_comment;
                if (comment) {
                    session->last_used = now;
                    next_comment = now + keep_alive;
                }
                // Writing can block on a slow client. Without the unlock, close() and touch()
                // would wait for it, and so would drop_idle_sessions while holding the whole
                // store.
                lock.unlock();
                const bool open = write(comment ? std::string_view(":\n\n") : std::string_view());
                lock.lock();
                if (!open) break;
                const auto wake = std::min(next_comment, Clock::now() + hangup_check);
                // The predicate ends the wait early when the session is closed and sends the
                // thread back to sleep after a spurious wake-up.
                session->changed.wait_until(lock, wake, [&] { return session->closed; });
            }
            // Frees the place for a new GET on this session, and the idle time counts from this
            // moment.
            session->stream_open = false;
            session->last_used = Clock::now();
        };
        return response;
    }

    HttpResponse handle_delete(const HttpRequest& request) {
        std::optional<HttpResponse> refusal;
        const auto session = session_for(request, refusal);
        if (!session) return std::move(*refusal);
        {
            std::unique_lock lock(sessions_mutex);
            // Erased before it is closed, so later requests no longer find it. Erasing an id that
            // is already gone does nothing, so two simultaneous DELETEs can both get 200.
            sessions.erase(*request.header(kMcpSessionHeader));
        }
        session->close();
        return HttpResponse::empty(200);
    }
};

namespace {

// Every service alive in the process, for the shut-down.
struct LiveServices {
    std::mutex mutex;
    // Weak references, so that the list does not prolong the life of a service.
    std::vector<std::weak_ptr<McpService::Impl>> services;
};

// Built on first use, so a service created during static initialisation in another source file
// finds it ready.
LiveServices& live_services() {
    static LiveServices live;
    return live;
}

}  // namespace

McpService::McpService(McpServerFactory factory, McpTransportSettings settings) : impl_(std::make_shared<Impl>()) {
    impl_->factory = std::move(factory);
    impl_->settings = std::move(settings);
    auto& live = live_services();
    std::lock_guard lock(live.mutex);
    // Entries of destroyed services are cleared out here, which keeps the list from growing as
    // services come and go.
    std::erase_if(live.services, [](const auto& service) { return service.expired(); });
    live.services.push_back(impl_);
}

// Streams hold their session and not the service, so they must be told to end.
McpService::~McpService() { impl_->close_all(); }

void McpService::close_all_sessions() const { impl_->close_all(); }

// Strong references are gathered first and the list's lock is released before closing. That keeps
// each Impl alive should its service be destroyed meanwhile, and new services can register during
// the closing.
void close_all_mcp_sessions() {
    std::vector<std::shared_ptr<McpService::Impl>> services;
    {
        auto& live = live_services();
        std::lock_guard lock(live.mutex);
        for (const auto& service : live.services) {
            if (auto alive = service.lock()) services.push_back(std::move(alive));
        }
    }
    for (const auto& service : services) service->close_all();
}

HttpResponse McpService::handle(const AppState& state, const HttpRequest& request, const std::any& access) const {
    return impl_->handle(state, request, access);
}

// Includes sessions past their idle time that no request has cleared out yet.
std::size_t McpService::session_count() const {
    std::shared_lock lock(impl_->sessions_mutex);
    return impl_->sessions.size();
}

}  // namespace qorva
