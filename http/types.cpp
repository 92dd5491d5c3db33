/*
 * Reads and changes the header lists of requests and answers, splits a Host value into host and
 * port, and names status codes. Both header lists are sorted by the one case-blind comparison
 * here, so lookup, replacement and insertion all depend on it. The ready-made answers set their
 * content type through the same replacing setter, so a later call can still change it.
 */
#include "http/types.hpp"

#include <algorithm>
#include <cctype>

namespace qorva {
namespace {
char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
}  // namespace

// Two names are equal when neither sorts before the other, so "Content-Type" finds "content-type".
// A map already filled relies on this order for its binary searches.
bool HeaderNameLess::operator()(std::string_view a, std::string_view b) const noexcept {
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(),
                                        [](char x, char y) { return lower(x) < lower(y); });
}

std::optional<std::string> HttpRequest::header(std::string_view name) const {
    // The search takes the view itself, without a temporary string, because HeaderNameLess is
    // transparent. A header that is there but empty gives an empty string, an absent one gives
    // nothing.
    const auto it = headers.find(name);
    if (it == headers.end()) return std::nullopt;
    return it->second;
}

HttpResponse& HttpResponse::set_header(std::string name, std::string value) {
    // An answer gets a few headers: one block for all of them.
    if (headers.capacity() == 0) headers.reserve(8);
    // One search: a header set before is replaced where it stands (its
    // name as now written), and a new one goes where it sorts.
    const auto [first, last] = headers.equal_range(name);
    // An empty range still marks where the name sorts, so `last` serves as the insertion hint and
    // saves a second search.
    if (first == last) {
        headers.emplace_hint(last, std::move(name), std::move(value));
        return *this;
    }
    // flat_multimap lets a key be changed in place; the order survives only because the new name
    // compares equal to the old one.
    first->first = std::move(name);
    first->second = std::move(value);
    // Further values of the name go too: three "set-cookie" entries shrink to one, so this method
    // cannot add a second value.
    headers.erase(std::next(first), last);
    return *this;
}

std::optional<std::string> HttpResponse::header(std::string_view name) const {
    const auto it = headers.find(name);
    if (it == headers.end()) return std::nullopt;
    return it->second;
}

HttpResponse HttpResponse::text(std::uint16_t status, std::string body) {
    HttpResponse response;
    response.status = status;
    response.set_header("content-type", "text/plain; charset=utf-8");
    response.body = std::move(body);
    return response;
}

HttpResponse HttpResponse::json_text(std::uint16_t status, std::string json_body) {
    HttpResponse response;
    response.status = status;
    response.set_header("content-type", "application/json");
    response.body = std::move(json_body);
    return response;
}

HttpResponse HttpResponse::empty(std::uint16_t status) {
    HttpResponse response;
    response.status = status;
    return response;
}

std::optional<HostAuthority> parse_host_authority(std::string_view authority) {
    HostAuthority parts;
    std::string_view rest;
    if (authority.starts_with('[')) {
        const auto close = authority.find(']');
        // Refuses a bracket that is never closed and the empty "[]".
        if (close == std::string_view::npos || close == 1) return std::nullopt;
        const auto inside = authority.substr(1, close - 1);
        const bool v6 = std::all_of(inside.begin(), inside.end(), [](char c) {
            return std::isxdigit(static_cast<unsigned char>(c)) != 0 || c == ':' || c == '.';
        });
        if (!v6) return std::nullopt;
        parts.host = std::string(authority.substr(0, close + 1));
        rest = authority.substr(close + 1);
    } else {
        // A bare "::1" leaves an empty name and is refused; an IPv6 host needs its brackets.
        const auto colon = authority.find(':');
        const auto name = authority.substr(0, colon);
        const bool plain = !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
            return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '-' || c == '.';
        });
        if (!plain) return std::nullopt;
        parts.host = std::string(name);
        // The colon stays in `rest`, so both branches share the port check below; "[::1]8080"
        // fails there for want of one.
        rest = colon == std::string_view::npos ? std::string_view{} : authority.substr(colon);
    }
    if (!rest.empty()) {
        if (rest.front() != ':') return std::nullopt;
        rest.remove_prefix(1);
        // An empty port passes, as all_of holds for no characters: "host:" gives the same parts as
        // "host". In "a:1:2" the second colon is not a digit, so the whole value is refused.
        const bool digits = rest.size() <= 5 &&
                            std::all_of(rest.begin(), rest.end(), [](char c) { return c >= '0' && c <= '9'; });
        if (!digits) return std::nullopt;
        parts.port = std::string(rest);
    }
    return parts;
}

// The views point at string literals, so they stay valid for the whole run.
std::string_view status_reason(unsigned status) {
    switch (status) {
    case 100: return "Continue";
    case 101: return "Switching Protocols";
    case 102: return "Processing";
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 203: return "Non Authoritative Information";
    case 204: return "No Content";
    case 205: return "Reset Content";
    case 206: return "Partial Content";
    case 207: return "Multi-Status";
    case 208: return "Already Reported";
    case 226: return "IM Used";
    case 300: return "Multiple Choices";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 305: return "Use Proxy";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 402: return "Payment Required";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 406: return "Not Acceptable";
    case 407: return "Proxy Authentication Required";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 410: return "Gone";
    case 411: return "Length Required";
    case 412: return "Precondition Failed";
    case 413: return "Payload Too Large";
    case 414: return "URI Too Long";
    case 415: return "Unsupported Media Type";
    case 416: return "Range Not Satisfiable";
    case 417: return "Expectation Failed";
    case 418: return "I'm a teapot";
    case 421: return "Misdirected Request";
    case 422: return "Unprocessable Entity";
    case 423: return "Locked";
    case 424: return "Failed Dependency";
    case 426: return "Upgrade Required";
    case 428: return "Precondition Required";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 451: return "Unavailable For Legal Reasons";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    case 505: return "HTTP Version Not Supported";
    case 506: return "Variant Also Negotiates";
    case 507: return "Insufficient Storage";
    case 508: return "Loop Detected";
    case 510: return "Not Extended";
    case 511: return "Network Authentication Required";
    // A code not listed, such as 299, gives a view whose data pointer is null; go by its length.
    default: return {};
    }
}

}  // namespace qorva
