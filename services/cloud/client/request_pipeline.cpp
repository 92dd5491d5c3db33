/*
 * Carries a platform request from its description to a checked reply. send_platform_request makes
 * sure the device is registered, then build_signed_platform_request forms the URL, signs path and
 * body, adds the headers and sends. A reply of any status comes back as a value; the reading
 * functions turn a status outside 2xx into a remote error and an unreadable body into a transport
 * error. Threads share the client's registered flag and registration lock, and the registration
 * itself bypasses the first step because it runs while that lock is held.
 */
#include "services/cloud/client/request_pipeline.hpp"

#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <string_view>
#include <system_error>

#include <boost/url/parse.hpp>
#include <boost/url/url_view.hpp>

#include "services/cloud/identity/device_identity.hpp"
#include "services/cloud/identity/request_signature.hpp"
#include "core/json.hpp"
#include "http/types.hpp"

namespace qorva {
namespace {

constexpr std::string_view kRegisterPath = "/api/v1/client/devices/register";

bool is_success(std::uint16_t status) { return status >= 200 && status <= 299; }

// libcurl would pass a line break inside a header value straight onto the
// wire; such a value is refused before anything is sent.
void check_header_value(const std::string& value) {
    for (const char c : value) {
        const auto byte = static_cast<unsigned char>(c);
        // Control characters other than tab are refused, and so is DEL (0x7F). Bytes from 0x80 up
        // pass.
        if ((byte < 0x20 && byte != '\t') || byte == 0x7F) {
            throw PlatformError::transport("failed to build request: invalid HTTP header value");
        }
    }
}

std::string registration_body(const DeviceIdentity& identity) {
    const auto& key = identity.public_key();
    Json body = Json::object();
    body["fingerprint"] = public_key_fingerprint(key);
    body["publicKey"] = base64url(key.data(), key.size());
    return to_sorted_json_text(body);
}

// Calls the signing step directly: going through send_platform_request would try to take the
// registration lock that this thread already holds. The identity is marked only after a 2xx reply;
// any other outcome throws and leaves it unmarked.
void register_device(const PlatformClient& client) {
    PlatformRequest registration;
    registration.method = "POST";
    registration.path = std::string(kRegisterPath);
    registration.body = registration_body(client.identity());
    registration.content_type = "application/json";
    registration.sign_without_email = true;
    ensure_platform_success(build_signed_platform_request(client, std::move(registration)));
    mark_device_registered(client.identity());
}

// Starts from the defaults and overrides only well-formed items. "connect=200,whole=0" sets
// connect to 200 ms and leaves whole at 120,000 ms, because zero is refused. Items without "=",
// with an unknown name or with trailing characters after the number are skipped without an error.
PlatformTimeouts read_platform_timeouts() {
    PlatformTimeouts timeouts;
    const char* text = std::getenv("QORVA_TEST_PLATFORM_TIMEOUTS_MS");
    if (text == nullptr) return timeouts;
    std::string_view rest(text);
    while (!rest.empty()) {
        const auto comma = rest.find(',');
        const auto item = rest.substr(0, comma);
        rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
        const auto equals = item.find('=');
        if (equals == std::string_view::npos) continue;
        const auto name = item.substr(0, equals);
        const auto value = item.substr(equals + 1);
        std::uint64_t number = 0;
        const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), number);
        // from_chars stops at the first non-digit and still reports success, so "200ms" is caught
        // only by comparing `end`. The upper limit is one hour in milliseconds.
        if (error != std::errc() || end != value.data() + value.size() || number == 0 || number > 3'600'000) continue;
        const std::chrono::milliseconds ms(static_cast<std::int64_t>(number));
        if (name == "connect") timeouts.connect = ms;
        if (name == "first_byte") timeouts.first_byte = ms;
        if (name == "whole") timeouts.whole = ms;
    }
    return timeouts;
}

}  // namespace

const PlatformTimeouts& platform_timeouts() {
    // The environment is read once, on the first call, and initialisation of a local static is
    // thread-safe; later changes to the variable have no effect.
    static const PlatformTimeouts timeouts = read_platform_timeouts();
    return timeouts;
}

std::string http_status_fallback(std::uint16_t status) {
    const auto phrase = status_reason(status);
    return "HTTP " + std::to_string(status) + " " + (phrase.empty() ? "<unknown status code>" : std::string(phrase));
}

PlatformReply send_platform_request(const PlatformClient& client, PlatformRequest request) {
    // The flag is tested before the lock so that, once registered, requests never queue here.
    if (!client.registered()) {
        // One registration per process run: tasks arriving meanwhile wait,
        // then see the flag set and send their own requests at once.
        // A registration the platform does not answer holds the lock until
        // it times out: a waiter gives up after as long as it would itself.
        std::unique_lock lock(client.registration_lock(), std::defer_lock);
        if (!lock.try_lock_for(client.http().total_timeout())) {
            throw PlatformError::timed_out("the device registration did not end in time");
        }
        // Tested again under the lock because another thread may have registered during the wait.
        // If registration throws, the flag stays false and the lock is released, so the next
        // waiter or request tries again.
        if (!client.registered()) {
            register_device(client);
            client.set_registered();
        }
    }
    return build_signed_platform_request(client, std::move(request));
}

// Signs and sends in one go, and the order inside matters: the URL must exist before the
// signature, and the body may be moved out only after it has been signed.
PlatformReply build_signed_platform_request(const PlatformClient& client, PlatformRequest request) {
    OutboundRequest outbound;
    outbound.url = platform_endpoint_url(client, request.path);
    const auto url = boost::urls::parse_absolute_uri(outbound.url);
    // The signature covers the path in its encoded form as it stands in the final URL, including
    // any path of the base address, plus "?" and the query when there is one. Signing
    // `request.path` instead would differ as soon as the base has a path of its own.
    std::string path_and_query(url->encoded_path());
    if (url->has_query()) path_and_query += "?" + std::string(url->encoded_query());

    const DeviceIdentity& identity = client.identity();
    // Registration is signed without an email; other requests use the signing call that brings in
    // the bound one. The email header below is sent only when the signature reports an email, so
    // headers and signed content agree.
    const DeviceRequestSignature signature =
        request.sign_without_email ? sign_device_request(identity, path_and_query, request.body, std::nullopt)
                                   : sign_device_request_with_bound_email(identity, path_and_query, request.body);

    auto& headers = outbound.headers;
    headers.emplace_back("x-qorva-device-id", signature.device_id);
    headers.emplace_back("x-qorva-device-timestamp", std::to_string(signature.timestamp_ms));
    headers.emplace_back("x-qorva-device-nonce", signature.nonce);
    headers.emplace_back("x-qorva-device-signature", signature.signature);
    if (signature.email) headers.emplace_back("x-qorva-device-email", *signature.email);
    // An empty value keeps libcurl from adding a form content type of its own.
    headers.emplace_back("Content-Type", request.content_type.value_or(""));
    // An explicit token wins over the session token, as with the service token of administrator
    // requests. With neither, the Authorization header is left out.
    const auto bearer = request.bearer_token ? request.bearer_token : client.session_token();
    if (bearer) headers.emplace_back("Authorization", "Bearer " + *bearer);
    if (request.extra_header) headers.push_back(*request.extra_header);
    // Runs after the last header is added, so the bearer token and the extra header are covered
    // too.
    for (const auto& header : headers) check_header_value(header.second);

    outbound.method = request.method;
    outbound.body = std::move(request.body);
    outbound.timeout = request.timeout;
    outbound.connect_timeout = platform_timeouts().connect;
    // No first-byte bound: the platform sends nothing until its answer is
    // ready, so a slow answer and a lost one look the same until the
    // exchange's whole bound; the platform's lane, not this call, decides
    // when such a call counts as not answering.
    outbound.stop = request.stop;
    outbound.max_body_bytes = kMaxPlatformAnswerBytes;
    // A redirect would carry the bearer token and device headers elsewhere.
    outbound.follow_redirects = false;
    // Callers of the pipeline handle PlatformError only, so the HTTP client's failure is
    // translated here. A time-out keeps its own kind, which lets them tell a slow platform from a
    // broken connection.
    try {
        return client.http().send(outbound);
    } catch (const OutboundFailure& failure) {
        if (failure.timed_out()) throw PlatformError::timed_out(failure.what());
        throw PlatformError::transport(failure.what());
    }
}

void ensure_platform_success(const PlatformReply& reply) {
    if (!is_success(reply.status)) throw read_platform_error_response(reply);
}

// Prefers the platform's own code and message. When the body is not JSON or lacks either string,
// as with a proxy's HTML page, the error still keeps the status: a 404 becomes
// "platform.remoteError" with "HTTP 404 Not Found".
PlatformError read_platform_error_response(const PlatformReply& reply) {
    try {
        const Json body = parse_json_strict(reply.body);
        const RecordReader fields(body, "RemoteErrorBody", {"code", "message"});
        auto code = fields.required<std::string>("code");
        auto message = fields.required<std::string>("message");
        return PlatformError::remote(reply.status, std::move(code), std::move(message));
    } catch (const std::exception&) {
        return PlatformError::remote(reply.status, "platform.remoteError", http_status_fallback(reply.status));
    }
}

void throw_undecodable_reply() {
    throw PlatformError::transport("invalid remote response: error decoding response body");
}

// The status is judged before the body is parsed, so an error reply is never taken for a result.
// An empty 2xx body is not JSON and throws; for replies without content use
// ensure_platform_success.
Json read_platform_body(const PlatformReply& reply) {
    if (!is_success(reply.status)) throw read_platform_error_response(reply);
    try {
        return parse_json_strict(reply.body);
    } catch (const std::exception&) {
        // This call never returns, which is why the function needs no return value after the
        // handler.
        throw_undecodable_reply();
    }
}

PlatformReply send_platform_json(const PlatformClient& client, std::string method, std::string path,
                                 const std::optional<Json>& body, std::optional<std::chrono::milliseconds> timeout,
                                 std::stop_token stop) {
    PlatformRequest request;
    request.method = std::move(method);
    request.path = std::move(path);
    // This text is both what gets signed and what gets sent, so it is produced once here and must
    // not be serialised again later.
    if (body) request.body = to_sorted_json_text(*body);
    // Without a body the content type stays unset, and the signing step then sends the header
    // empty.
    if (!request.body.empty()) request.content_type = "application/json";
    request.timeout = timeout;
    request.stop = std::move(stop);
    return send_platform_request(client, std::move(request));
}

}  // namespace qorva
