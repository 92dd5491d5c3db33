// The signed request pipeline: every request to the platform's client API
// registers the device first (once per process run), is signed with the
// device key, carries the device headers and a bearer token, and is sent
// once, never following a redirect.
#pragma once

#include <chrono>
#include <optional>
#include <stop_token>
#include <string>
#include <utility>

#include "core/json.hpp"
#include "services/llm/outbound_http.hpp"
#include "services/cloud/client/platform_client.hpp"
#include "services/cloud/views/platform_error.hpp"

namespace qorva {

struct PlatformRequest {
    std::string method = "GET";
    std::string path;  // "/api/v1/client/…", with its query
    std::string body;  // exactly the bytes sent and hashed
    std::optional<std::string> content_type;
    // Replaces the session token in the Authorization header.
    std::optional<std::string> bearer_token;
    std::optional<std::pair<std::string, std::string>> extra_header;
    std::optional<std::chrono::milliseconds> timeout;
    // Abandons the exchange when requested (a poller at shut-down).
    std::stop_token stop;
    bool sign_without_email = false;  // the device registration only
};

using PlatformReply = OutboundResponse;

// The bounds of a platform exchange. `whole` is the platform client's own
// time-out, from connecting to the last byte of the answer (an operation
// may give a longer one: binding and verifying a custom domain). `connect`
// bounds the wait for the connection. `first_byte` ends nothing: a platform
// still working on its answer sends no byte, so silence means "busy" as
// well as "gone"; it is how long a call may go unanswered before the
// platform's lane counts it as not answering, and the most a person waits
// on the creation dialog's name check. The tests shorten them with
// QORVA_TEST_PLATFORM_TIMEOUTS_MS="connect=…,first_byte=…,whole=…".
struct PlatformTimeouts {
    std::chrono::milliseconds connect{5'000};
    std::chrono::milliseconds first_byte{15'000};
    std::chrono::milliseconds whole{120'000};
};
const PlatformTimeouts& platform_timeouts();

// Registers the device when this process run has not, then sends `request`.
// Returns the reply of any status; throws PlatformError.
PlatformReply send_platform_request(const PlatformClient& client, PlatformRequest request);
// One signed attempt without the registration step.
PlatformReply build_signed_platform_request(const PlatformClient& client, PlatformRequest request);

// Throws the remote error unless the status is 2xx.
void ensure_platform_success(const PlatformReply& reply);
// The remote error of a reply that is not 2xx.
PlatformError read_platform_error_response(const PlatformReply& reply);

// The whole body as JSON; Transport "invalid remote response: …" when it is not.
Json read_platform_body(const PlatformReply& reply);
[[noreturn]] void throw_undecodable_reply();

// Reads a 2xx reply with `read(const Json&)`; a non-2xx reply is the remote
// error, a body the reader refuses the transport error.
template <class Read>
auto read_platform_json(const PlatformReply& reply, Read&& read) {
    const Json body = read_platform_body(reply);
    try {
        return read(body);
    } catch (const JsonShapeError&) {
        throw_undecodable_reply();
    }
}

// A JSON request without an explicit token: the body is written compactly
// with its members sorted by name.
PlatformReply send_platform_json(const PlatformClient& client, std::string method, std::string path,
                                 const std::optional<Json>& body,
                                 std::optional<std::chrono::milliseconds> timeout = std::nullopt,
                                 std::stop_token stop = {});

template <class Read>
auto platform_request_json(const PlatformClient& client, std::string method, std::string path,
                           const std::optional<Json>& body, Read&& read,
                           std::optional<std::chrono::milliseconds> timeout = std::nullopt) {
    return read_platform_json(send_platform_json(client, std::move(method), std::move(path), body, timeout),
                              std::forward<Read>(read));
}

// "HTTP 404 Not Found"; "<unknown status code>" for a status without a phrase.
std::string http_status_fallback(std::uint16_t status);

}  // namespace qorva
