/*
 * Checks settings both through HTTP requests to the settings route and through direct service
 * calls, then compares what a caller gets with the raw rows of the app_setting table. The fixture
 * reads and plants rows by plain SQL, past the service, so a test can tell what was persisted from
 * what a loader makes of it. The flag, the session token and the platform identity share that one
 * table of text values. The token and identity are cleared by storing an empty string, and their
 * loaders answer unusable stored text with no value.
 */
#include "services/app_settings/app_settings.hpp"

#include <thread>

#include <gtest/gtest.h>

#include "api/http/settings.hpp"
#include "db/pool.hpp"
#include "core/secret.hpp"
#include "services/models/model_test_support.hpp"
#include "support/route_client.hpp"

namespace qorva {
namespace {

using nlohmann::json;

class AppSettingsTest : public ::testing::Test {
protected:
    static RouteTable routes() {
        RouteTable table;
        register_settings_routes(table);
        return table;
    }
    struct StoredRow {
        std::string value;
        std::string created_at;
        std::string updated_at;
    };
    // An empty optional means there is no row at all, which differs from a row holding an empty
    // string: clearing the token or the identity leaves the latter.
    std::optional<StoredRow> stored(std::string_view key) const {
        auto connection = state.db->acquire();
        db::Statement statement(*connection, "SELECT value, created_at, updated_at FROM app_setting WHERE key = ?");
        statement.bind(1, key);
        if (!statement.step()) return std::nullopt;
        return StoredRow{statement.column_text(0), statement.column_text(1), statement.column_text(2)};
    }
    // Plants a value without the service's checks or encryption. The 'then' stamp is used only
    // when the row is new; on a conflict just the value changes and both times stay as they were.
    void store_raw(std::string_view key, std::string_view value) const {
        auto connection = state.db->acquire();
        connection->execute("INSERT INTO app_setting (key, value, updated_at) VALUES (?, ?, 'then') "
                            "ON CONFLICT(key) DO UPDATE SET value = excluded.value",
                            {std::string(key), std::string(value)});
    }

    // The declaration order matters: state is built from dir, and client from state.
    testing::TempDir dir;
    AppState state = testing::test_app_state(dir);
    testing::RouteClient client{state, routes()};
};

TEST_F(AppSettingsTest, IdentifierEditsRouteReadsAndWrites) {
    EXPECT_EQ(client.send("GET", "/settings/app").body, R"({"allowUiIdentifierEdits":true})");
    const auto before = stored(kAllowUiIdentifierEditsKey);
    ASSERT_TRUE(before);
    // The two writes need distinct timestamps. Without this pause they could fall on the same one,
    // and the updated_at comparison below would fail by chance.
    std::this_thread::sleep_for(std::chrono::milliseconds(3));

    const auto response = client.send_json("PATCH", "/settings/app", {{"allowUiIdentifierEdits", false}});
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(response.body, R"({"allowUiIdentifierEdits":false})");
    const auto after = stored(kAllowUiIdentifierEditsKey);
    EXPECT_EQ(after->value, "false");
    // A change has to update the existing row: deleting and inserting it again would lose the
    // creation time.
    EXPECT_EQ(after->created_at, before->created_at);
    EXPECT_NE(after->updated_at, before->updated_at);
    EXPECT_EQ(client.send("GET", "/settings/app").body, R"({"allowUiIdentifierEdits":false})");
}

TEST_F(AppSettingsTest, IdentifierEditsRouteRefusals) {
    // A missing member and an explicit null are treated alike, with a 400 and a code of their own.
    // An unknown extra member or a string in place of the boolean gets 422, and a body not
    // declared as JSON gets 415.
    for (const std::string body : {"{}", R"({"allowUiIdentifierEdits":null})"}) {
        const auto response = client.send("PATCH", "/settings/app", body);
        EXPECT_EQ(response.status, 400) << body;
        EXPECT_EQ(response.body,
                  R"({"code":"settings.allowUiIdentifierEditsRequired","message":"Settings allow ui identifier edits required."})");
    }
    EXPECT_EQ(client.send("PATCH", "/settings/app", R"({"allowUiIdentifierEdits":false,"other":1})").status, 422);
    EXPECT_EQ(client.send("PATCH", "/settings/app", R"({"allowUiIdentifierEdits":"false"})").status, 422);
    EXPECT_EQ(client.send("PATCH", "/settings/app", R"({"allowUiIdentifierEdits":false})", "text/plain").status, 415);
    // The refused bodies that carry a value all ask for false, so a stored "true" shows that none
    // of them was written, not even the one whose known member was valid.
    EXPECT_EQ(stored(kAllowUiIdentifierEditsKey)->value, "true");
}

TEST_F(AppSettingsTest, LenientBooleanReading) {
    // The text is trimmed and compared without regard to case, and here only "false" and "0"
    // switch the setting off: " FALSE " becomes "false" and reads as off, while "maybe" and the
    // empty string read as on.
    const std::vector<std::pair<std::string, bool>> cases = {
        {" FALSE ", false}, {"0", false}, {"false", false}, {"TRUE", true},
        {"1", true},        {"yes", true}, {"", true},       {"maybe", true},
    };
    for (const auto& [value, expected] : cases) {
        store_raw(kAllowUiIdentifierEditsKey, value);
        EXPECT_EQ(load_allow_ui_identifier_edits(state), expected) << "'" << value << "'";
    }
    auto connection = state.db->acquire();
    // With the row gone the loader falls back to the same default, true.
    connection->execute("DELETE FROM app_setting WHERE key = 'allowUiIdentifierEdits'");
    EXPECT_TRUE(load_allow_ui_identifier_edits(state));
}

TEST_F(AppSettingsTest, FirstWriteInsertsWithEqualTimes) {
    EXPECT_EQ(get_app_setting(state, "someKey"), std::nullopt);
    set_app_setting(state, "someKey", "v");
    const auto row = stored("someKey");
    ASSERT_TRUE(row);
    EXPECT_EQ(row->created_at, row->updated_at);
    EXPECT_EQ(get_app_setting(state, "someKey"), "v");
}

TEST_F(AppSettingsTest, SessionTokenIsStoredEncrypted) {
    save_platform_session_token(state, std::string(" tok-123 "));
    const auto row = stored(kPlatformSessionTokenKey);
    ASSERT_TRUE(row);
    // Searching backwards from position 0 can match only at the very start, so this asserts the
    // "v1." prefix that marks an encrypted value.
    EXPECT_EQ(row->value.rfind("v1.", 0), 0u);
    EXPECT_EQ(row->value.find("tok-123"), std::string::npos);
    // The spaces around the token survive the round trip: a saved token is not trimmed, unlike a
    // clear text one found in the table.
    EXPECT_EQ(load_platform_session_token(state), " tok-123 ");

    save_platform_session_token(state, std::nullopt);
    EXPECT_EQ(stored(kPlatformSessionTokenKey)->value, "");
    EXPECT_EQ(load_platform_session_token(state), std::nullopt);
    // Blank text counts as no token; it is not taken for a clear text token.
    store_raw(kPlatformSessionTokenKey, "  \n ");
    EXPECT_EQ(load_platform_session_token(state), std::nullopt);
}

TEST_F(AppSettingsTest, ClearTextTokenIsAcceptedOnceAndRewrittenEncrypted) {
    store_raw(kPlatformSessionTokenKey, " legacy-token ");
    EXPECT_EQ(load_platform_session_token(state), "legacy-token");
    const auto row = stored(kPlatformSessionTokenKey);
    EXPECT_EQ(row->value.rfind("v1.", 0), 0u);
    // Decrypting the row directly shows that the trimmed token was written back, not the text as
    // found. The load after it then takes the encrypted path and must give the same answer.
    EXPECT_EQ(decrypt_secret(*state.secret_key, row->value), "legacy-token");
    EXPECT_EQ(load_platform_session_token(state), "legacy-token");

    // cipher text under another key: no token, and the stored value stays
    SecretKeyBytes other{};
    // Were this value taken for clear text, the loader would return the cipher text as the token
    // and encrypt it a second time.
    other.fill(9);
    const std::string foreign = encrypt_secret(other, "t");
    store_raw(kPlatformSessionTokenKey, foreign);
    EXPECT_EQ(load_platform_session_token(state), std::nullopt);
    EXPECT_EQ(stored(kPlatformSessionTokenKey)->value, foreign);
}

TEST_F(AppSettingsTest, PlatformIdentity) {
    save_platform_identity(state, PlatformIdentity{"u-1", "a@example.com"});
    EXPECT_EQ(stored(kPlatformIdentityKey)->value, R"({"userId":"u-1","email":"a@example.com"})");
    EXPECT_EQ(load_platform_identity(state), (PlatformIdentity{"u-1", "a@example.com"}));

    save_platform_identity(state, std::nullopt);
    EXPECT_EQ(stored(kPlatformIdentityKey)->value, "");
    EXPECT_EQ(load_platform_identity(state), std::nullopt);
    // In order: a missing email, a number as the id, an array, text that is no JSON, and a
    // repeated userId. The last must be refused as well, although a lenient parser would keep the
    // second value, "v". None of them may throw out of the loader.
    for (const std::string value : {R"({"userId":"u"})", R"({"userId":1,"email":"e"})", "[1]", "nonsense",
                                    R"({"userId":"u","email":"e","userId":"v"})"}) {
        store_raw(kPlatformIdentityKey, value);
        EXPECT_EQ(load_platform_identity(state), std::nullopt) << value;
    }
}

}  // namespace
}  // namespace qorva
