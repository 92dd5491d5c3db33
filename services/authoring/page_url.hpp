// The two address rules of a screenshot session: the product's access
// address in its standard form, and the pages an agent may open, which must
// share that address's origin.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace qorva::authoring {

// An http or https address as the URL standard serializes it.
struct WebUrl {
    std::string scheme;    // lower case
    std::string userinfo;  // "user:pass" or empty
    std::string host;      // lower case; "[…]" for IPv6
    std::optional<int> port;  // none for the scheme's default port
    std::string path = "/";
    std::optional<std::string> query;
    std::optional<std::string> fragment;

    std::string serialize() const;
    int effective_port() const;
};

// None when the text is no absolute http(s) address (any other scheme included).
std::optional<WebUrl> parse_web_url(std::string_view text);
// A reference resolved against a base (absolute, scheme-relative, absolute
// path, relative path, query or fragment only); none when it does not parse.
std::optional<WebUrl> resolve_web_url(const WebUrl& base, std::string_view reference);

// Trimmed, parsed and serialized. Throws 400 "authoring.accessUrlRequired"
// or "authoring.invalidAccessUrl".
std::string normalize_access_url(std::string_view text);

// The page to open for a requested address (none or blank: the access
// address). Throws 400 "authoring.invalidAccessUrl",
// "authoring.invalidScreenshotUrl" or "authoring.screenshotUrlOutsideProject".
std::string resolve_screenshot_url(std::string_view access_url, const std::optional<std::string>& requested);

}  // namespace qorva::authoring
