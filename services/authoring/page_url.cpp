/*
 * Parses web addresses into their parts, resolves references against a base and writes the parts
 * back in one normal form. parse_web_url cleans the text, reads the scheme, then hands the host
 * part to parse_authority and the rest to split_tail and normalize_path. resolve_web_url reuses
 * these pieces and copies from the base whatever the reference leaves out. The two public rules at
 * the end build on both, and the origin comparison relies on hosts, schemes and default ports
 * having been normalised during parsing.
 */
#include "services/authoring/page_url.hpp"

#include <vector>

#include "core/error.hpp"
#include "core/text.hpp"

namespace qorva::authoring {
namespace {

bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// ASCII only and independent of the locale; bytes of UTF-8 sequences pass unchanged.
char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Leading and trailing C0 controls and spaces go; tabs and line breaks inside are dropped.
std::string clean_input(std::string_view text) {
    while (!text.empty() && static_cast<unsigned char>(text.front()) <= 0x20) text.remove_prefix(1);
    while (!text.empty() && static_cast<unsigned char>(text.back()) <= 0x20) text.remove_suffix(1);
    std::string out;
    for (const char c : text) {
        if (c != '\t' && c != '\n' && c != '\r') out.push_back(c);
    }
    return out;
}

// The scheme before the first ":" when the text starts with one.
std::optional<std::string> leading_scheme(std::string_view text) {
    // A scheme must start with a letter, so "8080:x" has none and can be read as a relative path.
    if (text.empty() || !is_alpha(text[0])) return std::nullopt;
    for (std::size_t i = 1; i < text.size(); ++i) {
        const char c = text[i];
        if (c == ':') {
            std::string scheme;
            for (std::size_t j = 0; j < i; ++j) scheme.push_back(lower(text[j]));
            return scheme;
        }
        // A "/", "?" or "#" before any colon ends the search, so the colon in "a/b:c" does not
        // make a scheme.
        if (!is_alpha(c) && !is_digit(c) && c != '+' && c != '-' && c != '.') return std::nullopt;
    }
    return std::nullopt;
}

// Meant for http and https only; any other scheme also gets 80.
int default_port(std::string_view scheme) { return scheme == "https" ? 443 : 80; }

// Goes through unsigned char because a plain char may be negative for bytes from 0x80 up, which
// would then compare as below 0x20.
bool encode_in(char c, std::string_view set) {
    const auto byte = static_cast<unsigned char>(c);
    return byte < 0x20 || byte >= 0x7F || set.find(c) != std::string_view::npos;
}

// Works byte by byte, so a multi-byte character becomes several escapes. "%" is in none of the
// sets passed here, so existing escapes are kept and encoding a second time changes nothing.
std::string percent_encode(std::string_view text, std::string_view set) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (const char c : text) {
        if (encode_in(c, set)) {
            const auto byte = static_cast<unsigned char>(c);
            out.push_back('%');
            out.push_back(kHex[byte >> 4]);
            out.push_back(kHex[byte & 0x0F]);
        } else {
            out.push_back(c);
        }
    }
    return out;
}

// Dots count in their percent-encoded form too, so "%2e%2e" climbs a level just as ".." does.
bool is_dot(std::string_view segment) { return segment == "." || segment == "%2e" || segment == "%2E"; }

bool is_double_dot(std::string_view segment) {
    std::string lowered;
    for (const char c : segment) lowered.push_back(lower(c));
    return lowered == ".." || lowered == ".%2e" || lowered == "%2e." || lowered == "%2e%2e";
}

// A path beginning with "/", "\" taken as "/", dot segments resolved.
std::string normalize_path(std::string_view raw) {
    std::string path(raw);
    for (char& c : path) {
        if (c == '\\') c = '/';
    }
    std::vector<std::string> segments;
    // The leading slash is skipped, as each segment gets its own slash when the path is rebuilt.
    std::size_t start = path.empty() || path[0] != '/' ? 0 : 1;
    bool trailing = false;
    while (start <= path.size()) {
        const std::size_t slash = path.find('/', start);
        const std::string_view segment =
            std::string_view(path).substr(start, slash == std::string::npos ? std::string::npos : slash - start);
        const bool last = slash == std::string::npos;
        trailing = false;
        if (is_double_dot(segment)) {
            // Climbing above the root is ignored: "/../a" becomes "/a".
            if (!segments.empty()) segments.pop_back();
            // A final dot segment names a directory, so the slash must survive: "/a/b/.." gives
            // "/a/", while "/a/./b/../c" gives "/a/c".
            trailing = last;
        } else if (is_dot(segment)) {
            trailing = last;
        } else {
            segments.emplace_back(segment);
        }
        if (last) break;
        start = slash + 1;
    }
    std::string out;
    for (const auto& segment : segments) out += "/" + percent_encode(segment, " \"#<>?`{}");
    if (trailing || out.empty()) out.push_back('/');
    return out;
}

// An empty query or fragment differs from an absent one: "/a?" keeps its question mark when
// serialized.
struct Tail {
    std::string path;
    std::optional<std::string> query;
    std::optional<std::string> fragment;
};

// Splits "path?query#fragment".
Tail split_tail(std::string_view rest) {
    Tail tail;
    // The fragment is cut off first because it may contain "?": "a#b?c" has the fragment "b?c" and
    // no query.
    const std::size_t hash = rest.find('#');
    if (hash != std::string_view::npos) {
        tail.fragment = percent_encode(rest.substr(hash + 1), " \"<>`");
        rest = rest.substr(0, hash);
    }
    const std::size_t question = rest.find('?');
    if (question != std::string_view::npos) {
        tail.query = percent_encode(rest.substr(question + 1), " \"#<>'");
        rest = rest.substr(0, question);
    }
    tail.path = std::string(rest);
    return tail;
}

// Needs url.scheme to be set already, since the port is compared with that scheme's default.
// Returns false for an empty or malformed host or port, possibly with url partly filled.
bool parse_authority(std::string_view authority, WebUrl& url) {
    // The last "@" separates the host, so "u:p@q@h" has the host "h" and the password "p%40q".
    const std::size_t at = authority.rfind('@');
    if (at != std::string_view::npos) {
        url.userinfo = percent_encode(authority.substr(0, at), " \"#<>?`{}/:;=@[\\]^|");
        // "user:pass" keeps its first colon unencoded.
        const std::size_t colon = authority.substr(0, at).find(':');
        if (colon != std::string_view::npos) {
            url.userinfo = percent_encode(authority.substr(0, colon), " \"#<>?`{}/:;=@[\\]^|") + ":" +
                           percent_encode(authority.substr(colon + 1, at - colon - 1), " \"#<>?`{}/:;=@[\\]^|");
            // An empty password loses its colon: "user:@h" is kept as "user".
            if (url.userinfo.back() == ':') url.userinfo.pop_back();
        }
        authority = authority.substr(at + 1);
    }
    std::string_view host = authority;
    std::string_view port;
    // Inside brackets colons belong to the address, so the port can only follow the closing
    // bracket.
    if (!host.empty() && host.front() == '[') {
        const std::size_t close = host.find(']');
        if (close == std::string_view::npos) return false;
        if (close + 1 < host.size()) {
            if (host[close + 1] != ':') return false;
            port = host.substr(close + 2);
        }
        host = host.substr(0, close + 1);
    } else {
        const std::size_t colon = host.find(':');
        if (colon != std::string_view::npos) {
            port = host.substr(colon + 1);
            host = host.substr(0, colon);
        }
    }
    if (host.empty()) return false;
    static constexpr std::string_view kForbidden = " #%/:<>?@\\^|";
    std::string lowered;
    if (host.front() == '[') {
        for (const char c : host) lowered.push_back(lower(c));
    } else {
        for (const char c : host) {
            if (kForbidden.find(c) != std::string_view::npos || static_cast<unsigned char>(c) < 0x20 || c == '[' ||
                c == ']') {
                return false;
            }
            lowered.push_back(lower(c));
        }
    }
    url.host = std::move(lowered);
    if (!port.empty()) {
        long value = 0;
        for (const char c : port) {
            if (!is_digit(c)) return false;
            value = value * 10 + (c - '0');
            // Checked after each digit, so a long run of digits is refused before the value can
            // overflow.
            if (value > 65535) return false;
        }
        if (value != default_port(url.scheme)) url.port = static_cast<int>(value);
    }
    return true;
}

}  // namespace

std::string WebUrl::serialize() const {
    std::string out = scheme + "://";
    if (!userinfo.empty()) out += userinfo + "@";
    out += host;
    if (port) out += ":" + std::to_string(*port);
    out += path;
    if (query) out += "?" + *query;
    if (fragment) out += "#" + *fragment;
    return out;
}

// Lets origins be compared by number without regard to how the port was stored.
int WebUrl::effective_port() const { return port ? *port : default_port(scheme); }

std::optional<WebUrl> parse_web_url(std::string_view text) {
    const std::string input = clean_input(text);
    const auto scheme = leading_scheme(input);
    if (!scheme || (*scheme != "http" && *scheme != "https")) return std::nullopt;
    std::string_view rest = std::string_view(input).substr(scheme->size() + 1);
    // Special schemes ignore any number of slashes before the host.
    while (!rest.empty() && (rest.front() == '/' || rest.front() == '\\')) rest.remove_prefix(1);
    // No match yields npos, which makes the whole remainder the authority and leaves the tail
    // empty; normalize_path then turns the empty path into "/".
    const std::size_t end = rest.find_first_of("/\\?#");
    WebUrl url;
    url.scheme = *scheme;
    if (!parse_authority(rest.substr(0, end), url)) return std::nullopt;
    Tail tail = split_tail(end == std::string_view::npos ? std::string_view{} : rest.substr(end));
    url.path = normalize_path(tail.path);
    url.query = std::move(tail.query);
    url.fragment = std::move(tail.fragment);
    return url;
}

// The order of the cases matters: a scheme-relative reference must be caught before the absolute
// path test, and an explicit scheme before the relative forms.
std::optional<WebUrl> resolve_web_url(const WebUrl& base, std::string_view reference) {
    const std::string input = clean_input(reference);
    if (input.size() >= 2 && (input[0] == '/' || input[0] == '\\') && (input[1] == '/' || input[1] == '\\')) {
        return parse_web_url(base.scheme + ":" + input);
    }
    if (const auto scheme = leading_scheme(input)) {
        // A full address takes nothing from the base, not even its userinfo.
        if (*scheme == "http" || *scheme == "https") return parse_web_url(input);
        // Another scheme parses, but never shares the base's origin.
        WebUrl other;
        other.scheme = *scheme;
        other.path = input.substr(scheme->size() + 1);
        return other;
    }
    WebUrl url = base;
    Tail tail = split_tail(input);
    // An empty reference means the base page without its fragment. Returning here also keeps
    // input[0] below within the text.
    if (input.empty()) {
        url.fragment.reset();
        return url;
    }
    if (input[0] == '#') {
        url.fragment = std::move(tail.fragment);
        return url;
    }
    url.fragment = std::move(tail.fragment);
    if (input[0] == '?') {
        url.query = std::move(tail.query);
        return url;
    }
    url.query = std::move(tail.query);
    // The path cannot be empty here, since the input is not empty and starts with neither "#" nor
    // "?".
    if (tail.path[0] == '/' || tail.path[0] == '\\') {
        url.path = normalize_path(tail.path);
    } else {
        const std::size_t last = base.path.rfind('/');
        // The reference replaces what follows the base's last slash: "b.html" against
        // "/docs/a.html" gives "/docs/b.html", and "../x" gives "/docs/../x", resolved to "/x".
        url.path = normalize_path(base.path.substr(0, last + 1) + tail.path);
    }
    return url;
}

std::string normalize_access_url(std::string_view text) {
    const std::string_view trimmed = trim_white_space(text);
    if (trimmed.empty()) throw bad_request("authoring.accessUrlRequired");
    const auto url = parse_web_url(trimmed);
    if (!url) throw bad_request("authoring.invalidAccessUrl");
    return url->serialize();
}

std::string resolve_screenshot_url(std::string_view access_url, const std::optional<std::string>& requested) {
    const auto base = parse_web_url(access_url);
    if (!base) throw bad_request("authoring.invalidAccessUrl");
    const std::string_view wanted = requested ? trim_white_space(*requested) : std::string_view{};
    if (wanted.empty()) return base->serialize();
    std::optional<WebUrl> target;
    if (wanted.starts_with("http://") || wanted.starts_with("https://")) {
        target = parse_web_url(wanted);
    } else {
        target = resolve_web_url(*base, wanted);
    }
    if (!target) throw bad_request("authoring.invalidScreenshotUrl");
    if (target->scheme != base->scheme || target->host != base->host ||
        (target->scheme != "http" && target->scheme != "https") || target->effective_port() != base->effective_port()) {
        throw bad_request("authoring.screenshotUrlOutsideProject");
    }
    return target->serialize();
}

}  // namespace qorva::authoring
