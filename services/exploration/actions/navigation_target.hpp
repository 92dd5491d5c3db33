// Where a bridge "navigate" may go: web addresses of the exploration's own
// origin, never scripts, data or local files.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace qorva::exploration {

// Other actions and a blank value pass. 400
// "exploration.navigationUnsupportedScheme" for javascript:, data: and
// file:; 400 "exploration.navigationOutsideTarget" for another origin than
// the start address's (a local host included, unless the start is one).
void check_navigation_target(std::string_view start_address, std::string_view action,
                             const std::optional<std::string>& value);

}  // namespace qorva::exploration
