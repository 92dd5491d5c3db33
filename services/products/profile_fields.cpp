/*
 * Checks a product's homepage and icon, and masks credential names for display. Both validators
 * trim first and return nothing for blank text; otherwise they return the trimmed text or throw a
 * 400 that names the field. The icon checks run from cheap to costly: size, then header, then
 * decoding and comparing the image's first bytes.
 */
#include "services/products/profile_fields.hpp"

#include <array>


#include "core/error.hpp"
#include "services/products/product_input.hpp"
#include "core/text.hpp"

namespace qorva {
namespace {

constexpr std::size_t kMaxHomepageChars = 2048;
constexpr std::size_t kMaxIconBytes = 700'000;

ApiError icon_error(std::string_view code) { return bad_request(code).with_field("iconDataUrl"); }

// The size test comes first because substr throws when `at` lies past the end; data that is too
// short simply does not match.
bool begins_with(std::string_view bytes, std::string_view signature, std::size_t at = 0) {
    return bytes.size() >= at + signature.size() && bytes.substr(at, signature.size()) == signature;
}

// Expects a header from the accepted list: whatever is not PNG, JPEG or GIF is tested as WebP by
// the last line.
bool has_signature(std::string_view header, std::string_view bytes) {
    using namespace std::string_view_literals;
    if (header == "data:image/png;base64") return begins_with(bytes, "\x89PNG\r\n\x1A\n"sv);
    if (header == "data:image/jpg;base64" || header == "data:image/jpeg;base64") {
        return begins_with(bytes, "\xFF\xD8\xFF"sv);
    }
    if (header == "data:image/gif;base64") return begins_with(bytes, "GIF87a") || begins_with(bytes, "GIF89a");
    // WebP is a RIFF container whose bytes 4 to 7 hold a size that varies, so they are skipped and
    // "WEBP" is looked for at 8.
    return begins_with(bytes, "RIFF") && begins_with(bytes, "WEBP", 8);
}

}  // namespace

std::optional<std::string> validate_homepage_url(const std::optional<std::string>& text) {
    auto value = trimmed_non_empty(text);
    if (!value) return std::nullopt;
    if (!is_http_url(*value)) throw bad_request("product.homepageUrl.invalid").with_field("homepageUrl");
    if (text::scalar_count(*value) > kMaxHomepageChars) {
        throw bad_request("product.homepageUrl.tooLong").with_field("homepageUrl");
    }
    return value;
}

std::optional<std::string> validate_project_icon(const std::optional<std::string>& text) {
    auto value = trimmed_non_empty(text);
    if (!value) return std::nullopt;
    // Limits the whole data URL before it is decoded. Base64 spends four characters on three
    // bytes, so the image itself stays below 525,000 bytes.
    if (value->size() > kMaxIconBytes) throw icon_error("product.icon.tooLarge");
    const auto comma = value->find(',');
    if (comma == std::string::npos) throw icon_error("product.icon.invalid");
    const std::string_view header = std::string_view(*value).substr(0, comma);
    static constexpr std::array<std::string_view, 5> kHeaders = {
        "data:image/png;base64", "data:image/jpg;base64", "data:image/jpeg;base64", "data:image/gif;base64",
        "data:image/webp;base64"};
    // The match is exact, so other letter case or an extra parameter in the header is refused.
    if (std::find(kHeaders.begin(), kHeaders.end(), header) == kHeaders.end()) {
        throw icon_error("product.icon.invalidType");
    }
    const std::string_view payload = std::string_view(*value).substr(comma + 1);
    if (payload.empty()) throw icon_error("product.icon.invalid");
    const auto bytes = text::decode_base64(payload);
    // The decoded bytes serve only this test; the caller gets the text.
    if (!bytes || !has_signature(header, *bytes)) throw icon_error("product.icon.invalid");
    return value;
}

std::string mask_credential_text(std::string_view text) {
    // Counts and cuts by scalar, so a multi-byte first character is not split. "ab" gives "***"
    // and "anna" gives "a***"; the fixed stars do not reveal the length.
    if (text::scalar_count(text) <= 2) return "***";
    return std::string(text::scalar_prefix(text, 1)) + "***";
}

}  // namespace qorva
