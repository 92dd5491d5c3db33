// Building the platform client from its settings.
#include <gtest/gtest.h>

#include "services/cloud/client/platform_client.hpp"
#include "services/cloud/views/platform_error.hpp"
#include "support/test_support.hpp"

namespace qorva {
namespace {

using testing::TempDir;

// Builds clients over one temporary data root per test. The first build creates the device
// identity there and later builds load it again.
class PlatformClientBuild : public ::testing::Test {
protected:
    std::shared_ptr<PlatformClient> build(std::optional<std::string> address,
                                          std::optional<std::string> token = std::nullopt) {
        return build_platform_client(address, token, dir_.path(), secret_);
    }
    // Catches std::runtime_error because refused addresses and broken identities both arrive as
    // one. It compares what(), which for a platform error includes the prefix of its kind.
    std::string build_error(std::optional<std::string> address) {
        try {
            build(std::move(address));
        } catch (const std::runtime_error& error) {
            return error.what();
        }
        return "<no error>";
    }

    TempDir dir_;
    SecretKeyBytes secret_{};
};

TEST_F(PlatformClientBuild, NormalisesTheAddress) {
    // Each pair holds the setting and the expected base URL, where no value means not configured.
    // Outer blanks and all trailing slashes go, so a setting of nothing but slashes ends up as
    // none. The letters keep their case, and the plain http rows pass because their hosts are
    // loopback.
    const std::vector<std::pair<std::optional<std::string>, std::optional<std::string>>> cases = {
        {std::nullopt, std::nullopt},
        {" https://p.example.com/base/// ", "https://p.example.com/base"},
        {"   ", std::nullopt},
        {"///", std::nullopt},
        {"HTTPS://P.example.com", "HTTPS://P.example.com"},
        {"http://127.0.0.1:9/pfx", "http://127.0.0.1:9/pfx"},
        {"http://127.8.9.10", "http://127.8.9.10"},
        {"http://[::1]:80", "http://[::1]:80"},
        {"http://LocalHost:1", "http://LocalHost:1"},
    };
    for (const auto& [setting, expected] : cases) {
        const auto client = build(setting);
        EXPECT_EQ(client->base_url(), expected) << setting.value_or("<none>");
        EXPECT_EQ(client->configured(), expected.has_value());
    }
}

TEST_F(PlatformClientBuild, RefusesUnusableAddresses) {
    EXPECT_EQ(build_error("ftp://p.example.com"), "QORVA_PLATFORM_URL must use http or https");
    // Only the start of the message is compared, as the rest gives the particular reason.
    EXPECT_TRUE(build_error("p.example.com").starts_with("QORVA_PLATFORM_URL is invalid: ")) << build_error("p.example.com");
    EXPECT_TRUE(build_error("https://").starts_with("QORVA_PLATFORM_URL is invalid: "));
    // plain http would carry tokens and signatures in the clear
    for (const char* remote : {"http://p.example.com", "http://10.0.0.1", "http://[::2]", "http://localhost.example"}) {
        EXPECT_EQ(build_error(remote), "QORVA_PLATFORM_URL must use https for a host other than loopback") << remote;
    }
}

TEST_F(PlatformClientBuild, AnInvalidAddressIsReportedBeforeABrokenIdentity) {
    // Creates the identity files, so that the next line spoils an existing pair and not an empty
    // folder.
    build(std::nullopt);
    testing::write_text_file(dir_ / "device-key.bin", "short");
    // The key file is already broken here, so this message shows that the address is checked
    // first. Without an address the same folder gives the identity error.
    EXPECT_EQ(build_error("ftp://x"), "QORVA_PLATFORM_URL must use http or https");
    EXPECT_EQ(build_error(std::nullopt), "platform device identity is invalid: device key file length is invalid");
}

TEST_F(PlatformClientBuild, TokensAreTrimmedAndBlankIsNone) {
    EXPECT_EQ(build(std::nullopt, " svc ")->service_token(), "svc");
    EXPECT_FALSE(build(std::nullopt, "  ")->service_token());
    const auto client = build(std::nullopt);
    EXPECT_FALSE(client->session_token());
    // A session token can be set and replaced after the build. It is trimmed like the service
    // token, and a blank one clears the token held.
    set_platform_session_token(*client, " tok ");
    EXPECT_EQ(client->session_token(), "tok");
    set_platform_session_token(*client, "   ");
    EXPECT_FALSE(client->session_token());
}

TEST_F(PlatformClientBuild, EndpointsKeepTheBasePath) {
    // The trailing slash of the setting is gone by now, so base path and endpoint join with a
    // single slash.
    EXPECT_EQ(platform_endpoint_url(*build("https://p.example.com/base/"), "/api/v1/client/capabilities"),
              "https://p.example.com/base/api/v1/client/capabilities");
    try {
        platform_endpoint_url(*build(std::nullopt), "/api/v1/client/capabilities");
        FAIL() << "no address gave a URL";
    } catch (const PlatformError& error) {
        EXPECT_EQ(error.kind(), PlatformErrorKind::NotConfigured);
    }
    try {
        // The address is good and the blank in the path spoils the joined URL. This is reported as
        // a transport failure, unlike the missing address above.
        platform_endpoint_url(*build("https://p.example.com"), "/a b");
        FAIL() << "an invalid URL was accepted";
    } catch (const PlatformError& error) {
        EXPECT_EQ(error.kind(), PlatformErrorKind::Transport);
        EXPECT_TRUE(error.text().starts_with("invalid platform URL: "));
    }
}

}  // namespace
}  // namespace qorva
