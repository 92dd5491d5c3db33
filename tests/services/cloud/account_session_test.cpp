// The platform session kept in the settings, the client and the device:
// status, adoption of a request's token and the signed-in e-mail.
#include <gtest/gtest.h>

#include "fakes/fake_platform_client.hpp"
#include "core/error.hpp"
#include "services/app_settings/app_settings.hpp"
#include "services/cloud/identity/device_identity.hpp"
#include "services/models/model_test_support.hpp"
#include "services/cloud/account.hpp"
#include "services/cloud/client/platform_client.hpp"

namespace qorva {
namespace {

using nlohmann::json;
using testing::FakePlatform;

const json kMe = {{"user", {{"id", "u9"}, {"email", "Me@Example.com"}, {"status", "active"}, {"createdAt", "c"},
                            {"updatedAt", "u"}}},
                  {"expiresAt", "2030-01-01T00:00:00.000Z"}};

class AccountSession : public ::testing::Test {
protected:
    AccountSession() {
        state_.platform = build_platform_client(platform_.base_url(), std::nullopt, dir_.path(), *state_.secret_key);
    }
    // The request's Authorization header as the route hands it over.
    static std::optional<std::string> bearer(const std::string& value) { return value; }
    std::string sent_token(std::size_t index) const {
        return platform_.requests_to("/account/me").at(index)["headers"]["authorization"];
    }

    FakePlatform platform_;
    testing::TempDir dir_;
    AppState state_ = testing::test_app_state(dir_);
};

TEST_F(AccountSession, AHeaderTokenTheStoredOneDoesNotMatchIsConfirmedAndAdopted) {
    save_platform_session_token(state_, std::string("stored"));
    platform_.script({.path = "/account/me", .body = kMe});
    EXPECT_EQ(adopt_request_session_token(state_, bearer("Bearer  fresh ")), "fresh");
    EXPECT_EQ(sent_token(0), "Bearer fresh");
    EXPECT_EQ(load_platform_session_token(state_), "fresh");
    EXPECT_EQ(state_.platform->session_token(), "fresh");
    EXPECT_EQ(load_platform_identity(state_), (PlatformIdentity{"u9", "Me@Example.com"}));

    // the same token again, blanks aside: nothing is asked
    EXPECT_EQ(adopt_request_session_token(state_, bearer("Bearer fresh\t")), "fresh");
    EXPECT_EQ(platform_.requests_to("/account/me").size(), 1u);
}

TEST_F(AccountSession, AdoptionIgnoresMalformedHeadersAndKeepsStateOnRejection) {
    for (const char* value : {"bearer x", "Bearer    ", "Basic x", "Bearer \x80"}) {
        EXPECT_FALSE(adopt_request_session_token(state_, bearer(value))) << value;
    }
    EXPECT_TRUE(platform_.requests().empty());

    save_platform_session_token(state_, std::string("stored"));
    platform_.script({.path = "/account/me", .status = 401, .body = {{"code", "x"}, {"message", "y"}}});
    try {
        adopt_request_session_token(state_, bearer("Bearer other"));
        FAIL() << "a rejected token was adopted";
    } catch (const ApiError& error) {
        EXPECT_EQ(error.status(), 502);
        EXPECT_EQ(error.code(), "platform.remoteFailed");
    }
    EXPECT_EQ(load_platform_session_token(state_), "stored");
    EXPECT_FALSE(state_.platform->session_token());
}

TEST_F(AccountSession, SignedInEmailPrefersTheStoredIdentity) {
    save_platform_identity(state_, PlatformIdentity{"u1", ""});
    EXPECT_EQ(signed_in_email(state_), "");  // empty text is still an answer
    save_platform_identity(state_, std::nullopt);
    EXPECT_FALSE(signed_in_email(state_));  // no identity, no token
    EXPECT_TRUE(platform_.requests().empty());

    save_platform_session_token(state_, std::string("stored"));
    platform_.script({.path = "/account/me", .status = 500});
    EXPECT_FALSE(signed_in_email(state_));  // a failing platform gives none
    platform_.script({.path = "/account/me", .body = kMe});
    EXPECT_EQ(signed_in_email(state_), "Me@Example.com");
    EXPECT_EQ(sent_token(1), "Bearer stored");
    EXPECT_EQ(load_platform_identity(state_), (PlatformIdentity{"u9", "Me@Example.com"}));
    EXPECT_FALSE(state_.platform->session_token());  // never touches the slot
}

TEST_F(AccountSession, StatusPrefersTheHeaderAndA401ClearsTheStoredToken) {
    save_platform_session_token(state_, std::string("stored"));
    save_platform_identity(state_, PlatformIdentity{"old", "old@x"});
    platform_.script({.path = "/account/me", .body = kMe});
    const auto signed_in = get_account_status(state_, bearer("Bearer header"));
    EXPECT_TRUE(signed_in.signed_in);
    EXPECT_EQ(load_platform_session_token(state_), "header");
    EXPECT_EQ(load_platform_identity(state_)->user_id, "u9");

    platform_.script({.path = "/account/me", .status = 401});
    EXPECT_FALSE(get_account_status(state_, bearer("Bearer rejected")).signed_in);
    EXPECT_FALSE(load_platform_session_token(state_));
    EXPECT_FALSE(state_.platform->session_token());
    EXPECT_EQ(load_platform_identity(state_)->user_id, "u9");  // identity left as it was

    platform_.script({.path = "/account/me", .status = 403});
    save_platform_session_token(state_, std::string("kept"));
    try {
        get_account_status(state_, {});
        FAIL() << "a 403 signed out";
    } catch (const ApiError& error) {
        EXPECT_EQ(error.code(), "platform.forbidden");
    }
    EXPECT_EQ(load_platform_session_token(state_), "kept");
}

TEST_F(AccountSession, SignOutEndsLocallyWhateverThePlatformSays) {
    bind_device_email(state_.platform->identity(), "a@b");
    save_platform_session_token(state_, std::string("stored"));
    save_platform_identity(state_, PlatformIdentity{"u", "a@b"});
    platform_.script({.path = "/account/logout", .status = 500});
    logout_account(state_);
    EXPECT_FALSE(load_platform_session_token(state_));
    EXPECT_FALSE(load_platform_identity(state_));
    // the platform did not confirm, so the device stays bound
    EXPECT_EQ(state_.platform->identity().metadata().bound_email, "a@b");
    EXPECT_EQ(platform_.requests_to("/account/logout").at(0)["headers"]["authorization"], "Bearer stored");
}

}  // namespace
}  // namespace qorva
