// POST "/client-logs/ui": the web interface's console lines into the "ui" channel log.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "http/types.hpp"
#include "core/text.hpp"
#include "http/route_table.hpp"

namespace qorva {

inline constexpr std::size_t kClientLogBodyLimit = 1024 * 1024;
inline constexpr std::size_t kMaxClientLogEntries = 100;

// Trimmed, ASCII lower-cased: "trace", "debug", "warn" (also "warning"),
// "error"; every other text gives "info".
std::string_view parse_client_log_level(std::string_view level);
// Shared with the context session tools.
using text::truncate_with_ellipsis;

HttpResponse post_client_logs(const AppState& state, HttpRequest& request);

void register_client_logs_routes(RouteTable& routes);

}  // namespace qorva
