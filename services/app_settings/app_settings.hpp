// App settings: key/value texts in the `app_setting` table that the server
// keeps between runs.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/app_state.hpp"

namespace qorva {

inline constexpr std::string_view kAllowUiIdentifierEditsKey = "allowUiIdentifierEdits";
inline constexpr std::string_view kPlatformSessionTokenKey = "platformSessionToken";
inline constexpr std::string_view kPlatformIdentityKey = "platformIdentity";

struct PlatformIdentity {
    std::string user_id;
    std::string email;
    bool operator==(const PlatformIdentity&) const = default;
};

// Database failures are thrown as 500 "internal.error".
std::optional<std::string> get_app_setting(const AppState& state, std::string_view key);
void set_app_setting(const AppState& state, std::string_view key, std::string_view value);

bool load_allow_ui_identifier_edits(const AppState& state);
void save_allow_ui_identifier_edits(const AppState& state, bool allow);
// The change the settings route asks for; 400
// "settings.allowUiIdentifierEditsRequired" without a value. Returns the
// value stored after it.
bool update_allow_ui_identifier_edits(const AppState& state, std::optional<bool> allow);

// The token is kept as secret cipher text. A value stored in the clear by an
// older version is returned once and rewritten encrypted.
std::optional<std::string> load_platform_session_token(const AppState& state);
void save_platform_session_token(const AppState& state, const std::optional<std::string>& token);

// The stored identity text: a JSON object {"userId","email"} of two texts (or
// the array of both), only white space after it. Throws JsonSyntaxError or
// JsonShapeError.
PlatformIdentity parse_platform_identity(std::string_view text);
// None when the setting is absent, empty or unreadable.
std::optional<PlatformIdentity> load_platform_identity(const AppState& state);
void save_platform_identity(const AppState& state, const std::optional<PlatformIdentity>& identity);

}  // namespace qorva
