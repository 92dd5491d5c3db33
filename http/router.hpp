// The top-level request pipeline, free of any network code.
//
// A request passes, from the outside in: the Host check against DNS
// rebinding, the CORS rules (which answer every OPTIONS request), the
// exchange logger, the cross-site check of state-changing requests, the
// interface's proof on the routes that start work (RouteOptions::
// interface_only), then "/ws", the API table under "/api/v1", "/preview" and
// the interface files. Refusals are logged folded: the first of a kind in
// each interval, then one line that counts the rest. Those the frame makes
// itself (origin, proof) are known at once; those a route answers (400,
// 404, 405, 422) are known by the answer, so once a route's last answer
// was one, the next request's line waits for its answer and is folded with
// it when it is a refusal too.
// The server calls begin() once the request head has arrived, reads the body
// under the limit it names, then run() on a worker thread and finish().
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/app_state.hpp"
#include "http/types.hpp"
#include "core/log_field.hpp"
#include "core/json.hpp"
#include "http/route_table.hpp"

namespace qorva {

class ApiError;

struct WebSocketAcceptorSlot;

// Where the exchange logger's two lines go ("incoming request" and
// "incoming response" in the inbound channel log). Unset members write nothing.
// The server sets `write_fields`, which takes the members as they are, with
// no Json tree built per line; `write` (used when `write_fields` is unset)
// gets the same members as an object.
struct ExchangeLogSink {
    std::function<std::string(std::string_view)> redact;                // applied to the query
    std::function<void(std::string_view event, const Json& fields)> write;
    std::function<void(std::string_view event, std::span<const LogField> fields)> write_fields;
};

// The header that carries the interface's proof: this run's token, which the
// interface's own script fetches from "/api/v1/interface-proof" and sends on
// every call. A picture, link, form or frame sends no header of its own
// choosing, and a page of another origin cannot read the token, nor send the
// header without a preflight the server never allows it.
inline constexpr std::string_view kInterfaceProofHeader = "x-qorva-proof";

// Refusals of one kind (code, method and route) logged within this interval
// after the first are counted, not written; the count is written once the
// interval is over.
inline constexpr std::chrono::seconds kRefusalFoldInterval{10};

struct RouterSettings {
    std::vector<std::string> cors_origins;         // as configured
    std::optional<std::filesystem::path> ui_root;  // interface folder override
    std::string listen_host;                       // configured listen host ("127.0.0.1")
    ExchangeLogSink exchange_log;
    // This run's proof; empty, the router draws one.
    std::string interface_proof;
    std::chrono::steady_clock::duration refusal_fold_interval = kRefusalFoldInterval;
};

// Allowed origins: the configured texts that are valid header values (every
// byte a tab, or >= 32 and not 127). A lone "*" can never equal an Origin
// header and is left out.
std::vector<std::string> filter_cors_origins(const std::vector<std::string>& configured);

class Router {
public:
    // One request in flight.
    struct Exchange {
        std::optional<HttpResponse> early;  // answered without its body or handler
        bool websocket = false;             // hand the connection to the "/ws" acceptor
        std::uint16_t websocket_status = 101;  // what the exchange log records for it
        std::size_t body_limit = kDefaultBodyLimit;
        bool streamed_body = false;  // the handler reads the body while it arrives
        bool never_blocks = false;   // run() may be called on the I/O thread
        const AtOnceHandler* at_once = nullptr;  // run_at_once() may answer on the I/O thread
        // The lane the handler waits in, when its route names one
        // (WorkGate): the code of its 503 and the lane's rule (its key,
        // workers, wait, Retry-After); lane_key() names the lane.
        std::string_view gate_busy_code;
        const WorkGate* lane = nullptr;

        bool logged = false;
        // The request line waits for the answer: the route's last answer
        // was a refusal, and one more like it is folded, both lines.
        bool line_deferred = false;
        const void* log_route = nullptr;  // the route matched, for the folds
        std::chrono::steady_clock::time_point started;
        // The request line's members, repeated in the answer line.
        std::string log_method;
        std::string log_path;
        std::optional<std::string> log_query;
        std::string log_user_agent;
        std::optional<std::string> allow_origin;
        const Handler* handler = nullptr;
        PathParams params;
    };

    Router(AppState state, RouteTable api, RouterSettings settings);
    ~Router();
    Router(const Router&) = delete;
    Router& operator=(const Router&) = delete;

    // The port the listener actually bound, for the Host and Origin checks.
    void set_bound_port(unsigned short port);

    // The request head: method, target, headers and remote_addr set; fills
    // in path and query. Writes the request line of the exchange log.
    Exchange begin(HttpRequest& request) const;
    // Runs the handler (blocking, on a worker thread, unless the exchange
    // says it never blocks).
    HttpResponse run(Exchange& exchange, HttpRequest& request) const;
    // The route's first try on the I/O thread, when it has one; nothing
    // leaves the exchange for run() on a worker thread.
    std::optional<HttpResponse> run_at_once(Exchange& exchange, HttpRequest& request) const;
    // The key of the exchange's lane (WorkGate), nothing when it has none;
    // asked on the I/O thread when the request first needs a worker.
    std::optional<std::string> lane_key(const Exchange& exchange, const HttpRequest& request) const;
    // The same told again later from a copy of what named it: the route's
    // rule, the exchange's path parameters (lane_params), the query and, for
    // a rule that reads the body, the body.
    std::optional<std::string> lane_key(const WorkGate& rule, const PathParams& params, std::string_view query,
                                        std::string_view body) const;
    PathParams lane_params(const Exchange& exchange, const HttpRequest& request) const;
    // Writes the response line and adds the CORS headers.
    void finish(Exchange& exchange, HttpResponse& response) const;
    // Writes the counts of every kind of refusal folded so far, whether its
    // interval is over or not: at shut-down, so that the refusals of the
    // last interval before a stop are not lost.
    void flush_refusals() const;

    // All three steps at once, for tests and callers with a whole request;
    // an answer that waits for its turn (AnswerWait) waits on this thread.
    HttpResponse handle(HttpRequest& request) const;

    const AppState& state() const { return state_; }
    // The token the interface's proof carries.
    const std::string& interface_proof() const { return settings_.interface_proof; }
    // Routes outside "/api/v1" (the documentation-site previews below
    // "/preview/"); register them before serving starts.
    RouteTable& site_routes() { return site_; }
    void set_websocket_acceptor(std::shared_ptr<const WebSocketAcceptorSlot> slot);
    std::shared_ptr<const WebSocketAcceptorSlot> websocket_acceptor() const;

private:
    bool host_allowed(const std::optional<std::string>& host) const;
    bool origin_allowed_for_writes(const std::string& origin) const;
    // A request that an interface-only route answers: from the server's own
    // interface (or a configured origin), or from a client that is no web page.
    bool asked_by_interface(const HttpRequest& request) const;
    // The request carries this run's token in kInterfaceProofHeader.
    bool carries_proof(const HttpRequest& request) const;
    // Whether this refusal is written to the exchange log; writes the count
    // of the ones folded before it when their interval is over.
    bool log_refusal(std::string_view code, const std::string& method, const void* route,
                     std::string_view path) const;
    // Writes the counts of the kinds whose interval is over, at most once an
    // interval; cheap otherwise (one atomic read).
    // `now`: the request's start, which every request has read already.
    void sweep_refusals(std::chrono::steady_clock::time_point now) const;
    void write_folded_refusals(std::string_view code, std::string_view method, std::string_view path,
                               std::uint64_t count) const;
    // Whether the route's last answer, within the fold interval, was a
    // refusal; and the note of an answer's outcome.
    bool route_refusing(const std::string& method, const void* route, std::chrono::steady_clock::time_point now) const;
    void note_route_answer(const std::string& method, const void* route, bool refused) const;
    void write_request_line(const Exchange& exchange) const;
    void write_exchange_log(std::string_view event, std::span<const LogField> fields) const;

    AppState state_;
    RouteTable api_;
    RouteTable site_;
    RouterSettings settings_;
    std::vector<std::string> allowed_origins_;
    unsigned short bound_port_ = 0;
    Handler ws_handler_;
    std::shared_ptr<const WebSocketAcceptorSlot> ws_acceptor_;
    struct RefusalFolds;
    std::unique_ptr<RefusalFolds> refusals_;
};

// An ApiError's answer: its status and body, and its Retry-After when it
// names one.
HttpResponse error_response(const ApiError& error);

// Turns whatever a handler threw into its response: a RequestRejection as
// plain text, an ApiError as the error body, anything else as 500.
HttpResponse response_from_exception(std::exception_ptr failure);

}  // namespace qorva
