/*
 * Turns a request URI into an interface file and the response that carries it. The query is cut
 * off, escapes are decoded and broken UTF-8 is replaced before the path is checked, so the segment
 * check sees the same text the candidate names are built from. The first candidate the loader
 * knows wins, and status and caching follow from that candidate rather than from the URI alone. No
 * state is kept between calls.
 */
#include "http/static_files.hpp"

#include <array>

namespace qorva {
namespace {

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Percent-decoding that keeps a malformed escape as it stands.
std::string lenient_percent_decode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Both digits must lie inside the text, so "%4" at the end stays as it is. The output is
        // not scanned again: "%2541" becomes "%41", not "A".
        if (text[i] == '%' && i + 2 < text.size()) {
            const int high = hex_digit(text[i + 1]);
            const int low = hex_digit(text[i + 2]);
            if (high >= 0 && low >= 0) {
                out.push_back(static_cast<char>(high * 16 + low));
                i += 2;
                continue;
            }
        }
        out.push_back(text[i]);
    }
    return out;
}

// Replaces every invalid UTF-8 sequence with U+FFFD.
std::string to_valid_utf8(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
    std::size_t i = 0;
    while (i < text.size()) {
        const unsigned char c = bytes[i];
        std::size_t length = 0;
        unsigned char low = 0x80, high = 0xBF;
        // The lead bytes 0x80 to 0xC1 and 0xF5 up match no branch and keep length 0. The narrowed
        // second byte shuts out overlong forms (0xE0, 0xF0), surrogates (0xED) and values above
        // U+10FFFF (0xF4).
        if (c < 0x80) length = 1;
        else if (c >= 0xC2 && c <= 0xDF) length = 2;
        else if (c == 0xE0) { length = 3; low = 0xA0; }
        else if (c >= 0xE1 && c <= 0xEC) length = 3;
        else if (c == 0xED) { length = 3; high = 0x9F; }
        else if (c >= 0xEE && c <= 0xEF) length = 3;
        else if (c == 0xF0) { length = 4; low = 0x90; }
        else if (c >= 0xF1 && c <= 0xF3) length = 4;
        else if (c == 0xF4) { length = 4; high = 0x8F; }
        std::size_t valid = length == 0 ? 0 : 1;
        for (std::size_t k = 1; k < length && i + k < text.size(); ++k) {
            const unsigned char next = bytes[i + k];
            const unsigned char lo = k == 1 ? low : 0x80;
            const unsigned char hi = k == 1 ? high : 0xBF;
            if (next < lo || next > hi) break;
            ++valid;
        }
        if (length != 0 && valid == length) {
            out.append(text.substr(i, length));
            i += length;
        } else {
            out.append("\xEF\xBF\xBD");
            // A cut sequence goes as one unit: E2 82 41 gives one U+FFFD, skips two bytes and goes
            // on at "A". A byte that cannot lead has valid 0 and must still advance by one, or the
            // loop would never end.
            i += valid == 0 ? 1 : valid;
        }
    }
    return out;
}

bool ends_with(std::string_view text, std::string_view suffix) {
    return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

}  // namespace

std::optional<ResolvedUiFile> resolve_ui_file(const UiLoader& loader, std::string_view path) {
    while (!path.empty() && path.front() == '/') path.remove_prefix(1);
    std::size_t start = 0;
    // The `<=` gives an empty path its one pass. At the last segment find gives npos, min turns
    // that into the size, and start ends one past it.
    while (start <= path.size()) {
        const auto slash = std::min(path.find('/', start), path.size());
        const auto segment = path.substr(start, slash - start);
        if (segment == "." || segment == ".." || segment.find('\\') != std::string_view::npos) return std::nullopt;
        start = slash + 1;
    }
    while (!path.empty() && path.back() == '/') path.remove_suffix(1);

    std::vector<std::string> candidates;
    if (path.empty() || path == "index.html") {
        candidates.emplace_back("index.html");
    } else {
        const std::string p(path);
        // "docs/" has lost its slash by now and tries docs, docs/index.html, docs.html, then
        // 404.html.
        candidates = {p, p + "/index.html", p + ".html"};
    }
    candidates.emplace_back("404.html");
    for (auto& candidate : candidates) {
        if (auto file = loader(candidate)) return ResolvedUiFile{std::move(candidate), std::move(*file)};
    }
    return std::nullopt;
}

std::string ui_content_security_policy(std::optional<std::string_view> host) {
    // Inline styles stay allowed: the interface's frames of rendered pages
    // (srcdoc, which inherit this policy) carry their own style sheets.
    std::string policy =
        "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data: blob:; "
        "font-src 'self' data:; connect-src 'self'";
    // 'self' covers the same origin's WebSocket in current engines; the
    // address is named as well for those that still read it as http only.
    // A Host that is not a plain authority adds nothing.
    if (host) {
        if (const auto authority = parse_host_authority(*host)) {
            policy += " ws://" + authority->host + (authority->port.empty() ? "" : ":" + authority->port);
        }
    }
    // A base stays on this origin, not 'none': the Markdown previews (srcdoc
    // frames, under this policy) resolve a chapter's images against its
    // folder on this server.
    policy += "; frame-src 'self'; object-src 'none'; base-uri 'self'; form-action 'self'; frame-ancestors 'self'";
    return policy;
}

HttpResponse serve_ui_file(const std::optional<std::filesystem::path>& ui_root, std::string_view uri,
                           std::optional<std::string_view> host) {
    // The query goes before decoding, so an escaped question mark stays in the path: "/a%3Fb?c"
    // becomes "/a?b".
    const auto path = to_valid_utf8(lenient_percent_decode(uri.substr(0, uri.find('?'))));
    auto resolved = resolve_ui_file([&](std::string_view candidate) { return load_ui_file(ui_root, candidate); }, path);
    if (!resolved) return HttpResponse::empty(404);

    HttpResponse response;
    response.set_header("content-security-policy", ui_content_security_policy(host));
    response.set_header("x-content-type-options", "nosniff");
    response.set_header("referrer-policy", "no-referrer");
    // Only the exact path "/404.html" gets that page with 200. "/404" reaches the same file
    // through its ".html" candidate and still answers 404.
    response.status = resolved->path == "404.html" && path != "/404.html" ? 404 : 200;
    bool usable_type = true;
    // A control byte other than tab may not stand in a header value, so a single one drops the
    // whole type. The unsigned loop variable keeps bytes from 0x80 up from counting as negative,
    // hence below 32.
    for (const unsigned char c : resolved->file.content_type) {
        if ((c < 32 && c != '\t') || c == 127) usable_type = false;
    }
    response.set_header("content-type", usable_type ? resolved->file.content_type : "application/octet-stream");
    std::string cache = "no-cache";
    if (resolved->file.immutable) cache = "public, max-age=31536000, immutable";
    else if (ends_with(resolved->path, ".html")) cache = "no-cache";
    else if (!path_extension(resolved->path).empty()) cache = "public, max-age=3600";
    response.set_header("cache-control", cache);
    response.body = std::move(resolved->file.bytes);
    response.body_open_file = std::move(resolved->file.file);
    return response;
}

}  // namespace qorva
