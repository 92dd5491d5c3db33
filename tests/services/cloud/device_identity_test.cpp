// Loading, creating and changing the device identity in a real data root.
#include <gtest/gtest.h>

#include "core/json.hpp"
#include "services/cloud/identity/device_identity.hpp"
#include "services/cloud/views/platform_error.hpp"
#include "support/test_support.hpp"

namespace qorva {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

// Runs the loader against one data root and one secret per test. Tests load, change the files or
// the identity, and then look at both the object in memory and the JSON on disk.
class DeviceIdentityFiles : public ::testing::Test {
protected:
    DeviceIdentityFiles() { secret_.fill(9); }

    // Uses root_ and secret_ as they are at the moment of the call, so a test can change either
    // between two loads.
    std::unique_ptr<DeviceIdentity> load() { return load_or_create_device_identity(root_, secret_); }

    // Drops the loaded identity and keeps only the outcome as text. Only a PlatformError is turned
    // into text; another exception leaves the helper and fails the test.
    std::string load_error() {
        try {
            load();
        } catch (const PlatformError& error) {
            return error.text();
        }
        return "<no error>";
    }

    // Reads from disk on each call, so a comparison with it shows what was really written and not
    // what the object remembers.
    Json metadata_json() { return parse_json_strict(testing::read_text_file(root_ / "device-identity.json")); }
    // Changes a parsed copy and writes it back as well-formed JSON, so a load that fails
    // afterwards fails over the edited value and not over the syntax.
    void edit_metadata(const std::function<void(Json&)>& edit) {
        Json value = metadata_json();
        edit(value);
        testing::write_text_file(root_ / "device-identity.json", value.dump(2));
    }

    TempDir dir_;
    // Neither of these two levels exists when a test starts, so the first load has to create them.
    fs::path root_ = dir_ / "nested" / "data";
    SecretKeyBytes secret_{};
};

TEST_F(DeviceIdentityFiles, FirstLoadCreatesBothFilesAndLaterLoadsKeepTheIdentity) {
    const auto created = load();
    const DeviceMetadata first = created->metadata();
    // A UUID in text form has 32 hexadecimal digits and four hyphens, 36 characters. Index 14
    // follows eight digits, a hyphen, four digits and another hyphen, and holds the version digit,
    // here 4 for a random id.
    EXPECT_EQ(first.device_id.size(), 36u);
    EXPECT_EQ(first.device_id[14], '4');
    EXPECT_FALSE(first.registered || first.registered_at || first.bound_email);
    EXPECT_EQ(fs::file_size(root_ / "device-key.bin"), 77u);
    for (const char* name : {"device-key.bin", "device-identity.json"}) {
        EXPECT_EQ(fs::status(root_ / name).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write)
            << name;
    }
    // The fingerprint in the metadata must be the one computed from the key in the other file;
    // this is the link between the two files that loading checks.
    EXPECT_EQ(first.public_key_fingerprint, public_key_fingerprint(created->public_key()));

    const auto again = load();
    EXPECT_EQ(again->metadata(), first);
    EXPECT_EQ(again->public_key(), created->public_key());
}

TEST_F(DeviceIdentityFiles, RefusesBrokenIdentities) {
    // This load only creates the pair of files. Their contents are kept below, so that each case
    // can start from the same working identity.
    load();
    const std::string key = testing::read_text_file(root_ / "device-key.bin");
    const std::string metadata = testing::read_text_file(root_ / "device-identity.json");
    struct Case {
        const char* name;
        std::function<void()> damage;
        const char* error;
    };
    // Each row damages one thing and names the exact message, which also shows which check reports
    // it. The folder row counts as a missing key, so it is not enough that something exists under
    // that name.
    const std::vector<Case> cases = {
        {"metadata only", [&] { fs::remove(root_ / "device-key.bin"); },
         "device identity metadata and key file must both exist"},
        {"key only", [&] { fs::remove(root_ / "device-identity.json"); },
         "device identity metadata and key file must both exist"},
        {"folder in place of the key",
         [&] {
             fs::remove(root_ / "device-key.bin");
             fs::create_directory(root_ / "device-key.bin");
         },
         "device identity metadata and key file must both exist"},
        {"blank device id", [&] { edit_metadata([](Json& v) { v["deviceId"] = "  "; }); }, "device id is empty"},
        {"edited device id",
         [&] {
             edit_metadata([](Json& v) {
                 // Another first character, whatever the random id begins with.
                 std::string id = v["deviceId"];
                 // Puts 1 where a 0 stands and 0 in place of anything else, so the id is different
                 // for certain. It stays non-empty, and the failure comes from the key, which was
                 // sealed under the old id.
                 id[0] = id[0] == '0' ? '1' : '0';
                 v["deviceId"] = id;
             });
         },
         "device key authentication failed"},
        {"upper-case fingerprint",
         [&] {
             edit_metadata([](Json& v) {
                 std::string text = v["publicKeyFingerprint"];
                 // The cast to unsigned char is needed because toupper has undefined behaviour for
                 // negative values other than EOF. The device id is left alone, so the key still
                 // opens and the comparison of fingerprints, which heeds case, is what fails.
                 for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
                 v["publicKeyFingerprint"] = text;
             });
         },
         "device key fingerprint does not match metadata"},
        {"schema 2", [&] { edit_metadata([](Json& v) { v["schemaVersion"] = 2; }); },
         "unsupported device identity schema 2"},
        {"short key file", [&] { testing::write_text_file(root_ / "device-key.bin", key.substr(0, 70)); },
         "device key file length is invalid"},
    };
    // After each row both files are put back and loaded once more. Without that assertion a failed
    // restore would show up as a wrong message in the next row.
    for (const auto& c : cases) {
        c.damage();
        EXPECT_EQ(load_error(), c.error) << c.name;
        // Copes with what the rows leave behind: a file, a folder or nothing at all. The folder
        // has to go before a file can be written under the same name.
        fs::remove_all(root_ / "device-key.bin");
        testing::write_text_file(root_ / "device-key.bin", key);
        testing::write_text_file(root_ / "device-identity.json", metadata);
        ASSERT_EQ(load_error(), "<no error>") << "restored after " << c.name;
    }
}

TEST_F(DeviceIdentityFiles, AnotherServerSecretCannotOpenTheKey) {
    load();
    // The files stay as they are and only the secret changes, so the second load finds both files
    // and fails on opening the key.
    secret_.fill(10);
    EXPECT_EQ(load_error(), "device key authentication failed");
}

TEST_F(DeviceIdentityFiles, MarkingRegisteredKeepsTheFirstTime) {
    const auto identity = load();
    // Called twice on purpose: the first call sets the time, and the second must neither move it
    // nor fail. The assertion below guards the dereferences of the optional time.
    mark_device_registered(*identity);
    const auto first = identity->metadata();
    ASSERT_TRUE(first.registered && first.registered_at);
    EXPECT_TRUE(first.registered_at->ends_with("+00:00"));
    mark_device_registered(*identity);
    EXPECT_EQ(identity->metadata().registered_at, first.registered_at);
    EXPECT_EQ(metadata_json()["registeredAt"], *first.registered_at);
}

TEST_F(DeviceIdentityFiles, BindingTrimsAndLowerCasesAndUnbindingClears) {
    const auto identity = load();
    // Trimming covers the blanks at both ends and the line break. Lower-casing goes beyond ASCII,
    // since the Ü at the start becomes ü as well.
    bind_device_email(*identity, "  Ünïcode.USER@Example.COM \n");
    EXPECT_EQ(identity->metadata().bound_email, "ünïcode.user@example.com");
    EXPECT_EQ(metadata_json()["boundEmail"], "ünïcode.user@example.com");

    // Blanks and a tab trim down to nothing, which is refused. The address bound before must
    // survive the refusal, as the check after this block shows.
    try {
        bind_device_email(*identity, " \t ");
        FAIL() << "a blank e-mail was bound";
    } catch (const PlatformError& error) {
        EXPECT_EQ(error.text(), "bound email is empty");
    }
    EXPECT_EQ(identity->metadata().bound_email, "ünïcode.user@example.com");

    unbind_device_email(*identity);
    EXPECT_FALSE(identity->metadata().bound_email);
    EXPECT_TRUE(metadata_json()["boundEmail"].is_null());
    unbind_device_email(*identity);  // nothing bound: still a rewrite, still fine
}

TEST_F(DeviceIdentityFiles, AFailedRewriteLeavesMemoryAsItWas) {
    const auto identity = load();
    // a folder in place of the file makes the final rename fail, whoever runs the test
    fs::remove(root_ / "device-identity.json");
    // The file is removed first because its name must be free for a folder. The inner folder keeps
    // it from being empty.
    fs::create_directories(root_ / "device-identity.json" / "blocker");
    // Both changes must reach the file before they reach memory. Otherwise the object would claim
    // a binding or a registration that is gone after the next load.
    EXPECT_THROW(bind_device_email(*identity, "a@b"), PlatformError);
    EXPECT_THROW(mark_device_registered(*identity), PlatformError);
    EXPECT_FALSE(identity->metadata().bound_email);
    EXPECT_FALSE(identity->metadata().registered);
}

TEST(DeviceIdentityView, ShowsTheIdentityWithOrWithoutAPlatform) {
    TempDir dir;
    SecretKeyBytes secret{};
    const auto identity = load_or_create_device_identity(dir.path(), secret);
    const Json off = device_identity_view(*identity, std::nullopt).to_json();
    // The comparison of the full text pins the order of the members as well as their values. With
    // no address, platformUrl is null and configured is false; with one, the address is shown and
    // configured turns true.
    EXPECT_EQ(to_json_text(off), "{\"deviceId\":\"" + identity->metadata().device_id +
                                     "\",\"publicKeyFingerprint\":\"" + identity->metadata().public_key_fingerprint +
                                     "\",\"platformUrl\":null,\"configured\":false,\"registered\":false,"
                                     "\"boundEmail\":null}");
    const Json on = device_identity_view(*identity, std::string("https://p")).to_json();
    EXPECT_EQ(on["platformUrl"], "https://p");
    EXPECT_EQ(on["configured"], true);
}

TEST(RegistrationTime, WritesOnlyTheFractionDigitsNeeded) {
    using namespace std::chrono;
    // A time of whole seconds, which is written with no fraction at all. The cases below add to
    // it: 120 milliseconds give three digits, .120 with its zero kept, one microsecond gives six
    // and seven nanoseconds give nine.
    const sys_seconds base = sys_days{year{2024} / 1 / 2} + hours(3) + minutes(4) + seconds(5);
    EXPECT_EQ(registration_time_text(base), "2024-01-02T03:04:05+00:00");
    EXPECT_EQ(registration_time_text(base + milliseconds(120)), "2024-01-02T03:04:05.120+00:00");
    EXPECT_EQ(registration_time_text(base + microseconds(1)), "2024-01-02T03:04:05.000001+00:00");
    // Adding nanoseconds yields a time point in nanoseconds, which does not convert by itself to a
    // clock with coarser ticks, hence the cast. The expected text needs a system clock that counts
    // single nanoseconds.
    EXPECT_EQ(registration_time_text(time_point_cast<system_clock::duration>(base + nanoseconds(7))),
              "2024-01-02T03:04:05.000000007+00:00");
}

}  // namespace
}  // namespace qorva
