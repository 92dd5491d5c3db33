#include "services/app_settings/app_settings.hpp"

#include <nlohmann/json.hpp>

#include "db/pool.hpp"
#include "core/clock.hpp"
#include "core/error.hpp"
#include "core/json.hpp"
#include "core/log.hpp"
#include "core/secret.hpp"
#include "core/text.hpp"
#include "db/with_connection.hpp"

namespace qorva {
namespace {

constexpr std::string_view kCipherPrefix = "v1.";

}  // namespace

std::optional<std::string> get_app_setting(const AppState& state, std::string_view key) {
    return with_internal_errors([&]() -> std::optional<std::string> {
        if (!state.db) throw std::runtime_error("database is not open");
        auto connection = state.db->acquire();
        db::Statement statement(*connection, "SELECT value FROM app_setting WHERE key = ? AND deleted = 0");
        statement.bind(1, key);
        if (!statement.step()) return std::nullopt;
        return statement.column_text(0);
    });
}

void set_app_setting(const AppState& state, std::string_view key, std::string_view value) {
    with_internal_errors([&] {
        if (!state.db) throw std::runtime_error("database is not open");
        const std::string now = utc_now_text();
        auto connection = state.db->acquire();
        // One statement, so two first writes of a key cannot collide; a row
        // marked deleted is brought back rather than left unreadable.
        connection->execute(
            "INSERT INTO app_setting (key, value, updated_at, created_at, deleted) VALUES (?, ?, ?, ?, 0) "
            "ON CONFLICT(key) DO UPDATE SET value = excluded.value, updated_at = excluded.updated_at, deleted = 0",
            {std::string(key), std::string(value), now, now});
    });
}

bool load_allow_ui_identifier_edits(const AppState& state) {
    const auto value = get_app_setting(state, kAllowUiIdentifierEditsKey);
    if (!value) return true;
    const std::string text = text::ascii_lower(trim_white_space(*value));
    return !(text == "0" || text == "false");
}

void save_allow_ui_identifier_edits(const AppState& state, bool allow) {
    set_app_setting(state, kAllowUiIdentifierEditsKey, allow ? "true" : "false");
}

bool update_allow_ui_identifier_edits(const AppState& state, std::optional<bool> allow) {
    if (!allow) throw bad_request("settings.allowUiIdentifierEditsRequired");
    save_allow_ui_identifier_edits(state, *allow);
    return load_allow_ui_identifier_edits(state);
}

std::optional<std::string> load_platform_session_token(const AppState& state) {
    const auto stored = get_app_setting(state, kPlatformSessionTokenKey);
    if (!stored) return std::nullopt;
    const std::string value(trim_white_space(*stored));
    if (value.empty()) return std::nullopt;
    if (value.substr(0, kCipherPrefix.size()) == kCipherPrefix) {
        try {
            return decrypt_secret(secret_key_of(state), value);
        } catch (const ApiError&) {
            throw;
        } catch (const std::exception&) {
            // typically a changed secret key: the token is unusable, the user signs in again
            logger("qorva::services::app_settings")->warn("stored platform session token could not be decrypted");
            return std::nullopt;
        }
    }
    // a token stored in the clear by an older version: use it and store it encrypted
    save_platform_session_token(state, value);
    return value;
}

void save_platform_session_token(const AppState& state, const std::optional<std::string>& token) {
    if (!token) {
        set_app_setting(state, kPlatformSessionTokenKey, "");
        return;
    }
    const std::string cipher = with_internal_errors([&] { return encrypt_secret(secret_key_of(state), *token); });
    set_app_setting(state, kPlatformSessionTokenKey, cipher);
}

PlatformIdentity parse_platform_identity(std::string_view text) {
    const Json value = parse_json_strict(text);
    const RecordReader fields(value, "PlatformIdentity", {"userId", "email"});
    auto user_id = fields.required<std::string>("userId");
    return PlatformIdentity{std::move(user_id), fields.required<std::string>("email")};
}

std::optional<PlatformIdentity> load_platform_identity(const AppState& state) {
    const auto stored = get_app_setting(state, kPlatformIdentityKey);
    if (!stored) return std::nullopt;
    try {
        return parse_platform_identity(*stored);
    } catch (const JsonSyntaxError&) {
        return std::nullopt;
    } catch (const JsonShapeError&) {
        return std::nullopt;
    }
}

void save_platform_identity(const AppState& state, const std::optional<PlatformIdentity>& identity) {
    if (!identity) {
        set_app_setting(state, kPlatformIdentityKey, "");
        return;
    }
    const std::string text = with_internal_errors([&] {
        nlohmann::ordered_json value = nlohmann::ordered_json::object();
        value["userId"] = identity->user_id;
        value["email"] = identity->email;
        return value.dump();
    });
    set_app_setting(state, kPlatformIdentityKey, text);
}

}  // namespace qorva
