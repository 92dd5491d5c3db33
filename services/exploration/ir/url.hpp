// The part of the WHATWG URL parser the exploration needs: whether a text
// parses as an absolute URL without a base, its scheme and its path.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace qorva::exploration {

struct AbsoluteUrl {
    std::string scheme;  // lower-cased
    std::string path;    // without query and fragment; "/" when a special URL has none
};

// None when the parse fails (no scheme, a special URL without a usable
// host, a bad port, forbidden host characters).
std::optional<AbsoluteUrl> parse_absolute_url(std::string_view text);

}  // namespace qorva::exploration
