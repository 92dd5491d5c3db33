// The platform session of the local user: signing in by e-mail code, the
// account status, signing out, adopting a session token a request brings,
// and the signed-in e-mail. The session lives in four places kept in step:
// the client's session-token slot, the settings "platformSessionToken" and
// "platformIdentity", and the device identity's bound e-mail.
//
// Every function throws ApiError (platform failures already mapped).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/app_state.hpp"
#include "core/json.hpp"
#include "services/cloud/views/account_views.hpp"

namespace qorva {

// Request bodies; texts are kept exactly as sent.
struct EmailCodeInput {
    std::string email;
    static EmailCodeInput read(const Json& value);
};

struct LoginInput {
    std::string email;
    std::string code;
    static LoginInput read(const Json& value);
};

struct UpdateUserInput {
    std::optional<std::string> status;
    static UpdateUserInput read(const Json& value);
};

struct AccountStatusView {
    bool signed_in = false;
    std::optional<AccountUserView> user;
    Json to_json() const;
};

EmailCodeView request_email_code(const AppState& state, const EmailCodeInput& input);
LoginView login_with_email_code(const AppState& state, const LoginInput& input);
// Confirms the request's bearer token, else the stored one, with the platform.
AccountStatusView get_account_status(const AppState& state, std::optional<std::string_view> authorization);
// Always ends signed out locally, whatever the platform answers.
void logout_account(const AppState& state);

// The request's bearer token once it is the server's session token; none
// when the request brings no token.
std::optional<std::string> adopt_request_session_token(const AppState& state,
                                                       std::optional<std::string_view> authorization);
// The signed-in user's e-mail, from the stored identity or else the platform.
std::optional<std::string> signed_in_email(const AppState& state);

}  // namespace qorva
