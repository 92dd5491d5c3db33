/*
 * Signs the local user in and out of the platform and answers who is signed in. Login, the status
 * check and token adoption have the platform accept a new token first, then go through one shared
 * step that updates the client's slot, the saved token and the saved identity. The saved token is
 * the fallback when a request brings none, and the saved identity lets the e-mail be answered
 * without a network call. Platform failures leave as API errors, except where a function
 * deliberately turns them into a signed-out or empty answer.
 */
#include "services/cloud/account.hpp"

#include "services/app_settings/app_settings.hpp"
#include "services/cloud/identity/device_identity.hpp"
#include "services/cloud/client/operations.hpp"
#include "services/cloud/views/platform_error.hpp"
#include "services/cloud/client/platform_text.hpp"
#include "core/json.hpp"

namespace qorva {
namespace {

// Call this only after the platform has accepted the token, because nothing is checked here. The
// three writes belong together: requests use the client's slot, later calls here load the saved
// token, and signed_in_email reads the identity first.
void store_session(const AppState& state, const std::string& token, const AccountUserView& user) {
    set_platform_session_token(platform_of(state), token);
    save_platform_session_token(state, token);
    save_platform_identity(state, PlatformIdentity{user.id, user.email});
}

// Only a 401 that the platform itself answered means the session is over. A failed connection or a
// 500 says nothing about the token.
bool is_unauthorized(const PlatformError& error) {
    return error.kind() == PlatformErrorKind::Remote && error.status() == 401;
}

}  // namespace

EmailCodeInput EmailCodeInput::read(const Json& value) {
    const RecordReader fields(value, "EmailCodeInput", {"email"});
    return {fields.required<std::string>("email")};
}

LoginInput LoginInput::read(const Json& value) {
    const RecordReader fields(value, "LoginInput", {"email", "code"});
    auto email = fields.required<std::string>("email");
    return {std::move(email), fields.required<std::string>("code")};
}

UpdateUserInput UpdateUserInput::read(const Json& value) {
    const RecordReader fields(value, "UpdateUserInput", {"status"});
    return {fields.optional<std::string>("status")};
}

Json AccountStatusView::to_json() const {
    Json out = Json::object();
    out["signedIn"] = signed_in;
    // The key is present in both cases, with null standing for no user.
    out["user"] = user ? user->to_json() : Json(nullptr);
    return out;
}

EmailCodeView request_email_code(const AppState& state, const EmailCodeInput& input) {
    return with_platform_errors([&] { return post_email_code(platform_of(state), input.email); });
}

LoginView login_with_email_code(const AppState& state, const LoginInput& input) {
    const PlatformClient& client = platform_of(state);
    LoginView login = with_platform_errors([&] { return post_login(client, input.email, input.code); });
    // The device is registered before anything is stored, so a refusal here leaves the earlier
    // local session as it was. The new token is passed explicitly because the client's slot does
    // not hold it yet.
    with_platform_errors([&] {
        const std::string device_id = client.identity().metadata().device_id;
        post_account_device(client, login.token, device_id);
        bind_device_email(client.identity(), login.user.email);
    });
    store_session(state, login.token, login.user);
    return login;
}

AccountStatusView get_account_status(const AppState& state, std::optional<std::string_view> authorization) {
    const PlatformClient& client = platform_of(state);
    const auto header_token = bearer_session_token(authorization);
    const auto stored = load_platform_session_token(state);
    // A token from the request wins over the stored one, and once confirmed it replaces it through
    // store_session.
    const auto token = header_token ? header_token : stored;
    if (!token) return {};
    try {
        const AccountMeView me = fetch_account_me(client, *token);
        store_session(state, *token, me.user);
        return {true, me.user};
    } catch (const PlatformError& error) {
        // Other failures are passed on, so an outage is not reported as being signed out and the
        // saved token survives it.
        if (!is_unauthorized(error)) throw platform_error_to_api_error(error);
    }
    set_platform_session_token(client, std::nullopt);
    save_platform_session_token(state, std::nullopt);
    return {};
}

void logout_account(const AppState& state) {
    const PlatformClient& client = platform_of(state);
    if (const auto stored = load_platform_session_token(state)) {
        // Signing out locally must not depend on the platform's answer.
        try {
            post_account_logout(client, *stored);
            unbind_device_email(client.identity());
        } catch (const PlatformError&) {
        }
    }
    // These run without a stored token too, which also clears a token held only in the client's
    // slot and a leftover identity.
    set_platform_session_token(client, std::nullopt);
    save_platform_session_token(state, std::nullopt);
    save_platform_identity(state, std::nullopt);
}

std::optional<std::string> adopt_request_session_token(const AppState& state,
                                                       std::optional<std::string_view> authorization) {
    const auto token = bearer_session_token(authorization);
    if (!token) return std::nullopt;
    // A token equal to the stored one needs no new confirmation, which saves a platform call on
    // repeated requests. An empty store never equals a token, so the first one is always
    // confirmed.
    if (load_platform_session_token(state) == token) return token;
    const PlatformClient& client = platform_of(state);
    // A token the platform rejects throws here, before the stored session is touched.
    const AccountMeView me = with_platform_errors([&] { return fetch_account_me(client, *token); });
    store_session(state, *token, me.user);
    return token;
}

std::optional<std::string> signed_in_email(const AppState& state) {
    if (const auto identity = load_platform_identity(state)) return identity->email;
    const auto stored = load_platform_session_token(state);
    if (!stored) return std::nullopt;
    std::optional<AccountMeView> me;
    try {
        me = fetch_account_me(platform_of(state), *stored);
    } catch (const PlatformError&) {
        // A platform failure counts as having no known e-mail, so callers get an empty answer
        // rather than an error.
        return std::nullopt;
    }
    // Saving the identity lets the next call return at the first line without asking the platform.
    save_platform_identity(state, PlatformIdentity{me->user.id, me->user.email});
    return me->user.email;
}

}  // namespace qorva
