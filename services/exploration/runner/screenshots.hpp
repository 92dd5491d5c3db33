// The stored screenshots of a session as the interface fetches them: one
// by its evidence asset id, or the session's newest diagnostic screenshot.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qorva {
struct AppState;
}

namespace qorva::exploration {

// The bytes of a live "screenshot" or "diagnostic" asset of the session.
std::optional<std::string> find_event_screenshot(const AppState& state, std::int64_t session_id, std::int64_t asset_id);
std::optional<std::string> find_diagnostic_screenshot(const AppState& state, std::int64_t session_id);
// Chosen from the first bytes, never from a file name.
std::string_view screenshot_content_type(std::string_view bytes);

}  // namespace qorva::exploration
