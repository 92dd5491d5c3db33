// Small text rules of the platform module: host names from addresses, the
// bearer token of an incoming request, site ids, and the identifiers that
// may be placed into platform paths.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace qorva {

// The host (with any port) of a domain or URL text, ASCII letters lower-cased.
std::optional<std::string> host_from_url_text(std::string_view text);

// The token of a request's first Authorization header value when it reads
// "Bearer <token>"; none for any other value or no header.
std::optional<std::string> bearer_session_token(std::optional<std::string_view> authorization);

// A site id in its stored form (1 to 10 of a-z, 0-9, "-", no hyphen at
// either end, not a reserved name), or none.
std::optional<std::string> trimmed_lowercase_or_none(std::string_view text);

// Every byte other than an ASCII letter or digit as "%XX" (upper-case hex).
std::string percent_encode_all(std::string_view text);

// Throws 400 "platform.invalidRequest" unless `id` can stand as one platform
// path segment as it is (letters, digits, "-", "_", "."; not a dot segment),
// so that no identifier can change which platform path a request reaches.
const std::string& checked_path_id(const std::string& id);
// The same for a site id, which must already be in its stored form.
const std::string& checked_site_id(const std::string& site_id);

}  // namespace qorva
