// The key file's seal and the metadata file's reading and writing.
#include <gtest/gtest.h>

#include "services/cloud/identity/device_files.hpp"
#include "services/cloud/views/platform_error.hpp"
#include "support/test_support.hpp"

namespace qorva {
namespace {

using testing::TempDir;

// Fills the whole key with one byte value, so equal arguments give equal keys and secret(1) and
// secret(2) differ in each byte.
SecretKeyBytes secret(std::uint8_t fill) {
    SecretKeyBytes key;
    key.fill(fill);
    return key;
}

// Turns the outcome of an action into one string, so a table row can compare it with an expected
// text. A PlatformError of another kind is recorded as a failure, yet its text is still returned,
// so the caller's own comparison also reports. Other exception types are not caught and fail the
// test. The marker at the end stands for a normal return.
std::string identity_error(const std::function<void()>& action) {
    try {
        action();
    } catch (const PlatformError& error) {
        EXPECT_EQ(error.kind(), PlatformErrorKind::Identity);
        return error.text();
    }
    return "<no error>";
}

class KeyFile : public ::testing::Test {
protected:
    // Seals and writes a good file before each test. GoogleTest builds a new fixture for each
    // test, so a file damaged in one test is not seen by another.
    void SetUp() override {
        seed_.fill(7);
        file_ = seal_device_key(secret(1), "dev-1", seed_);
        testing::write_text_file(path_, file_);
    }
    void rewrite(const std::string& content) { testing::write_text_file(path_, content); }

    // Must stay ahead of path_: members are initialised in the order of declaration, and path_ is
    // built from this folder.
    TempDir dir_;
    std::filesystem::path path_ = dir_ / "device-key.bin";
    Ed25519Seed seed_{};
    std::string file_;
};

TEST_F(KeyFile, SealsToTheDocumentedLayoutAndOpensBack) {
    // The 77 bytes are four of magic, one of version, 24 of nonce (offsets 5 to 28) and 48 of
    // sealed content. The assertion stops the test here, since the lines below index into the
    // string.
    ASSERT_EQ(file_.size(), 77u);
    EXPECT_EQ(file_.substr(0, 4), "QVSK");
    EXPECT_EQ(file_[4], '\x01');
    const DeviceSigningKey opened = open_device_key_file(path_, secret(1), "dev-1");
    // An Ed25519 seed fixes its public key, so equal public keys show that the sealed seed came
    // back, without reading the secret part.
    EXPECT_EQ(opened.public_key(), DeviceSigningKey(seed_).public_key());
    // a fresh nonce every time
    EXPECT_NE(seal_device_key(secret(1), "dev-1", seed_).substr(5, 24), file_.substr(5, 24));
}

TEST_F(KeyFile, RefusesDamagedOrForeignFiles) {
    struct Case {
        const char* name;
        std::string content;
        SecretKeyBytes key;
        const char* device_id;
        const char* error;
    };
    // This copy and the next change one header byte and keep the length at 77, so they get past
    // the length check and reach the version message.
    std::string wrong_version = file_;
    wrong_version[4] = 2;
    std::string wrong_magic = file_;
    wrong_magic[0] = 'X';
    const std::vector<Case> cases = {
        {"76 bytes", file_.substr(0, 76), secret(1), "dev-1", "device key file length is invalid"},
        {"78 bytes", file_ + "x", secret(1), "dev-1", "device key file length is invalid"},
        {"empty", "", secret(1), "dev-1", "device key file length is invalid"},
        {"version 2", wrong_version, secret(1), "dev-1", "device key file version is invalid"},
        {"magic", wrong_magic, secret(1), "dev-1", "device key file version is invalid"},
        {"other device id", file_, secret(1), "DEV-1", "device key authentication failed"},
        {"trailing blank", file_, secret(1), "dev-1 ", "device key authentication failed"},
        {"other server secret", file_, secret(2), "dev-1", "device key authentication failed"},
    };
    // Each row writes its own content first, so the rows don't depend on one another. The three
    // authentication rows use the undamaged file: the device id counts byte for byte, so a change
    // of case or one trailing blank is enough to stop the key from opening.
    for (const auto& c : cases) {
        rewrite(c.content);
        EXPECT_EQ(identity_error([&] { open_device_key_file(path_, c.key, c.device_id); }), c.error) << c.name;
    }
    // Visits offsets 5, 12, 19 and so on up to 75: the first four lie in the nonce, the other
    // seven in the sealed content. It starts at 5 because damage to the five header bytes is
    // reported with the version message instead.
    for (std::size_t offset = 5; offset < 77; offset += 7) {
        std::string flipped = file_;
        // XOR with 1 changes the byte whatever its value, and the copy is taken afresh in each
        // round, so exactly one bit is wrong at a time.
        flipped[offset] = static_cast<char>(flipped[offset] ^ 0x01);
        rewrite(flipped);
        EXPECT_EQ(identity_error([&] { open_device_key_file(path_, secret(1), "dev-1"); }),
                  "device key authentication failed")
            << offset;
    }
}

TEST(DeviceMetadataFile, WritesEightLinesWithNullsAndNoFinalLineBreak) {
    DeviceMetadata metadata;
    metadata.device_id = "d";
    metadata.public_key_fingerprint = "f";
    // Compares the whole text, which pins the order of the members, the two-space indent and the
    // writing of unset values as null.
    EXPECT_EQ(device_metadata_text(metadata),
              "{\n"
              "  \"schemaVersion\": 1,\n"
              "  \"deviceId\": \"d\",\n"
              "  \"publicKeyFingerprint\": \"f\",\n"
              "  \"registered\": false,\n"
              "  \"registeredAt\": null,\n"
              "  \"boundEmail\": null\n"
              "}");
    // The quotation mark has to be escaped on writing and restored on reading, or the two
    // structures would differ.
    metadata.bound_email = "a\"b";
    EXPECT_EQ(read_device_metadata(device_metadata_text(metadata)), metadata);
}

TEST(DeviceMetadataFile, ReadsStrictly) {
    const std::string base = R"("schemaVersion":1,"deviceId":"d","publicKeyFingerprint":"f","registered":false)";
    struct Case {
        const char* name;
        std::string text;
        bool readable;
    };
    // A true row says only that reading raised no error; the values read are not compared. Schema
    // 2 is readable here, while loading an identity refuses it later with its own message. The
    // duplicate row repeats deviceId, which base already contains.
    const std::vector<Case> cases = {
        {"optional members absent", "{" + base + "}", true},
        {"extra member", "{" + base + R"(,"x":[1,{"y":2}]})", true},
        {"positional form", R"([1,"d","f",true,null,null])", true},
        {"positional form too short", R"([1,"d","f",true,null])", false},
        {"schema 2 is read", R"({"schemaVersion":2,"deviceId":"d","publicKeyFingerprint":"f","registered":true})", true},
        {"registered as text", R"({"schemaVersion":1,"deviceId":"d","publicKeyFingerprint":"f","registered":"true"})",
         false},
        {"negative schema", R"({"schemaVersion":-1,"deviceId":"d","publicKeyFingerprint":"f","registered":true})",
         false},
        {"fractional schema", R"({"schemaVersion":1.0,"deviceId":"d","publicKeyFingerprint":"f","registered":true})",
         false},
        {"missing device id", R"({"schemaVersion":1,"publicKeyFingerprint":"f","registered":true})", false},
        {"duplicate member", "{" + base + R"(,"deviceId":"e"})", false},
        {"byte-order mark", "\xEF\xBB\xBF{" + base + "}", false},
        {"trailing text", "{" + base + "} x", false},
        {"trailing white space", "{" + base + "}\n\t ", true},
        {"string", R"("x")", false},
    };
    for (const auto& c : cases) {
        const std::string error = identity_error([&] { read_device_metadata(c.text); });
        EXPECT_EQ(error == "<no error>", c.readable) << c.name << ": " << error;
    }
}

TEST(DeviceMetadataFile, FileIsWrittenOwnerOnly) {
    TempDir dir;
    DeviceMetadata metadata;
    metadata.device_id = "d";
    write_device_metadata(dir / "device-identity.json", metadata);
    // The mask keeps the nine read, write and execute bits, and equality then demands that group
    // and others have none of them.
    EXPECT_EQ(std::filesystem::status(dir / "device-identity.json").permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

}  // namespace
}  // namespace qorva
