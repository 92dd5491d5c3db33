#include "http/router.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <limits>
#include <map>
#include <tuple>
#include <utility>

#include "core/error.hpp"
#include "core/memory_return.hpp"
#include "core/random_uuid.hpp"
#include "core/text.hpp"
#include "http/json_body.hpp"
#include "http/log_folds.hpp"
#include "http/static_files.hpp"

namespace qorva {
namespace {

constexpr std::string_view kApiPrefix = "/api/v1";
constexpr std::string_view kAllowMethods = "GET,POST,PUT,PATCH,DELETE,OPTIONS";
constexpr std::string_view kAllowHeaders = "content-type,authorization,x-qorva-proof";
constexpr std::string_view kVary = "origin, access-control-request-method, access-control-request-headers";

bool is_header_value(std::string_view text) {
    for (const unsigned char c : text) {
        if (c != '\t' && (c < 32 || c == 127)) return false;
    }
    return true;
}

bool is_visible_ascii(std::string_view text) {
    for (const unsigned char c : text) {
        if (c != '\t' && (c < 0x20 || c > 0x7E)) return false;
    }
    return true;
}

// Asked of every request: compared where it lies, nothing copied.
bool is_loopback_host(std::string_view host) {
    if (text::equals_ignoring_ascii_case(host, "localhost") || host == "[::1]") return true;
    // Dotted IPv4 in 127.0.0.0/8.
    if (!host.starts_with("127.")) return false;
    int parts = 0;
    std::size_t start = 0;
    while (start <= host.size()) {
        const auto dot = std::min(host.find('.', start), host.size());
        const auto part = host.substr(start, dot - start);
        if (part.empty() || part.size() > 3) return false;
        int value = 0;
        for (const char c : part) {
            if (c < '0' || c > '9') return false;
            value = value * 10 + (c - '0');
        }
        if (value > 255) return false;
        ++parts;
        start = dot + 1;
    }
    return parts == 4;
}

// "scheme://authority" of an absolute address, as a browser writes the
// origin of the page it names; nothing for a text of another form.
std::optional<std::string> origin_of_address(std::string_view address) {
    const auto scheme_end = address.find("://");
    if (scheme_end == std::string_view::npos || scheme_end == 0) return std::nullopt;
    const auto authority_end = address.find_first_of("/?#", scheme_end + 3);
    const auto origin = address.substr(0, authority_end);
    if (origin.size() == scheme_end + 3) return std::nullopt;
    return std::string(origin);
}

bool is_safe_method(std::string_view method) { return method == "GET" || method == "HEAD" || method == "OPTIONS"; }

bool is_websocket_upgrade(const HttpRequest& request) {
    const auto upgrade = request.header("upgrade");
    return upgrade && text::equals_ignoring_ascii_case(*upgrade, "websocket");
}

// Compared in time that does not depend on where the texts first differ.
bool same_secret(std::string_view given, std::string_view expected) {
    if (given.size() != expected.size()) return false;
    unsigned char difference = 0;
    for (std::size_t i = 0; i < given.size(); ++i) {
        difference |= static_cast<unsigned char>(given[i] ^ expected[i]);
    }
    return difference == 0;
}

HttpResponse method_not_allowed(const std::string& allow) {
    HttpResponse response = HttpResponse::empty(405);
    response.set_header("allow", allow);
    return response;
}

}  // namespace

std::optional<std::string> Router::lane_key(const Exchange& exchange, const HttpRequest& request) const {
    if (exchange.lane == nullptr) return std::nullopt;
    // The parameters are the request's once a handler has run.
    const auto& params = exchange.params.empty() ? request.path_params : exchange.params;
    if (exchange.lane->body_key) return exchange.lane->body_key(state_, params, request.query, request.body);
    if (!exchange.lane->key) return std::nullopt;
    return exchange.lane->key(state_, params, request.query);
}

std::optional<std::string> Router::lane_key(const WorkGate& rule, const PathParams& params, std::string_view query,
                                            std::string_view body) const {
    if (rule.body_key) return rule.body_key(state_, params, query, body);
    if (!rule.key) return std::nullopt;
    return rule.key(state_, params, query);
}

PathParams Router::lane_params(const Exchange& exchange, const HttpRequest& request) const {
    return exchange.params.empty() ? request.path_params : exchange.params;
}

HttpResponse error_response(const ApiError& error) {
    HttpResponse response = HttpResponse::json_text(error.status(), error.body());
    if (error.retry_after()) response.set_header("retry-after", std::to_string(*error.retry_after()));
    return response;
}

std::vector<std::string> filter_cors_origins(const std::vector<std::string>& configured) {
    std::vector<std::string> allowed;
    for (const auto& origin : configured) {
        if (origin == "*" || !is_header_value(origin)) continue;
        allowed.push_back(origin);
    }
    return allowed;
}

HttpResponse response_from_exception(std::exception_ptr failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const RequestRejection& rejection) {
        return rejection.to_response();
    } catch (...) {
        return error_response(error_from_exception(std::current_exception()));
    }
}

// The refusals of each kind (code, method, route) seen in the current
// interval, and the routes whose last answer was a refusal.
struct Router::RefusalFolds {
    static constexpr std::size_t kMaxKinds = 512;
    struct Refusal {
        std::string code;
        std::string method;
        std::string path;  // the last one folded
    };
    explicit RefusalFolds(std::chrono::steady_clock::duration interval) : kinds(interval) {}
    LogFolds<std::tuple<std::string, std::string, const void*>, Refusal> kinds;
    std::mutex mutex;
    // The routes whose last answer was a refusal, and when (bounded like the kinds).
    std::map<std::pair<std::string, const void*>, std::chrono::steady_clock::time_point> refusing;
    // Its size, read without the lock: with no route refusing (the usual
    // case), a request takes no lock for it.
    std::atomic<std::size_t> refusing_size{0};
};

Router::Router(AppState state, RouteTable api, RouterSettings settings)
    : state_(std::move(state)),
      api_(std::move(api)),
      settings_(std::move(settings)),
      refusals_(std::make_unique<RefusalFolds>(settings_.refusal_fold_interval)) {
    allowed_origins_ = filter_cors_origins(settings_.cors_origins);
    api_.set_fallback(api_not_found);
    if (settings_.interface_proof.empty()) settings_.interface_proof = random_hex(32);

    // The interface's script asks for this run's proof once; a page of
    // another origin cannot read the answer, and what is no fetch of this
    // origin's script (a picture, a frame, a page opened) is not given it.
    api_.get(
        "/interface-proof",
        [this](const AppState&, HttpRequest& request) {
            const auto origin = request.header("origin");
            const bool configured_origin =
                origin && std::find(allowed_origins_.begin(), allowed_origins_.end(), *origin) != allowed_origins_.end();
            const auto site = request.header("sec-fetch-site");
            const auto destination = request.header("sec-fetch-dest");
            if (!asked_by_interface(request) ||
                (site && !configured_origin && !text::equals_ignoring_ascii_case(*site, "same-origin")) ||
                (destination && !text::equals_ignoring_ascii_case(*destination, "empty"))) {
                throw forbidden("http.originNotAllowed");
            }
            HttpResponse response = json_response(Json{{"proof", settings_.interface_proof}});
            response.set_header("cache-control", "no-store");
            return response;
        },
        {.never_blocks = true});

    // Until the realtime channel installs its acceptor "/ws" does not exist.
    ws_handler_ = [](const AppState&, HttpRequest&) -> HttpResponse { throw not_found("http.notFound"); };
    site_.get("/ws", ws_handler_);
    const auto ui_root = settings_.ui_root;
    const Handler preview = [ui_root](const AppState&, HttpRequest& request) {
        return serve_ui_file(ui_root, "/preview/", request.header("host"));
    };
    site_.get("/preview", preview);
    site_.get("/preview/", preview);
    site_.set_fallback(
        [ui_root](const AppState&, HttpRequest& request) {
            return serve_ui_file(ui_root, request.target, request.header("host"));
        });
}

Router::~Router() = default;

void Router::set_bound_port(unsigned short port) { bound_port_ = port; }

void Router::set_websocket_acceptor(std::shared_ptr<const WebSocketAcceptorSlot> slot) { ws_acceptor_ = std::move(slot); }

std::shared_ptr<const WebSocketAcceptorSlot> Router::websocket_acceptor() const { return ws_acceptor_; }

bool Router::host_allowed(const std::optional<std::string>& host) const {
    // Browsers always send Host; a request without one cannot come through
    // a rebound name.
    if (!host) return true;
    // A client sends the same Host on every request: the last one this
    // thread let through is let through again without being parsed, by a
    // router of the same listening name and port.
    struct Allowed {
        unsigned short port = 0;
        std::string listen_host;
        std::string host;
    };
    thread_local Allowed last;
    if (last.port == bound_port_ && last.host == *host && last.listen_host == settings_.listen_host) return true;
    const auto authority = parse_host_authority(*host);
    if (!authority) return false;
    const bool allowed = is_loopback_host(authority->host) ||
                         (!settings_.listen_host.empty() &&
                          text::equals_ignoring_ascii_case(authority->host, settings_.listen_host) &&
                          authority->port == std::to_string(bound_port_));
    if (allowed && host->size() <= 256) last = Allowed{bound_port_, settings_.listen_host, *host};
    return allowed;
}

bool Router::origin_allowed_for_writes(const std::string& origin) const {
    for (const auto& allowed : allowed_origins_) {
        if (allowed == origin) return true;
    }
    // The server's own origin: http://<loopback or listen host>:<bound port>.
    constexpr std::string_view scheme = "http://";
    if (origin.rfind(scheme, 0) != 0) return false;
    const auto authority = parse_host_authority(std::string_view(origin).substr(scheme.size()));
    if (!authority || authority->port != std::to_string(bound_port_)) return false;
    return is_loopback_host(authority->host) ||
           (!settings_.listen_host.empty() && text::equals_ignoring_ascii_case(authority->host, settings_.listen_host));
}

bool Router::asked_by_interface(const HttpRequest& request) const {
    // A browser tells what made a request: Origin on fetches, the page's
    // address in Referer (unless the page withholds it), and in
    // Sec-Fetch-Site how that page relates to this server. A page of
    // another site ("same-site" is another port of localhost too) sends an
    // <img> or a link without Origin, and may withhold Referer: its
    // Sec-Fetch-Site alone refuses it. Clients that are no web page (curl,
    // the desktop window's downloads) send none of the three.
    const auto origin = request.header("origin");
    if (origin && !origin_allowed_for_writes(*origin)) return false;
    const auto referer = request.header("referer");
    if (referer) {
        const auto page = origin_of_address(*referer);
        if (!page || !origin_allowed_for_writes(*page)) return false;
    }
    if (const auto site = request.header("sec-fetch-site")) {
        const bool other_site = text::equals_ignoring_ascii_case(*site, "cross-site") ||
                                text::equals_ignoring_ascii_case(*site, "same-site");
        // Another site's page is let through only when it has shown itself to
        // be one of the configured origins.
        if (other_site && !origin && !referer) return false;
    }
    return true;
}

bool Router::carries_proof(const HttpRequest& request) const {
    const auto given = request.header(kInterfaceProofHeader);
    return given && same_secret(*given, settings_.interface_proof);
}

bool Router::log_refusal(std::string_view code, const std::string& method, const void* route,
                         std::string_view path) const {
    std::optional<decltype(refusals_->kinds)::Ended> ended;
    const bool log_this = refusals_->kinds.note({std::string(code), method, route},
                                                {std::string(code), method, std::string(path.substr(0, 512))},
                                                std::chrono::steady_clock::now(), ended);
    if (ended) write_folded_refusals(ended->detail.code, ended->detail.method, ended->detail.path, ended->count);
    return log_this;
}

void Router::sweep_refusals(std::chrono::steady_clock::time_point now) const {
    for (const auto& kind : refusals_->kinds.sweep(now)) {
        write_folded_refusals(kind.detail.code, kind.detail.method, kind.detail.path, kind.count);
    }
}

void Router::flush_refusals() const {
    for (const auto& kind : refusals_->kinds.take_all()) {
        write_folded_refusals(kind.detail.code, kind.detail.method, kind.detail.path, kind.count);
    }
}

void Router::write_folded_refusals(std::string_view code, std::string_view method, std::string_view path,
                                   std::uint64_t count) const {
    if (!settings_.exchange_log.write_fields && !settings_.exchange_log.write) return;
    const std::array<LogField, 4> fields = {LogField{"code", code}, LogField{"method", method},
                                            LogField{"path", path}, LogField{"count", count}};
    write_exchange_log("refused more like this", fields);
}

void Router::write_exchange_log(std::string_view event, std::span<const LogField> fields) const {
    if (settings_.exchange_log.write_fields) {
        settings_.exchange_log.write_fields(event, fields);
    } else {
        settings_.exchange_log.write(event, log_fields_json(fields));
    }
}

Router::Exchange Router::begin(HttpRequest& request) const {
    Exchange exchange;
    exchange.started = std::chrono::steady_clock::now();

    const auto question = request.target.find('?');
    // A view of the target, which stays as it is while the request is served.
    const std::string_view raw_path = std::string_view(request.target).substr(0, question);
    request.query = question == std::string::npos ? std::string() : request.target.substr(question + 1);
    auto decoded = percent_decode(raw_path, false);
    request.path = decoded ? std::move(*decoded) : std::string(raw_path);

    const bool api = raw_path == kApiPrefix ||
                     (raw_path.size() > kApiPrefix.size() + 1 && raw_path.compare(0, kApiPrefix.size() + 1, "/api/v1/") == 0);

    // The refusals that come before any route runs: the host, then (every
    // method but OPTIONS) the origin of a change or of the WebSocket, and
    // the interface's proof on the routes that start work.
    std::optional<std::string_view> refusal;
    RouteMatch match;
    const bool is_ws = !api && raw_path == "/ws";
    if (!host_allowed(request.header("host"))) {
        refusal = "http.hostNotAllowed";
    } else if (request.method != "OPTIONS") {
        match = api ? api_.match(request.method, std::string_view(raw_path).substr(kApiPrefix.size()))
                    : site_.match(request.method, raw_path);
        const auto origin = request.header("origin");
        if (origin && (!is_safe_method(request.method) || is_ws) && !origin_allowed_for_writes(*origin)) {
            refusal = "http.originNotAllowed";
        } else if (match.kind == RouteMatch::Kind::Handler && match.interface_only) {
            if (!asked_by_interface(request)) refusal = "http.originNotAllowed";
            else if (!carries_proof(request)) refusal = "http.interfaceProofMissing";
        }
    }
    sweep_refusals(exchange.started);

    if (refusal && *refusal == "http.hostNotAllowed") {
        // Answered before any exchange line, as a rebound name is no client of ours.
        exchange.early = error_response(forbidden(*refusal));
        return exchange;
    }

    if (const auto origin = request.header("origin")) {
        for (const auto& allowed : allowed_origins_) {
            if (allowed == *origin) exchange.allow_origin = allowed;
        }
    }

    if (request.method == "OPTIONS") {
        HttpResponse preflight = HttpResponse::empty(200);
        preflight.set_header("access-control-allow-methods", std::string(kAllowMethods));
        preflight.set_header("access-control-allow-headers", std::string(kAllowHeaders));
        exchange.early = std::move(preflight);
        return exchange;
    }

    // Exchange log: request line; of the refusals, only the first of each
    // kind in an interval.
    const bool log_exchange =
        (settings_.exchange_log.write_fields || settings_.exchange_log.write) &&
        (!refusal || log_refusal(*refusal, request.method, match.handler, raw_path));
    if (log_exchange) {
        if (question != std::string::npos) {
            std::string redacted =
                settings_.exchange_log.redact ? settings_.exchange_log.redact(request.query) : request.query;
            if (!redacted.empty()) exchange.log_query = std::move(redacted);
        }
        if (const auto agent = request.header("user-agent"); agent && is_visible_ascii(*agent)) {
            exchange.log_user_agent = *agent;
        }
        exchange.log_path = raw_path.empty() ? "/" : raw_path;
        exchange.log_method = request.method;
        exchange.log_route = match.handler;
        exchange.logged = true;
        // A WebSocket is no refusal to fold, and may stay open for hours.
        exchange.line_deferred = !refusal && !is_ws && route_refusing(request.method, match.handler, exchange.started);
        if (!exchange.line_deferred) write_request_line(exchange);
    }

    if (refusal) {
        exchange.early = error_response(forbidden(*refusal));
        return exchange;
    }

    exchange.body_limit = match.body_limit;
    exchange.streamed_body = match.streamed_body;
    exchange.never_blocks = match.never_blocks;
    exchange.at_once = match.at_once;
    switch (match.kind) {
        case RouteMatch::Kind::MethodNotAllowed:
            exchange.early = method_not_allowed(match.allow);
            return exchange;
        case RouteMatch::Kind::NotFound:
            exchange.early = error_response(not_found("http.notFound"));
            return exchange;
        case RouteMatch::Kind::Handler:
            break;
    }
    exchange.handler = match.handler;
    if (match.gate != nullptr && match.gate->key) {
        // The lane's key is asked only once the request needs a worker
        // (lane_key): an answer made at once never pays for it.
        exchange.gate_busy_code = match.gate->busy_code;
        exchange.lane = match.gate;
    }
    exchange.params = std::move(match.params);
    if (is_ws && ws_acceptor_) {
        // The acceptor answers every GET and HEAD itself, refusals included;
        // the exchange log can only tell a handshake from a refusal by its look.
        exchange.websocket = true;
        exchange.websocket_status = request.method == "HEAD" ? 405 : is_websocket_upgrade(request) ? 101 : 400;
    }
    return exchange;
}

HttpResponse Router::run(Exchange& exchange, HttpRequest& request) const {
    if (exchange.early) return std::move(*exchange.early);
    if (!exchange.params.empty()) request.path_params = std::move(exchange.params);
    if (exchange.streamed_body && !request.read_body) {
        // A caller with the whole body at hand (tests, handle()) streams it from memory.
        request.read_body = [&request, offset = std::size_t{0}](char* out, std::size_t size) mutable {
            const std::size_t n = std::min(size, request.body.size() - offset);
            std::copy_n(request.body.data() + offset, n, out);
            offset += n;
            return n;
        };
    }
    try {
        return (*exchange.handler)(state_, request);
    } catch (...) {
        return response_from_exception(std::current_exception());
    }
}

std::optional<HttpResponse> Router::run_at_once(Exchange& exchange, HttpRequest& request) const {
    if (exchange.early || !exchange.at_once) return std::nullopt;
    // Handed over, not copied: run() finds them in the request should this
    // answer nothing.
    request.path_params = std::move(exchange.params);
    exchange.params.clear();
    try {
        return (*exchange.at_once)(state_, request);
    } catch (...) {
        return response_from_exception(std::current_exception());
    }
}

void Router::write_request_line(const Exchange& exchange) const {
    const std::array<LogField, 4> fields = {
        LogField{"method", std::string_view(exchange.log_method)},
        LogField{"path", std::string_view(exchange.log_path)},
        exchange.log_query ? LogField{"query", std::string_view(*exchange.log_query)} : LogField{"query", nullptr},
        LogField{"userAgent", std::string_view(exchange.log_user_agent)}};
    write_exchange_log("incoming request", fields);
}

bool Router::route_refusing(const std::string& method, const void* route,
                            std::chrono::steady_clock::time_point now) const {
    if (refusals_->refusing_size.load(std::memory_order_relaxed) == 0) return false;
    const std::lock_guard lock(refusals_->mutex);
    const auto found = refusals_->refusing.find({method, route});
    return found != refusals_->refusing.end() && now - found->second < settings_.refusal_fold_interval;
}

void Router::note_route_answer(const std::string& method, const void* route, bool refused) const {
    if (!refused && refusals_->refusing_size.load(std::memory_order_relaxed) == 0) return;
    const auto now = std::chrono::steady_clock::now();
    const std::lock_guard lock(refusals_->mutex);
    auto& refusing = refusals_->refusing;
    if (!refused) {
        refusing.erase({method, route});
    } else if (refusing.size() < RefusalFolds::kMaxKinds || refusing.contains({method, route})) {
        refusing[{method, route}] = now;
    } else {
        std::erase_if(refusing, [&](const auto& entry) { return now - entry.second >= settings_.refusal_fold_interval; });
        if (refusing.size() < RefusalFolds::kMaxKinds) refusing[{method, route}] = now;
    }
    refusals_->refusing_size.store(refusing.size(), std::memory_order_relaxed);
}

namespace {

// The code of an answer that refuses the request as it was asked (a path
// or method that is none, a body or value that does not do), or refuses it
// for now (503: its lane is full, what it needs does not answer): its error
// body's code, or "http.methodNotAllowed" and "http.<status>" for an
// answer without one. A page that loops requests gets these by the
// thousand, so their lines are folded.
std::optional<std::string> refusal_code(const HttpResponse& response) {
    if (response.status != 400 && response.status != 404 && response.status != 405 && response.status != 422 &&
        response.status != 503) {
        return std::nullopt;
    }
    constexpr std::string_view kLead = R"({"code":")";
    const std::string_view body = response.body;
    if (body.starts_with(kLead)) {
        const auto end = body.find('"', kLead.size());
        if (end != std::string_view::npos) return std::string(body.substr(kLead.size(), end - kLead.size()));
    }
    return response.status == 405 ? std::string("http.methodNotAllowed") : "http." + std::to_string(response.status);
}

}  // namespace

void Router::finish(Exchange& exchange, HttpResponse& response) const {
    // An answer's buffers (a chat, a reading, a file) are freed once it is
    // sent: the memory's return looks at the heap soon after.
    memory_may_be_freed();
    if (exchange.logged && !exchange.websocket) {
        const auto refused = refusal_code(response);
        note_route_answer(exchange.log_method, exchange.log_route, refused.has_value());
        if (exchange.line_deferred) {
            if (refused && !log_refusal(*refused, exchange.log_method, exchange.log_route, exchange.log_path)) {
                exchange.logged = false;  // folded: counted, no line
            } else {
                write_request_line(exchange);
            }
        }
    }
    if (exchange.logged) {
        const auto elapsed = std::chrono::steady_clock::now() - exchange.started;
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count();
        std::string_view reason;
        if (response.status >= 400 && response.status <= 599) reason = status_reason(response.status);
        const std::array<LogField, 7> fields = {
            LogField{"method", std::string_view(exchange.log_method)},
            LogField{"path", std::string_view(exchange.log_path)},
            exchange.log_query ? LogField{"query", std::string_view(*exchange.log_query)} : LogField{"query", nullptr},
            LogField{"userAgent", std::string_view(exchange.log_user_agent)},
            LogField{"status", static_cast<std::int64_t>(response.status)},
            LogField{"elapsedMs", static_cast<std::uint64_t>(ms < 0 ? 0 : ms)},
            reason.empty() ? LogField{"error", nullptr} : LogField{"error", reason}};
        write_exchange_log("incoming response", fields);
    }
    if (exchange.allow_origin) response.set_header("access-control-allow-origin", *exchange.allow_origin);
    response.set_header("vary", std::string(kVary));
}

HttpResponse Router::handle(HttpRequest& request) const {
    Exchange exchange = begin(request);
    auto answered = run_at_once(exchange, request);
    HttpResponse response = answered ? std::move(*answered) : run(exchange, request);
    while (response.wait) {
        const auto wait = std::move(response.wait);
        struct Turn {
            std::mutex mutex;
            std::condition_variable changed;
            bool ready = false;
        };
        const auto turn = std::make_shared<Turn>();
        wait->start([turn] {
            std::lock_guard lock(turn->mutex);
            turn->ready = true;
            turn->changed.notify_all();
        });
        {
            std::unique_lock lock(turn->mutex);
            turn->changed.wait_for(lock, wait->limit, [&] { return turn->ready; });
        }
        try {
            response = wait->then();
        } catch (...) {
            response = response_from_exception(std::current_exception());
        }
    }
    finish(exchange, response);
    return response;
}

}  // namespace qorva
