// The shared outbound HTTP client: libcurl with a pool of reused handles
// (and so reused connections), TLS verification always on, only http and
// https, one overall time-out per request that runs from connecting until
// the last byte of the answer body, and a cap on the answer body it keeps.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qorva {

// True when `url`, read as a request reads it (a missing scheme taken as
// http), names a host other than this machine: anything but "localhost", an
// IPv4 address in 127.0.0.0/8 or the IPv6 loopback address. False for this
// machine, and for a text that is no URL at all (nothing can be sent there).
bool url_names_another_host(std::string_view url);

struct OutboundResponse;

// What an answer kept in memory may hold unless its request says otherwise.
inline constexpr std::size_t kDefaultMaxAnswerBytes = 16 * 1024 * 1024;

struct OutboundRequest {
    std::string method = "GET";
    std::string url;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    // A stop request abandons the exchange as soon as libcurl notices it.
    std::stop_token stop;
    // Replaces the client's overall time-out for this request only.
    std::optional<std::chrono::milliseconds> timeout;
    // Shorter bounds a person waits for: until the connection stands, and
    // until the first byte of the answer, counted from the start of the
    // exchange (so an upload that takes longer than this must not set it).
    // Either one running out fails the exchange as timed out.
    std::optional<std::chrono::milliseconds> connect_timeout;
    std::optional<std::chrono::milliseconds> first_byte_timeout;
    // The longest an answer that has begun may go without another byte,
    // counted from the last byte of its head or body (checked about once a
    // second); running out fails the exchange as timed out. The wait for
    // the answer's first byte is not counted: a peer that sends its answer
    // in one piece is silent until it is done, so only `timeout` (and
    // `first_byte_timeout`, where set) bounds it. An answer that keeps
    // arriving goes on, up to `timeout`.
    std::optional<std::chrono::milliseconds> quiet_timeout;
    // Off: a redirect answer is returned as it is, nothing is sent to its target.
    bool follow_redirects = true;
    // Downloads: called once the final answer's head has arrived (status and
    // headers filled, body empty), then with each body chunk, which is then
    // not kept in the answer. Returning false abandons the exchange.
    std::function<bool(const OutboundResponse& head)> on_head;
    std::function<bool(std::string_view chunk)> on_body_chunk;
    // Follow redirects only to https, or to http on a loopback address.
    bool redirect_https_or_loopback_only = false;
    // The most answer body bytes kept in the answer, counted as they are
    // read (declared length or not); one more fails the exchange. Bodies
    // handed to on_body_chunk are the caller's to count.
    std::size_t max_body_bytes = kDefaultMaxAnswerBytes;
};

struct OutboundResponse {
    std::uint16_t status = 0;
    std::vector<std::pair<std::string, std::string>> headers;  // as received
    std::string body;                                          // raw bytes
};

// A failed exchange. `during_body` is set when the final answer's head had
// already arrived, so the failure struck while its body was being read.
// `too_large` is set when the answer body went beyond the request's cap.
class OutboundFailure : public std::runtime_error {
public:
    OutboundFailure(std::string text, bool timed_out, bool during_body, bool cancelled, bool too_large = false)
        : std::runtime_error(std::move(text)),
          timed_out_(timed_out),
          during_body_(during_body),
          cancelled_(cancelled),
          too_large_(too_large) {}
    bool timed_out() const noexcept { return timed_out_; }
    bool during_body() const noexcept { return during_body_; }
    bool cancelled() const noexcept { return cancelled_; }
    bool too_large() const noexcept { return too_large_; }

private:
    bool timed_out_;
    bool during_body_;
    bool cancelled_;
    bool too_large_;
};

class OutboundHttpClient {
public:
    static constexpr std::chrono::milliseconds kDefaultTimeout{120'000};

    // Throws std::runtime_error when libcurl cannot be initialised.
    explicit OutboundHttpClient(std::chrono::milliseconds total_timeout = kDefaultTimeout);
    ~OutboundHttpClient();
    OutboundHttpClient(const OutboundHttpClient&) = delete;
    OutboundHttpClient& operator=(const OutboundHttpClient&) = delete;

    // The whole time an exchange may take when its request names none.
    std::chrono::milliseconds total_timeout() const;

    // Sends one request and reads the whole answer; throws OutboundFailure.
    // Safe to call from any number of threads at once.
    OutboundResponse send(const OutboundRequest& request);

    // Shut-down: every exchange in flight is abandoned (as a cancelled one,
    // within about a second) and every later send fails at once, so no
    // thread stays behind waiting on a remote service. Cannot be undone.
    void close();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace qorva
