// Checks of the product profile (homepage and icon) and the display mask of
// a credential user name.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace qorva {

// Trimmed http(s) address of at most 2048 characters; blank gives nothing.
// 400 "product.homepageUrl.invalid" / "product.homepageUrl.tooLong".
std::optional<std::string> validate_homepage_url(const std::optional<std::string>& text);

// A PNG, JPEG, GIF or WebP data URL of at most 700,000 bytes whose strictly
// decoded base64 begins with the declared type's signature; returned trimmed,
// unchanged. Blank gives nothing. 400 "product.icon.…", field "iconDataUrl".
std::optional<std::string> validate_project_icon(const std::optional<std::string>& text);

// "***" for at most two characters, else the first character and "***".
std::string mask_credential_text(std::string_view text);

}  // namespace qorva
