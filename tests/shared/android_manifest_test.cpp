// The binary manifest decoder on manifests built byte by byte here: both
// string-pool encodings, element order, typed and raw attribute values, and
// every bound the decoder must keep.
#include "shared/android_manifest.hpp"

#include <gtest/gtest.h>

#include "shared/install_package.hpp"
#include "shared/zip_fixture.hpp"
#include "support/test_support.hpp"

namespace qorva {
namespace {

// Builds binary manifests as strings and checks which package or bundle name the readers get from
// them, directly or out of a zip. put16 and put32 append little-endian fields, and set32
// overwrites one already written once its value is known. Manifest's constructor lays down the
// string pool, each element call appends a chunk behind it, and bytes puts the file header in
// front. Names and values are indexes into the pool, so reordering kStrings changes what the tests
// ask.
void put16(std::string& out, std::uint32_t value) {
    out += static_cast<char>(value & 0xFF);
    out += static_cast<char>((value >> 8) & 0xFF);
}
void put32(std::string& out, std::uint32_t value) {
    put16(out, value & 0xFFFF);
    put16(out, value >> 16);
}
// Overwrites in place and never grows the string, so the four bytes from `at` must already exist.
void set32(std::string& out, std::size_t at, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) out[at + i] = static_cast<char>((value >> (8 * i)) & 0xFF);
}

struct Attribute {
    std::uint32_t name;
    std::uint32_t raw;
    std::uint8_t type = 0x03;
    // Left out, the raw index is written here too: {1, 2} means name 1, raw 2, type 0x03, data 2.
    std::optional<std::uint32_t> data;  // a string's typed value repeats its raw index
};

// Builds "<pool><element>…" documents; strings are ASCII unless given as UTF-8.
class Manifest {
public:
    Manifest(std::vector<std::string> strings, bool utf8) {
        std::string data;
        std::vector<std::uint32_t> offsets;
        for (const auto& s : strings) {
            // Offsets count from the start of the string data, not of the pool. In UTF-8
            // "manifest" takes 1 + 1 + 8 + 1 = 11 bytes, so "package" starts at 11; in UTF-16 it
            // takes 2 + 16 + 2 = 20.
            offsets.push_back(static_cast<std::uint32_t>(data.size()));
            if (utf8) {
                // One byte holds each length, so strings given here must stay under 128 bytes; the
                // format uses the high bit to mark a two-byte length.
                data += static_cast<char>(s.size());  // characters (ASCII here)
                data += static_cast<char>(s.size());  // bytes
                data += s;
                data += '\0';
            } else {
                put16(data, static_cast<std::uint32_t>(s.size()));
                for (const char c : s) put16(data, static_cast<unsigned char>(c));
                put16(data, 0);
            }
        }
        while (data.size() % 4) data += '\0';
        // Two 16-bit fields and six 32-bit ones: 4 + 24 = 28 bytes.
        const std::uint32_t header = 28;
        std::string pool;
        put16(pool, 0x0001);
        put16(pool, header);
        put32(pool, 0);  // size, set below
        put32(pool, static_cast<std::uint32_t>(strings.size()));
        put32(pool, 0);
        put32(pool, utf8 ? 0x100 : 0);
        // The string data follows the offset table: with five strings, 28 + 20 = 48.
        put32(pool, header + 4 * static_cast<std::uint32_t>(strings.size()));
        put32(pool, 0);
        for (const auto offset : offsets) put32(pool, offset);
        pool += data;
        set32(pool, 4, static_cast<std::uint32_t>(pool.size()));
        body_ += pool;
    }

    // Chunks keep the order of the calls, which the tests on element order rely on. The size is
    // patched in last: 36 bytes plus 20 for each attribute, so 56 with one.
    Manifest& element(std::uint32_t name, const std::vector<Attribute>& attributes) {
        std::string chunk;
        put16(chunk, 0x0102);
        put16(chunk, 16);
        put32(chunk, 0);
        put32(chunk, 1);           // line
        put32(chunk, 0xFFFFFFFF);  // comment
        put32(chunk, 0xFFFFFFFF);  // namespace
        put32(chunk, name);
        // Attributes start 20 bytes after the 16-byte chunk header, and the next field gives the
        // size of each one, also 20.
        put16(chunk, 20);
        put16(chunk, 20);
        put16(chunk, static_cast<std::uint32_t>(attributes.size()));
        put16(chunk, 0);
        put16(chunk, 0);
        put16(chunk, 0);
        for (const auto& a : attributes) {
            put32(chunk, 0xFFFFFFFF);
            put32(chunk, a.name);
            put32(chunk, a.raw);
            put16(chunk, 8);
            chunk += '\0';
            chunk += static_cast<char>(a.type);
            put32(chunk, a.data.value_or(a.raw));
        }
        set32(chunk, 4, static_cast<std::uint32_t>(chunk.size()));
        body_ += chunk;
        return *this;
    }

    std::string bytes() const {
        std::string out;
        put16(out, 0x0003);
        put16(out, 8);
        put32(out, static_cast<std::uint32_t>(8 + body_.size()));
        return out + body_;
    }

private:
    std::string body_;
};

// Strings: 0 "manifest", 1 "package", 2 "com.shop.app", 3 "application", 4 "versionCode".
const std::vector<std::string> kStrings = {"manifest", "package", "com.shop.app", "application", "versionCode"};

TEST(AndroidManifest, ReadsPackageFromBothPoolEncodings) {
    for (const bool utf8 : {true, false}) {
        // The integer versionCode comes first and has no raw string, so the decoder must pass over
        // it to reach the package.
        const auto bytes = Manifest(kStrings, utf8).element(0, {{4, 0xFFFFFFFF, 0x10, 7}, {1, 2, 0x03, 2}}).bytes();
        EXPECT_EQ(android_manifest_package(bytes), "com.shop.app") << utf8;
    }
}

TEST(AndroidManifest, OtherElementsFirstThenTheFirstManifestDecides) {
    auto bytes = Manifest(kStrings, true).element(3, {{1, 3}}).element(0, {{1, 2}}).bytes();
    EXPECT_EQ(android_manifest_package(bytes), "com.shop.app");
    // The first manifest element has no package attribute, and the valid one in the second must
    // not make up for it.
    bytes = Manifest(kStrings, true).element(0, {{4, 2}}).element(0, {{1, 2}}).bytes();
    EXPECT_EQ(android_manifest_package(bytes), std::nullopt);
}

TEST(AndroidManifest, RawValueUsedForUntypedAttributes) {
    EXPECT_EQ(android_manifest_package(Manifest(kStrings, false).element(0, {{1, 2, 0x10, 99}}).bytes()), "com.shop.app");
    // With no raw string and a type other than string, data 2 is just a number, though it would be
    // a valid index.
    EXPECT_EQ(android_manifest_package(Manifest(kStrings, false).element(0, {{1, 0xFFFFFFFF, 0x10, 2}}).bytes()),
              std::nullopt);
    // For a string type the typed value counts: index 77 is outside the pool, and the valid raw
    // index does not rescue it.
    EXPECT_EQ(android_manifest_package(Manifest(kStrings, false).element(0, {{1, 2, 0x03, 77}}).bytes()), std::nullopt);
}

TEST(AndroidManifest, RefusesWhateverLiesOutsideTheBuffer) {
    const std::string good = Manifest(kStrings, true).element(0, {{1, 2}}).bytes();
    // Every truncation of a valid manifest answers nothing and reads nothing past the end.
    for (std::size_t length = 0; length < good.size(); ++length) {
        EXPECT_EQ(android_manifest_package(good.substr(0, length)), std::nullopt) << length;
    }
    std::string wrong_type = good;
    wrong_type[0] = 0x04;
    EXPECT_EQ(android_manifest_package(wrong_type), std::nullopt);
    std::string huge_offset = good;
    // 8 bytes of file header and 28 of pool header put the first table entry at byte 36.
    set32(huge_offset, 8 + 28, 0x7FFFFFF0);  // first string offset
    EXPECT_EQ(android_manifest_package(huge_offset), std::nullopt);
    std::string tiny_chunk = good;
    set32(tiny_chunk, 8 + 4, 4);  // pool chunk size below 8
    EXPECT_EQ(android_manifest_package(tiny_chunk), std::nullopt);
    // No pool before the element.
    std::string no_pool = good;
    // Byte 8 is the low byte of the pool's chunk type. Its size stays valid, so the element can
    // still be reached, but with no strings to look up.
    no_pool[8] = 0x7F;
    EXPECT_EQ(android_manifest_package(no_pool), std::nullopt);
}

TEST(AndroidManifest, StringPoolLimit) {
    // Exactly the limit is accepted; the one string added below, which nothing refers to, is
    // enough for a refusal.
    std::vector<std::string> many(kManifestMaxStrings, "x");
    many[0] = "manifest";
    many[1] = "package";
    many[2] = "com.big";
    EXPECT_EQ(android_manifest_package(Manifest(many, true).element(0, {{1, 2}}).bytes()), "com.big");
    many.push_back("y");
    EXPECT_EQ(android_manifest_package(Manifest(many, true).element(0, {{1, 2}}).bytes()), std::nullopt);
}

TEST(AndroidManifest, ApkReaderNormalisesTheIdentifier) {
    testing::TempDir dir;
    const auto apk = dir / "app.apk";
    auto strings = kStrings;
    strings[2] = "  com.trim.me ";
    testing::write_zip(apk, {{"AndroidManifest.xml", Manifest(strings, false).element(0, {{1, 2}}).bytes()}});
    EXPECT_EQ(read_apk_package_name(apk), "com.trim.me");
    // Spaces around the name are trimmed, but one inside it makes the whole name invalid.
    strings[2] = "com.has space";
    testing::write_zip(apk, {{"AndroidManifest.xml", Manifest(strings, false).element(0, {{1, 2}}).bytes()}});
    EXPECT_EQ(read_apk_package_name(apk), std::nullopt);
    testing::write_zip(apk, {{"classes.dex", "x"}});
    EXPECT_EQ(read_apk_package_name(apk), std::nullopt);
}

TEST(HarmonyPackage, BundleNameFromModuleOrPackInfo) {
    testing::TempDir dir;
    const auto hap = dir / "app.hap";
    struct Case {
        std::vector<testing::ZipEntry> entries;
        std::optional<std::string> expected;
    };
    // In order: the app's name wins over the module's, a bundleName that is not a string is passed
    // over, pack.info serves when module.json has no name or does not parse, and other entries are
    // ignored.
    const std::vector<Case> cases = {
        {{{"module.json", R"({"module":{"bundleName":"com.module"},"app":{"bundleName":"com.app"}})"}}, "com.app"},
        {{{"module.json", R"({"bundleName":5,"app":{"bundleName":"com.inner"}})"}}, "com.inner"},
        {{{"module.json", R"({"app":{}})"}, {"pack.info", R"({"summary":{"app":{"bundleName":"com.pack"}}})"}}, "com.pack"},
        {{{"module.json", "not json"}, {"pack.info", R"([{"bundleName":" com.list "}])"}}, "com.list"},
        {{{"other.json", R"({"bundleName":"x"})"}}, std::nullopt},
    };
    for (const auto& c : cases) {
        testing::write_zip(hap, c.entries);
        EXPECT_EQ(read_hap_bundle_name(hap), c.expected) << c.entries.front().content;
    }
}

}  // namespace
}  // namespace qorva
