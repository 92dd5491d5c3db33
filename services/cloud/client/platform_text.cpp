/*
 * Turns outside text into the few forms the platform module accepts, and refuses the rest. The
 * readers return none for unusable input and leave the reaction to the caller, while the two
 * checks for path identifiers throw a 400 error and hand back their own argument, so they can be
 * used inline while a path is put together. All rules work on single bytes and ASCII only,
 * independent of the locale.
 */
#include "services/cloud/client/platform_text.hpp"

#include <array>

#include "core/error.hpp"
#include "core/text.hpp"

namespace qorva {
namespace {

constexpr std::array<std::string_view, 6> kReservedSiteIds = {"api", "site", "livez", "health", "readyz", "healthz"};
constexpr std::size_t kMaxSiteIdLength = 10;
constexpr std::size_t kMaxPathIdLength = 200;

bool is_ascii_alnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

bool is_visible_ascii_or_tab(std::string_view text) {
    for (const char c : text) {
        // Where char is signed, bytes from 0x80 up are negative; the cast makes them compare as
        // 128 to 255 and fail the upper bound.
        const auto byte = static_cast<unsigned char>(c);
        if (byte != '\t' && (byte < 0x20 || byte > 0x7E)) return false;
    }
    return true;
}

}  // namespace

std::optional<std::string> host_from_url_text(std::string_view text) {
    text = trim_white_space(text);
    if (text.starts_with("https://")) {
        text.remove_prefix(8);
    } else if (text.starts_with("http://")) {
        text.remove_prefix(7);
    }
    text = text.substr(0, text.find('/'));
    if (text.empty()) return std::nullopt;
    return text::ascii_lower(text);
}

std::optional<std::string> bearer_session_token(std::optional<std::string_view> authorization) {
    if (!authorization) return std::nullopt;
    std::string_view value = *authorization;
    // The prefix must match exactly, with its letter case and one space. Further blanks are
    // trimmed below, so "Bearer   abc" gives "abc" and "Bearer " alone gives none.
    if (!is_visible_ascii_or_tab(value) || !value.starts_with("Bearer ")) return std::nullopt;
    value.remove_prefix(7);
    value = trim_white_space(value);
    if (value.empty()) return std::nullopt;
    return std::string(value);
}

std::optional<std::string> trimmed_lowercase_or_none(std::string_view text) {
    const std::string id = text::ascii_lower(trim_white_space(text));
    // The empty test must come before front() and back(), which need at least one character. Since
    // lower-casing is already done, " My-Shop " passes as "my-shop", while "API" becomes "api" and
    // is caught by the reserved names.
    if (id.empty() || id.size() > kMaxSiteIdLength || id.front() == '-' || id.back() == '-') return std::nullopt;
    for (const char c : id) {
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-')) return std::nullopt;
    }
    for (const auto reserved : kReservedSiteIds) {
        if (id == reserved) return std::nullopt;
    }
    return id;
}

std::string percent_encode_all(std::string_view text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size() * 3);
    for (const char c : text) {
        if (is_ascii_alnum(c)) {
            out += c;
            continue;
        }
        // The high and low four bits each pick one hex digit: "/" is 0x2F, so 2 and 15 give "%2F".
        // Text outside ASCII is encoded byte by byte.
        const auto byte = static_cast<unsigned char>(c);
        out += '%';
        out += kHex[byte >> 4];
        out += kHex[byte & 0x0F];
    }
    return out;
}

const std::string& checked_path_id(const std::string& id) {
    // A dot is allowed inside an identifier, but "." and ".." alone are path navigation and could
    // move the request to another endpoint.
    bool ok = !id.empty() && id.size() <= kMaxPathIdLength && id != "." && id != "..";
    for (const char c : id) ok = ok && (is_ascii_alnum(c) || c == '-' || c == '_' || c == '.');
    if (!ok) throw bad_request("platform.invalidRequest");
    return id;
}

const std::string& checked_site_id(const std::string& site_id) {
    const auto normalised = trimmed_lowercase_or_none(site_id);
    // A site id that would need trimming or lower-casing is refused, not repaired: "Shop"
    // normalises to "shop", differs from the input and throws.
    if (!normalised || *normalised != site_id) throw bad_request("platform.invalidRequest");
    return site_id;
}

}  // namespace qorva
