/*
 * Splits an absolute URL into a lower-cased scheme and a path, or gives none. The text is cleaned,
 * the scheme is cut at the first colon, and its kind then decides how the rest is read. Host and
 * port are checked but not returned, and query and fragment are dropped unchecked. Percent escapes
 * are neither decoded nor added, so "%2e" is not taken for a dot segment.
 */
#include "services/exploration/ir/url.hpp"

#include <cctype>
#include <vector>

namespace qorva::exploration {
namespace {

// Compares exactly, so the scheme must be lower-cased before the call.
bool is_special(std::string_view scheme) {
    return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" || scheme == "ftp" ||
           scheme == "file";
}

// Leading and trailing C0 controls and spaces go; tabs and line breaks go everywhere.
std::string clean_input(std::string_view text) {
    std::size_t begin = 0;
    std::size_t end = text.size();
    while (begin < end && static_cast<unsigned char>(text[begin]) <= 0x20) ++begin;
    while (end > begin && static_cast<unsigned char>(text[end - 1]) <= 0x20) --end;
    std::string out;
    for (std::size_t i = begin; i < end; ++i) {
        const char c = text[i];
        if (c != '\t' && c != '\n' && c != '\r') out.push_back(c);
    }
    return out;
}

bool forbidden_host_char(unsigned char c, bool special) {
    // The length is passed because the set begins with a NUL, where a plain literal would end.
    static constexpr std::string_view kForbidden = std::string_view("\0\t\n\r #/:<>?@[\\]^|", 18);
    if (kForbidden.find(static_cast<char>(c)) != std::string_view::npos) return true;
    if (!special) return false;
    return c <= 0x1f || c == '%' || c == 0x7f;
}

bool valid_port(std::string_view port) {
    if (port.empty()) return true;
    unsigned long value = 0;
    for (char c : port) {
        if (!std::isdigit(static_cast<unsigned char>(c))) return false;
        value = value * 10 + static_cast<unsigned long>(c - '0');
        // Checking after every digit keeps a long run of digits from overflowing: "99999999" is
        // refused at the fifth digit. Leading zeros pass, so "00080" counts as 80.
        if (value > 65535) return false;
    }
    return true;
}

bool valid_host(std::string_view host, bool special) {
    if (host.empty()) return !special;
    if (host.front() == '[') {
        if (host.back() != ']' || host.size() < 3) return false;
        for (char c : host.substr(1, host.size() - 2)) {
            if (!std::isxdigit(static_cast<unsigned char>(c)) && c != ':' && c != '.') return false;
        }
        return true;
    }
    for (char c : host) {
        if (forbidden_host_char(static_cast<unsigned char>(c), special)) return false;
    }
    return true;
}

// Resolves "." and ".." from left to right: "/a/b/../c/." keeps a, drops b, keeps c, and the final
// dot leaves an empty segment, giving "/a/c/".
std::string remove_dot_segments(std::string_view path) {
    std::vector<std::string> segments;
    std::size_t start = 1;  // path starts with "/"
    // The equality lets a trailing slash yield one last empty segment, so "/a/" does not shrink to
    // "/a".
    while (start <= path.size()) {
        std::size_t end = path.find('/', start);
        if (end == std::string_view::npos) end = path.size();
        const std::string_view segment = path.substr(start, end - start);
        const bool last = end == path.size();
        if (segment == "..") {
            // A ".." at the root has nothing to remove and is ignored: "/../x" becomes "/x".
            if (!segments.empty()) segments.pop_back();
            if (last) segments.emplace_back();
        } else if (segment == ".") {
            if (last) segments.emplace_back();
        } else {
            segments.emplace_back(segment);
        }
        start = end + 1;
    }
    std::string out;
    for (const auto& segment : segments) out += "/" + segment;
    return out.empty() ? "/" : out;
}

}  // namespace

std::optional<AbsoluteUrl> parse_absolute_url(std::string_view raw) {
    const std::string text = clean_input(raw);
    if (text.empty() || !std::isalpha(static_cast<unsigned char>(text[0]))) return std::nullopt;
    std::size_t colon = 1;
    while (colon < text.size() && (std::isalnum(static_cast<unsigned char>(text[colon])) || text[colon] == '+' ||
                                   text[colon] == '-' || text[colon] == '.')) {
        ++colon;
    }
    if (colon >= text.size() || text[colon] != ':') return std::nullopt;
    AbsoluteUrl url;
    for (std::size_t i = 0; i < colon; ++i) url.scheme.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(text[i]))));
    const bool special = is_special(url.scheme);
    std::string rest = text.substr(colon + 1);
    if (special) {
        for (auto& c : rest) c = c == '\\' ? '/' : c;
    }
    const std::size_t end_of_path = rest.find_first_of("?#");
    std::string before_query = rest.substr(0, end_of_path);

    // Special schemes other than file have a host even without slashes: "http:example.com/a" has
    // host example.com and path "/a".
    const bool has_authority = special ? url.scheme != "file" || before_query.rfind("//", 0) == 0
                                       : before_query.rfind("//", 0) == 0;
    if (!has_authority) {
        // An opaque or absolute path without a host.
        url.path = before_query;
        // An opaque path such as the one in "mailto:a/../b" stays as written; dot segments are
        // resolved only in paths that start at a root.
        if (special || (!url.path.empty() && url.path.front() == '/')) {
            if (url.path.empty() || url.path.front() != '/') url.path.insert(url.path.begin(), '/');
            url.path = remove_dot_segments(url.path);
        }
        return url;
    }
    std::size_t slashes = 0;
    while (slashes < before_query.size() && before_query[slashes] == '/') ++slashes;
    const std::string authority_and_path = before_query.substr(slashes);
    const std::size_t path_start = authority_and_path.find('/');
    std::string authority = authority_and_path.substr(0, path_start);
    std::string path = path_start == std::string::npos ? std::string() : authority_and_path.substr(path_start);
    // User info must go before the port is split off, or the colon in "u:p@h" would make "p@h" the
    // port. The last "@" counts, so earlier ones belong to the user info.
    if (const auto at = authority.rfind('@'); at != std::string::npos) authority = authority.substr(at + 1);
    std::string host = authority;
    std::string port;
    // A colon with a "]" after it lies inside a bracketed address: "[::1]" has no port, while
    // "[::1]:8080" has 8080.
    if (const auto port_colon = authority.rfind(':');
        port_colon != std::string::npos && authority.find(']', port_colon) == std::string::npos) {
        host = authority.substr(0, port_colon);
        port = authority.substr(port_colon + 1);
    }
    // File is checked by the looser host rules, which let the host be empty.
    if (!valid_port(port) || !valid_host(host, special && url.scheme != "file")) return std::nullopt;
    if (special) {
        url.path = remove_dot_segments(path.empty() ? "/" : path);
    } else {
        url.path = path.empty() ? std::string() : remove_dot_segments(path);
    }
    return url;
}

}  // namespace qorva::exploration
