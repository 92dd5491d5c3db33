#include "services/llm/outbound_http.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>

#include <curl/curl.h>

#include "core/lanes.hpp"
#include "core/log.hpp"
#include "core/text.hpp"

namespace qorva {
namespace {

constexpr std::string_view kLogTarget = "qorva::services::llm::outbound";

constexpr std::size_t kMaxIdleHandles = 16;

constexpr long kMaxRedirects = 10;

// An answer body up to this size grows the usual way; a larger one gets the
// whole cap at once, so a big body is never copied into a bigger block while
// the old one is still held (for a moment, twice the body).
constexpr std::size_t kGrowInPlaceBytes = 1024 * 1024;

struct Exchange {
    CURL* handle = nullptr;
    const OutboundRequest* request = nullptr;
    const std::atomic<bool>* closed = nullptr;
    OutboundResponse response;
    // The final answer's head has arrived (not an interim or followed redirect).
    bool final_head = false;
    bool body_seen = false;
    // The answer body went (or was declared to go) beyond the request's cap.
    bool too_large = false;
    // Any byte of an answer head has arrived.
    bool head_started = false;
    // The exchange was abandoned because no answer began in time.
    bool first_byte_late = false;
    // The exchange was abandoned because nothing arrived for its quiet limit.
    bool quiet_late = false;
    std::chrono::steady_clock::time_point started{};
    // When the last byte of an answer (head or body) arrived.
    std::chrono::steady_clock::time_point last_byte{};
};

bool keeps_body(const Exchange& exchange) { return !exchange.request->on_body_chunk; }

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
    auto* exchange = static_cast<Exchange*>(user);
    exchange->body_seen = true;
    exchange->last_byte = std::chrono::steady_clock::now();
    // The caller's lane is told the peer answers: a long answer that keeps
    // coming is not one that stopped.
    Lanes::answered();
    const std::size_t length = size * count;
    if (!keeps_body(*exchange)) {
        // A short count makes libcurl abandon the transfer.
        return exchange->request->on_body_chunk(std::string_view(data, length)) ? length : 0;
    }
    std::string& body = exchange->response.body;
    const std::size_t cap = exchange->request->max_body_bytes;
    if (length > cap - body.size()) {
        exchange->too_large = true;
        return 0;
    }
    try {
        const std::size_t needed = body.size() + length;
        if (needed > body.capacity() && needed > kGrowInPlaceBytes) body.reserve(cap);
        body.append(data, length);
    } catch (const std::exception&) {
        return 0;  // no room: abandoned like a write error, never thrown through libcurl
    }
    return length;
}

std::string unwrap_ipv6(std::string_view host) {
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') return std::string(host.substr(1, host.size() - 2));
    return {};
}

bool is_loopback_host(std::string_view host) {
    if (text::ascii_lower(host) == "localhost") return true;
    if (const std::string inner = unwrap_ipv6(host); !inner.empty()) {
        in6_addr address{};
        if (::inet_pton(AF_INET6, inner.c_str(), &address) != 1) return false;
        return IN6_IS_ADDR_LOOPBACK(&address) || (IN6_IS_ADDR_V4MAPPED(&address) && address.s6_addr[12] == 127);
    }
    in_addr address{};
    const std::string text(host);
    return ::inet_pton(AF_INET, text.c_str(), &address) == 1 && (ntohl(address.s_addr) >> 24) == 127;
}

// The scheme and host libcurl itself reads from `url` (so the host checked
// is the one it would connect to); false when it is no URL.
bool scheme_and_host(const char* url, std::string& scheme, std::string& host, unsigned int flags = 0) {
    CURLU* parsed = curl_url();
    bool ok = false;
    if (curl_url_set(parsed, CURLUPART_URL, url, flags) == CURLUE_OK) {
        char* s = nullptr;
        char* h = nullptr;
        if (curl_url_get(parsed, CURLUPART_SCHEME, &s, 0) == CURLUE_OK &&
            curl_url_get(parsed, CURLUPART_HOST, &h, 0) == CURLUE_OK && s != nullptr && h != nullptr) {
            scheme = text::ascii_lower(s);
            host = h;
            ok = true;
        }
        curl_free(s);
        curl_free(h);
    }
    curl_url_cleanup(parsed);
    return ok;
}

// https anywhere, or http to a loopback host (a local stand-in or mirror).
bool is_https_or_loopback(const char* url) {
    std::string scheme;
    std::string host;
    if (!scheme_and_host(url, scheme, host)) return false;
    return scheme == "https" || (scheme == "http" && is_loopback_host(host));
}

// The address as the log may show it: no user, password, query or fragment.
std::string url_for_log(const std::string& url) {
    CURLU* parsed = curl_url();
    std::string shown = "(unreadable address)";
    if (curl_url_set(parsed, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK) {
        for (const auto part : {CURLUPART_USER, CURLUPART_PASSWORD, CURLUPART_OPTIONS, CURLUPART_QUERY,
                                CURLUPART_FRAGMENT}) {
            curl_url_set(parsed, part, nullptr, 0);
        }
        char* text = nullptr;
        if (curl_url_get(parsed, CURLUPART_URL, &text, 0) == CURLUE_OK && text != nullptr) shown = text;
        curl_free(text);
    }
    curl_url_cleanup(parsed);
    return shown;
}

// The absolute address a redirect answer's Location header names, or "".
std::string redirect_target(Exchange* exchange) {
    for (const auto& [name, value] : exchange->response.headers) {
        if (name.size() != 8 || !curl_strnequal(name.c_str(), "location", 8) || value.empty()) continue;
        char* base = nullptr;
        curl_easy_getinfo(exchange->handle, CURLINFO_EFFECTIVE_URL, &base);
        CURLU* url = curl_url();
        std::string resolved;
        if (base != nullptr) curl_url_set(url, CURLUPART_URL, base, 0);
        if (curl_url_set(url, CURLUPART_URL, value.c_str(), 0) == CURLUE_OK) {
            char* text = nullptr;
            if (curl_url_get(url, CURLUPART_URL, &text, 0) == CURLUE_OK && text != nullptr) resolved = text;
            curl_free(text);
        }
        curl_url_cleanup(url);
        return resolved;
    }
    return {};
}

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
    auto* exchange = static_cast<Exchange*>(user);
    exchange->head_started = true;
    exchange->last_byte = std::chrono::steady_clock::now();
    Lanes::answered();
    const std::string_view line(data, size * count);
    if (line == "\r\n" || line == "\n") {
        long status = 0;
        curl_easy_getinfo(exchange->handle, CURLINFO_RESPONSE_CODE, &status);
        char* location = nullptr;
        curl_easy_getinfo(exchange->handle, CURLINFO_REDIRECT_URL, &location);
        // While following, libcurl may not report the target: read the header itself.
        std::string target = location != nullptr ? std::string(location) : std::string();
        const bool redirect_status = status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
        if (target.empty() && redirect_status) target = redirect_target(exchange);
        const bool followed = exchange->request->follow_redirects && redirect_status && !target.empty();
        exchange->final_head = status >= 200 && !followed;
        if (followed && exchange->request->redirect_https_or_loopback_only && !is_https_or_loopback(target.c_str())) {
            return 0;
        }
        if (exchange->final_head && exchange->request->on_head) {
            exchange->response.status = static_cast<std::uint16_t>(status);
            if (!exchange->request->on_head(exchange->response)) return 0;
        }
        if (exchange->final_head && keeps_body(*exchange) && exchange->request->method != "HEAD") {
            // A declared length beyond the cap fails before any of it is read;
            // one within it is the room the body needs.
            curl_off_t declared = -1;
            curl_easy_getinfo(exchange->handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &declared);
            if (declared > 0) {
                if (static_cast<std::uint64_t>(declared) > exchange->request->max_body_bytes) {
                    exchange->too_large = true;
                    return 0;
                }
                try {
                    exchange->response.body.reserve(static_cast<std::size_t>(declared));
                } catch (const std::exception&) {
                    return 0;
                }
            }
        }
        return line.size();
    }
    if (line.rfind("HTTP/", 0) == 0) {
        // A new status line (after a 100 Continue, say) starts a new header set.
        exchange->response.headers.clear();
        return line.size();
    }
    const auto colon = line.find(':');
    if (colon == std::string_view::npos) return line.size();
    auto value = line.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
    while (!value.empty() && (value.back() == '\r' || value.back() == '\n' || value.back() == ' ')) {
        value.remove_suffix(1);
    }
    exchange->response.headers.emplace_back(std::string(line.substr(0, colon)), std::string(value));
    return line.size();
}

int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto* exchange = static_cast<Exchange*>(user);
    const bool abandon = exchange->request->stop.stop_requested() || exchange->closed->load(std::memory_order_acquire);
    if (abandon) return 1;
    // libcurl calls this about once a second even while nothing arrives.
    const auto& first_byte = exchange->request->first_byte_timeout;
    const auto now = std::chrono::steady_clock::now();
    if (first_byte && !exchange->head_started && now - exchange->started > *first_byte) {
        exchange->first_byte_late = true;
        return 1;
    }
    // Silence before the answer begins is a peer still working on it (a
    // one-piece answer sends nothing until it is done); only an answer that
    // has begun and then stopped counts as quiet.
    const auto& quiet = exchange->request->quiet_timeout;
    if (quiet && exchange->head_started && now - exchange->last_byte > *quiet) {
        exchange->quiet_late = true;
        return 1;
    }
    return 0;
}

void global_init_once() {
    static std::once_flag once;
    static CURLcode result = CURLE_OK;
    std::call_once(once, [] { result = curl_global_init(CURL_GLOBAL_DEFAULT); });
    if (result != CURLE_OK) throw std::runtime_error(curl_easy_strerror(result));
}

}  // namespace

bool url_names_another_host(std::string_view url) {
    std::string scheme;
    std::string host;
    const std::string text(url);
    // The flags a transfer parses its address with.
    if (!scheme_and_host(text.c_str(), scheme, host, CURLU_GUESS_SCHEME | CURLU_NON_SUPPORT_SCHEME)) return false;
    return !is_loopback_host(host);
}

struct OutboundHttpClient::Impl {
    std::chrono::milliseconds timeout;
    std::atomic<bool> closed{false};
    std::mutex mutex;
    std::vector<CURL*> idle;

    CURL* acquire() {
        {
            std::lock_guard lock(mutex);
            if (!idle.empty()) {
                CURL* handle = idle.back();
                idle.pop_back();
                return handle;
            }
        }
        CURL* handle = curl_easy_init();
        if (handle == nullptr) throw OutboundFailure("cannot create an HTTP handle", false, false, false);
        return handle;
    }

    void release(CURL* handle) {
        {
            std::lock_guard lock(mutex);
            if (idle.size() < kMaxIdleHandles) {
                idle.push_back(handle);
                return;
            }
        }
        curl_easy_cleanup(handle);
    }
};

std::chrono::milliseconds OutboundHttpClient::total_timeout() const { return impl_->timeout; }

OutboundHttpClient::OutboundHttpClient(std::chrono::milliseconds total_timeout) : impl_(std::make_unique<Impl>()) {
    global_init_once();
    impl_->timeout = total_timeout;
}

OutboundHttpClient::~OutboundHttpClient() {
    for (CURL* handle : impl_->idle) curl_easy_cleanup(handle);
}

void OutboundHttpClient::close() { impl_->closed.store(true, std::memory_order_release); }

OutboundResponse OutboundHttpClient::send(const OutboundRequest& request) {
    if (impl_->closed.load(std::memory_order_acquire)) {
        throw OutboundFailure("request cancelled: the server is shutting down", false, false, true);
    }
    CURL* handle = impl_->acquire();
    // reset keeps the handle's live connections, so the next request reuses them
    curl_easy_reset(handle);

    Exchange exchange;
    exchange.handle = handle;
    exchange.request = &request;
    exchange.closed = &impl_->closed;
    char error_text[CURL_ERROR_SIZE] = {0};
    curl_slist* headers = nullptr;
    bool accept_given = false;
    for (const auto& [name, value] : request.headers) {
        headers = curl_slist_append(headers, (name + ": " + value).c_str());
        if (name.size() == 6 && curl_strnequal(name.c_str(), "accept", 6)) accept_given = true;
    }
    // no default headers beyond what HTTP itself needs
    if (!accept_given) headers = curl_slist_append(headers, "Accept:");
    if (!request.body.empty() || request.method == "POST") {
        // no "Expect: 100-continue" pause before larger bodies
        headers = curl_slist_append(headers, "Expect:");
    }

    curl_easy_setopt(handle, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https");
    // Redirects are followed like common HTTP clients do, http and https
    // only; libcurl sends a custom Authorization header to the first host only.
    curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, request.follow_redirects ? 1L : 0L);
    curl_easy_setopt(handle, CURLOPT_MAXREDIRS, kMaxRedirects);
    curl_easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
    // The connect time-out covers the name's resolution (the threaded
    // resolver), but once it strikes libcurl would still wait for the
    // resolver's thread, inside a lookup that may never answer: the thread
    // is left to end on its own instead.
    curl_easy_setopt(handle, CURLOPT_QUICK_EXIT, 1L);
    curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, static_cast<long>(request.timeout.value_or(impl_->timeout).count()));
    if (request.connect_timeout) {
        curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(request.connect_timeout->count()));
    }
    curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, error_text);
    curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(handle, CURLOPT_WRITEDATA, &exchange);
    curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(handle, CURLOPT_HEADERDATA, &exchange);
    curl_easy_setopt(handle, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(handle, CURLOPT_XFERINFOFUNCTION, on_progress);
    curl_easy_setopt(handle, CURLOPT_XFERINFODATA, &exchange);
    if (request.method == "GET") {
        curl_easy_setopt(handle, CURLOPT_HTTPGET, 1L);
    } else if (request.method == "HEAD") {
        curl_easy_setopt(handle, CURLOPT_NOBODY, 1L);
    } else {
        curl_easy_setopt(handle, CURLOPT_CUSTOMREQUEST, request.method.c_str());
        curl_easy_setopt(handle, CURLOPT_POSTFIELDS, request.body.data());
        curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
    }

    exchange.started = std::chrono::steady_clock::now();
    exchange.last_byte = exchange.started;
    const CURLcode result = curl_easy_perform(handle);
    long status = 0;
    curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
    curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, nullptr);
    curl_easy_setopt(handle, CURLOPT_HTTPHEADER, nullptr);
    curl_slist_free_all(headers);

    if (exchange.too_large) {
        curl_easy_cleanup(handle);
        logger(kLogTarget)->warn("outbound answer too large url={} limit={} status={}", url_for_log(request.url),
                                 request.max_body_bytes, status);
        throw OutboundFailure("answer body exceeds " + std::to_string(request.max_body_bytes) + " bytes", false, true,
                              false, true);
    }
    if (result != CURLE_OK) {
        std::string text = error_text[0] != '\0' ? std::string(error_text) : std::string(curl_easy_strerror(result));
        const bool late = exchange.first_byte_late || exchange.quiet_late;
        const bool cancelled = result == CURLE_ABORTED_BY_CALLBACK && !late;
        if (cancelled) text = "request cancelled";
        if (exchange.first_byte_late) {
            text = "no answer began within " + std::to_string(request.first_byte_timeout->count()) + " ms";
        } else if (exchange.quiet_late) {
            text = "nothing was received for " + std::to_string(request.quiet_timeout->count()) + " ms";
        }
        // a failed exchange may leave its connection in an unknown state
        curl_easy_cleanup(handle);
        throw OutboundFailure(std::move(text), result == CURLE_OPERATION_TIMEDOUT || late,
                              exchange.final_head || exchange.body_seen, cancelled);
    }
    impl_->release(handle);
    exchange.response.status = static_cast<std::uint16_t>(status);
    return std::move(exchange.response);
}

}  // namespace qorva
