// The binary manifest decoder on manifests built byte by byte here: both
// string-pool encodings, element order, typed and raw attribute values, and
// every bound the decoder must keep.
#include "formats/android_manifest.hpp"

#include <gtest/gtest.h>

#include "formats/android_manifest_fixture.hpp"
#include "formats/install_package.hpp"
#include "formats/zip_fixture.hpp"
#include "support/test_support.hpp"

namespace qorva {
namespace {

using testing::Attribute;
using testing::Manifest;
using testing::set32;

// Strings: 0 "manifest", 1 "package", 2 "com.shop.app", 3 "application", 4 "versionCode".
const std::vector<std::string> kStrings = {"manifest", "package", "com.shop.app", "application", "versionCode"};

// An integer versionCode with no raw string (0xFFFFFFFF) comes first, so the package is found only
// if attributes with other names are stepped over.
TEST(AndroidManifest, ReadsPackageFromBothPoolEncodings) {
    for (const bool utf8 : {true, false}) {
        const auto bytes = Manifest(kStrings, utf8).element(0, {{4, 0xFFFFFFFF, 0x10, 7}, {1, 2, 0x03, 2}}).bytes();
        EXPECT_EQ(android_manifest_package(bytes), "com.shop.app") << utf8;
    }
}

// A package attribute on another element is ignored, and the search ends at the first manifest
// element: the second document answers nothing although a later manifest names string 2.
TEST(AndroidManifest, OtherElementsFirstThenTheFirstManifestDecides) {
    auto bytes = Manifest(kStrings, true).element(3, {{1, 3}}).element(0, {{1, 2}}).bytes();
    EXPECT_EQ(android_manifest_package(bytes), "com.shop.app");
    bytes = Manifest(kStrings, true).element(0, {{4, 2}}).element(0, {{1, 2}}).bytes();
    EXPECT_EQ(android_manifest_package(bytes), std::nullopt);
}

// An attribute gives its name, raw string index, value type and data. Type 0x10 is an integer, so
// the raw index 2 decides and the data 99 is ignored.
TEST(AndroidManifest, RawValueUsedForUntypedAttributes) {
    EXPECT_EQ(android_manifest_package(Manifest(kStrings, false).element(0, {{1, 2, 0x10, 99}}).bytes()), "com.shop.app");
    // Data 2 would be a valid pool index, but an integer must not be taken for one.
    EXPECT_EQ(android_manifest_package(Manifest(kStrings, false).element(0, {{1, 0xFFFFFFFF, 0x10, 2}}).bytes()),
              std::nullopt);
    // Type 0x03 makes the data a string index; 77 is past the five strings, and the raw index 2
    // does not stand in for it.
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
    // The file header takes 8 bytes and the pool header 28, so this overwrites the start of the
    // offset table, the entry for "manifest".
    set32(huge_offset, 8 + 28, 0x7FFFFFF0);  // first string offset
    EXPECT_EQ(android_manifest_package(huge_offset), std::nullopt);
    std::string tiny_chunk = good;
    set32(tiny_chunk, 8 + 4, 4);  // pool chunk size below 8
    EXPECT_EQ(android_manifest_package(tiny_chunk), std::nullopt);
    // No pool before the element.
    std::string no_pool = good;
    // The pool loses its type but keeps its size, so the walk can still reach the element, whose
    // string indexes then resolve to nothing.
    no_pool[8] = 0x7F;
    EXPECT_EQ(android_manifest_package(no_pool), std::nullopt);
}

TEST(AndroidManifest, StringPoolLimit) {
    std::vector<std::string> many(kManifestMaxStrings, "x");
    many[0] = "manifest";
    many[1] = "package";
    many[2] = "com.big";
    EXPECT_EQ(android_manifest_package(Manifest(many, true).element(0, {{1, 2}}).bytes()), "com.big");
    // One string past the limit refuses the whole manifest, though the three strings it uses keep
    // their places.
    many.push_back("y");
    EXPECT_EQ(android_manifest_package(Manifest(many, true).element(0, {{1, 2}}).bytes()), std::nullopt);
}

TEST(AndroidManifest, ApkReaderNormalisesTheIdentifier) {
    testing::TempDir dir;
    const auto apk = dir / "app.apk";
    auto strings = kStrings;
    // String 2 is the one the package attribute points at. Spaces around the name are trimmed; a
    // space inside it, below, makes it no answer.
    strings[2] = "  com.trim.me ";
    testing::write_zip(apk, {{"AndroidManifest.xml", Manifest(strings, false).element(0, {{1, 2}}).bytes()}});
    EXPECT_EQ(read_apk_package_name(apk), "com.trim.me");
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
    // app.bundleName wins over module.bundleName, and a bundleName that is no string is passed
    // over. pack.info is tried when module.json gives no name or does not parse, and its name is
    // trimmed too; a file with another name is not read.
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
