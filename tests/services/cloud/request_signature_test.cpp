// Request signatures: the signed text, its encoding and the key checks.
#include <gtest/gtest.h>

#include <sodium.h>

#include "services/cloud/identity/request_signature.hpp"
#include "services/cloud/views/platform_error.hpp"
#include "support/test_support.hpp"

namespace qorva {
namespace {

using testing::TempDir;

// The buffer is as long as the text, which is more than enough because decoding shrinks it: 86
// characters become 64 bytes. `length` then cuts off the unused tail, so the size of the result
// tells a caller how much was really decoded.
std::string decode(const std::string& text) {
    std::string out(text.size(), '\0');
    std::size_t length = 0;
    sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(), nullptr,
                      &length, nullptr, sodium_base64_VARIANT_URLSAFE_NO_PADDING);
    out.resize(length);
    return out;
}

// Rebuilds the signed text from the fields the signature itself carries, plus the path and body
// the test passes in. A path or body other than the signed one therefore gives another text, and
// the check returns false.
bool verifies(const DeviceIdentity& identity, const DeviceRequestSignature& signature, const std::string& path,
              const std::string& body) {
    const std::string text =
        device_signing_text(signature.email, signature.device_id, signature.timestamp_ms, signature.nonce, path, body);
    const std::string raw = decode(signature.signature);
    // The size test has to come first: the libsodium call takes no signature length and reads 64
    // bytes from the pointer, so a shorter string would be read past its end.
    return raw.size() == 64 &&
           crypto_sign_verify_detached(reinterpret_cast<const unsigned char*>(raw.data()),
                                       reinterpret_cast<const unsigned char*>(text.data()), text.size(),
                                       identity.public_key().data()) == 0;
}

class Signatures : public ::testing::Test {
protected:
    // The identity is created in this test's own folder under `secret_`. The replacement key files
    // further down are sealed with the same secret, so what differs there is the key or the device
    // id.
    void SetUp() override { identity_ = load_or_create_device_identity(dir_.path(), secret_); }

    TempDir dir_;
    SecretKeyBytes secret_{};
    std::unique_ptr<DeviceIdentity> identity_;
};

TEST(SigningText, JoinsTheParts) {
    const std::string empty_hash = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";
    // Without an e-mail there is no empty first part and no leading separator. The body enters as
    // its hash, so even an empty body adds a last part.
    EXPECT_EQ(device_signing_text(std::nullopt, "dev", 17, "n", "/a", ""), "dev|17|n|/a|" + empty_hash);
    EXPECT_EQ(device_signing_text(std::string("x|y@z"), "dev", 17, "n", "/a?b=1", ""),
              "x|y@z|dev|17|n|/a?b=1|" + empty_hash);
}

TEST_F(Signatures, UnboundAndBoundSignaturesVerify) {
    // The query belongs to the signed path: the same signature passes for `y=1` and fails for
    // `y=2`.
    const auto unbound = sign_device_request_with_bound_email(*identity_, "/api/v1/client/x?y=1", "body");
    EXPECT_FALSE(unbound.email);
    EXPECT_EQ(unbound.device_id, identity_->metadata().device_id);
    EXPECT_TRUE(verifies(*identity_, unbound, "/api/v1/client/x?y=1", "body"));
    EXPECT_FALSE(verifies(*identity_, unbound, "/api/v1/client/x?y=2", "body"));

    // Binding changes the identity in place and stores the address in lower case, and that stored
    // form is what gets signed and returned.
    bind_device_email(*identity_, "User@Example.com");
    const auto bound = sign_device_request_with_bound_email(*identity_, "/p", "");
    EXPECT_EQ(bound.email, "user@example.com");
    EXPECT_TRUE(verifies(*identity_, bound, "/p", ""));
    // the registration signs without the e-mail even for a bound device
    EXPECT_FALSE(sign_device_request(*identity_, "/p", "", std::nullopt).email);
}

TEST_F(Signatures, EverySignatureIsFreshAndUrlSafe) {
    const auto a = sign_device_request(*identity_, "/p", "", std::nullopt);
    const auto b = sign_device_request(*identity_, "/p", "", std::nullopt);
    EXPECT_NE(a.nonce, b.nonce);
    // Ed25519 gives the same signature for the same key and text. With equal path and body, the
    // fresh nonce is what guarantees a different text here.
    EXPECT_NE(a.signature, b.signature);
    for (const auto& signature : {a, b}) {
        // 64 bytes are 512 bits; at 6 bits a character that takes 85.3, so 86 characters without
        // padding.
        EXPECT_EQ(signature.signature.size(), 86u);
        EXPECT_EQ(signature.signature.find_first_of("=+/"), std::string::npos);
        EXPECT_EQ(signature.nonce.size(), 32u);
    }
}

TEST_F(Signatures, AReplacedKeyFileStopsSigning) {
    // sealed for the same device id but holding another key
    Ed25519Seed other{};
    other.fill(3);
    // The file is replaced after the identity was loaded, so the refusal shows that signing looks
    // at the file again. It opens, since secret and device id match, and only the fingerprint
    // gives the other key away.
    testing::write_text_file(dir_ / "device-key.bin",
                             seal_device_key(secret_, identity_->metadata().device_id, other));
    try {
        sign_device_request(*identity_, "/p", "", std::nullopt);
        FAIL() << "signed with a replaced key";
    } catch (const PlatformError& error) {
        EXPECT_EQ(error.text(), "device key fingerprint does not match metadata");
    }
    // another device's file
    testing::write_text_file(dir_ / "device-key.bin", seal_device_key(secret_, "other-device", other));
    // The same foreign key, now sealed for another device id, already fails on opening, so the
    // message is about authentication and the fingerprint is not reached.
    try {
        sign_device_request(*identity_, "/p", "", std::nullopt);
        FAIL() << "signed with another device's key";
    } catch (const PlatformError& error) {
        EXPECT_EQ(error.text(), "device key authentication failed");
    }
}

}  // namespace
}  // namespace qorva
