#include "services/llm/outbound_http.hpp"

#include <mutex>

#include <curl/curl.h>

namespace qorva {
namespace {

constexpr std::size_t kMaxIdleHandles = 16;

constexpr long kMaxRedirects = 10;

struct Exchange {
    CURL* handle = nullptr;
    const OutboundRequest* request = nullptr;
    OutboundResponse response;
    // The final answer's head has arrived (not an interim or followed redirect).
    bool final_head = false;
    bool body_seen = false;
};

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
    auto* exchange = static_cast<Exchange*>(user);
    exchange->body_seen = true;
    if (exchange->request->on_body_chunk) {
        // A short count makes libcurl abandon the transfer.
        return exchange->request->on_body_chunk(std::string_view(data, size * count)) ? size * count : 0;
    }
    exchange->response.body.append(data, size * count);
    return size * count;
}

// https anywhere, or http to a loopback host (a local stand-in or mirror).
bool is_https_or_loopback(const char* url) {
    CURLU* parsed = curl_url();
    bool allowed = false;
    if (curl_url_set(parsed, CURLUPART_URL, url, 0) == CURLUE_OK) {
        char* scheme = nullptr;
        char* host = nullptr;
        curl_url_get(parsed, CURLUPART_SCHEME, &scheme, 0);
        curl_url_get(parsed, CURLUPART_HOST, &host, 0);
        const std::string_view s = scheme ? scheme : "";
        const std::string_view h = host ? host : "";
        allowed = s == "https" || (s == "http" && (h == "127.0.0.1" || h == "[::1]" || h == "localhost"));
        curl_free(scheme);
        curl_free(host);
    }
    curl_url_cleanup(parsed);
    return allowed;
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
    return exchange->request->stop.stop_requested() ? 1 : 0;
}

void global_init_once() {
    static std::once_flag once;
    static CURLcode result = CURLE_OK;
    std::call_once(once, [] { result = curl_global_init(CURL_GLOBAL_DEFAULT); });
    if (result != CURLE_OK) throw std::runtime_error(curl_easy_strerror(result));
}

}  // namespace

struct OutboundHttpClient::Impl {
    std::chrono::milliseconds timeout;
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

OutboundHttpClient::OutboundHttpClient(std::chrono::milliseconds total_timeout) : impl_(std::make_unique<Impl>()) {
    global_init_once();
    impl_->timeout = total_timeout;
}

OutboundHttpClient::~OutboundHttpClient() {
    for (CURL* handle : impl_->idle) curl_easy_cleanup(handle);
}

OutboundResponse OutboundHttpClient::send(const OutboundRequest& request) {
    CURL* handle = impl_->acquire();
    // reset keeps the handle's live connections, so the next request reuses them
    curl_easy_reset(handle);

    Exchange exchange;
    exchange.handle = handle;
    exchange.request = &request;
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
    curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, static_cast<long>(request.timeout.value_or(impl_->timeout).count()));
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

    const CURLcode result = curl_easy_perform(handle);
    long status = 0;
    curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
    curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, nullptr);
    curl_easy_setopt(handle, CURLOPT_HTTPHEADER, nullptr);
    curl_slist_free_all(headers);

    if (result != CURLE_OK) {
        std::string text = error_text[0] != '\0' ? std::string(error_text) : std::string(curl_easy_strerror(result));
        const bool cancelled = result == CURLE_ABORTED_BY_CALLBACK;
        if (cancelled) text = "request cancelled";
        // a failed exchange may leave its connection in an unknown state
        curl_easy_cleanup(handle);
        throw OutboundFailure(std::move(text), result == CURLE_OPERATION_TIMEDOUT,
                              exchange.final_head || exchange.body_seen, cancelled);
    }
    impl_->release(handle);
    exchange.response.status = static_cast<std::uint16_t>(status);
    return std::move(exchange.response);
}

}  // namespace qorva
