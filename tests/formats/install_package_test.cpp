/*
 * Checks how iOS application archives are unpacked and how their bundle identifiers are read. Most
 * tests write a small zip into a temporary folder, sometimes change its bytes afterwards, then
 * extract it and compare the returned application folder or the error's status and code, often
 * with what is on disk too. Extraction writes entries as it goes, so a refused archive can leave
 * earlier files behind; tests that extract several archives clear the target where leftovers would
 * matter. The last tests call the identifier and bounded-read helpers directly, without
 * extracting.
 */
#include "formats/install_package.hpp"

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <plist/plist.h>
#include <zip.h>

#include "core/error.hpp"
#include "formats/zip_fixture.hpp"
#include "formats/zip_archive.hpp"
#include "support/test_support.hpp"

namespace fs = std::filesystem;
using qorva::testing::read_text_file;
using qorva::testing::TempDir;
using qorva::testing::write_text_file;

namespace qorva {
namespace {

using testing::write_zip;
using testing::ZipEntry;

// Returns a property list with just the bundle identifier, as XML unless `binary` is set.
std::string info_plist(const std::string& identifier, bool binary = false) {
    plist_t dict = plist_new_dict();
    // The dictionary takes ownership of the string node, so plist_free(dict) below releases both.
    plist_dict_set_item(dict, "CFBundleIdentifier", plist_new_string(identifier.c_str()));
    char* data = nullptr;
    uint32_t length = 0;
    if (binary) {
        plist_to_bin(dict, &data, &length);
    } else {
        plist_to_xml(dict, &data, &length);
    }
    // The length is passed explicitly because a binary property list contains NUL bytes. The
    // string is a copy, so the library's buffer can be freed next.
    std::string out(data, length);
    free(data);
    plist_free(dict);
    return out;
}

// Replaces every occurrence of `from` by `to` (same length) in the file's bytes.
void patch_bytes(const fs::path& path, const std::string& from, const std::string& to) {
    // Equal lengths matter because a zip stores offsets and sizes that would no longer fit if
    // bytes moved. An entry name is stored twice, in the local header and in the central
    // directory, and both copies are changed.
    std::string bytes = read_text_file(path);
    std::size_t at = 0;
    int count = 0;
    while ((at = bytes.find(from, at)) != std::string::npos) {
        bytes.replace(at, from.size(), to);
        at += to.size();
        ++count;
    }
    // Without a match the test would run on an unchanged archive. A failure here leaves this
    // function, not the calling test.
    ASSERT_GT(count, 0);
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// GoogleTest builds a new fixture object for each test, so `dir` and everything below it is not
// shared between tests.
class InstallPackage : public ::testing::Test {
protected:
    TempDir dir;
    fs::path archive() const { return dir / "app.ipa"; }
    // Two levels below `dir`, so that a name climbing one or two levels out of the target still
    // lands inside the temporary folder, where a test can look for it.
    fs::path target() const { return dir / "pkg/extracted"; }

    // Turns the outcome into one comparable string, such as "400 package.unsafePath", or
    // "accepted" when nothing is thrown. Exceptions other than ApiError pass through and fail the
    // test.
    std::string failure(const PackageLimits& limits = {}) {
        try {
            extract_ios_package(archive(), target(), limits);
        } catch (const ApiError& error) {
            return std::to_string(error.status()) + " " + error.code();
        }
        return "accepted";
    }
};

TEST_F(InstallPackage, ExtractsIpaIgnoringMacMetadata) {
    write_zip(archive(), {{"Payload/", "", ZipEntry::Folder},
                          {"Payload/Demo.app/Info.plist", info_plist("com.example.demo")},
                          {"Payload/Demo.app/bin", std::string(100000, 'x')},
                          {"Payload/loose.txt", "x"},
                          {"__MACOSX/._Payload", "meta"},
                          {".DS_Store", "ds"}});
    // The result is relative to the target. The Mac metadata and the loose file do not hinder
    // finding the application, yet the metadata is still extracted, as the checks below show.
    EXPECT_EQ(extract_ios_package(archive(), target()), fs::path("Payload/Demo.app"));
    EXPECT_EQ(read_text_file(target() / "Payload/Demo.app/bin"), std::string(100000, 'x'));
    EXPECT_TRUE(fs::exists(target() / "__MACOSX/._Payload"));
    EXPECT_TRUE(fs::exists(target() / ".DS_Store"));
}

TEST_F(InstallPackage, ApplicationFolderShapes) {
    const std::string plist = info_plist("a.b");
    struct Case {
        const char* label;
        std::vector<ZipEntry> entries;
        std::string expected;
    };
    // An expected value starting with "400" is an error, any other the application folder. Without
    // a Payload folder the application must stand alone at the top, so a readme beside it is
    // refused. Two applications in Payload are ambiguous, and a top-level one does not serve as a
    // fallback. A single application lacking a regular Info.plist file gets a different code.
    const std::vector<Case> cases = {
        {"plain app", {{"App.app/", "", ZipEntry::Folder}, {"App.app/Info.plist", plist}}, "App.app"},
        {"plain app without folder entry", {{"App.app/Info.plist", plist}}, "App.app"},
        {"plain app beside a readme", {{"App.app/Info.plist", plist}, {"README.txt", "x"}}, "400 package.invalidIosArchive"},
        {"two apps in Payload",
         {{"Payload/A.app/Info.plist", plist}, {"Payload/B.app/Info.plist", plist}},
         "400 package.invalidIosArchive"},
        {"Payload wins over a top-level app",
         {{"Payload/A.app/Info.plist", plist}, {"Payload/B.app/Info.plist", plist}, {"C.app/Info.plist", plist}},
         "400 package.invalidIosArchive"},
        {"app without Info.plist", {{"Payload/A.app/bin", "x"}}, "400 package.invalidIosApp"},
        {"Info.plist is a folder", {{"A.app/Info.plist/", "", ZipEntry::Folder}}, "400 package.invalidIosApp"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // Files of an earlier case would otherwise remain: Payload/A.app/Info.plist from the
        // two-application cases would be there for the case that must lack it.
        fs::remove_all(target());
        write_zip(archive(), c.entries);
        if (c.expected.starts_with("400")) {
            EXPECT_EQ(failure(), c.expected);
        } else {
            EXPECT_EQ(extract_ios_package(archive(), target()), fs::path(c.expected));
        }
    }
}

TEST_F(InstallPackage, EntryNames) {
    struct Case {
        std::string raw;
        std::optional<std::string> accepted;
    };
    // Climbing is judged over the whole name: "a/../x" goes down one and up one and stays inside,
    // while "a/../../x" ends one level above. Backslashes count as separators and come back as
    // slashes; other parts, even "." and doubled slashes, are kept as written. The name with a NUL
    // needs its explicit length, or the string would end at "a".
    const std::vector<Case> cases = {
        {"../x", std::nullopt},       {"a/../../x", std::nullopt}, {"/x", std::nullopt},
        {"\\x", std::nullopt},        {"C:\\x", std::nullopt},     {"c:x", std::nullopt},
        {"a\\..\\..\\x", std::nullopt}, {std::string("a\0b", 3), std::nullopt}, {"", std::nullopt},
        {"a/../x", "a/../x"},         {"./x", "./x"},              {"a\\b.txt", "a/b.txt"},
        {"a//./b", "a//./b"},
    };
    for (const auto& c : cases) EXPECT_EQ(accepted_entry_name(c.raw), c.accepted) << c.raw;
}

TEST_F(InstallPackage, HostileNamesStopExtractionInsideTarget) {
    for (const char* name : {"../x", "a/../../x", "/x", "\\x", "C:\\x", "Payload\\..\\..\\x"}) {
        SCOPED_TRACE(name);
        // The good entry comes first, so extraction has something to write before it meets the bad
        // name.
        write_zip(archive(), {{"Payload/A.app/Info.plist", "x"}, {name, "escaped"}});
        EXPECT_EQ(failure(), "400 package.unsafePath");
        EXPECT_FALSE(fs::exists(dir / "x"));
        EXPECT_FALSE(fs::exists(dir / "pkg/x"));
    }
    // Odd names that stay inside are written where they resolve: "a/../x" becomes x directly in
    // the target. An Info.plist holding just "x" is enough, since extraction does not need it to
    // parse.
    write_zip(archive(), {{"Payload/A.app/Info.plist", "x"}, {"a/../x", "in"}, {"./y", "in"}, {"b\\c.txt", "in"}});
    EXPECT_EQ(extract_ios_package(archive(), target()), fs::path("Payload/A.app"));
    EXPECT_EQ(read_text_file(target() / "x"), "in");
    EXPECT_EQ(read_text_file(target() / "y"), "in");
    EXPECT_EQ(read_text_file(target() / "b/c.txt"), "in");
}

// Archives this system cannot write as they are: refused with the package
// codes, never a server failure.
TEST_F(InstallPackage, EntriesThatCannotBeWrittenHereAreRefused) {
    const std::string plist = info_plist("a.b");
    const std::string name255(255, 'n');
    const std::string part = std::string(199, 'd') + "/";
    std::string deep = "A.app/";
    // 6 + 21 × 200 = 4,206 characters, beyond Linux's path limit of 4,096, while each part of 199
    // stays under the 255-byte limit for one name. The refusal thus comes from the whole length.
    for (int i = 0; i < 21; ++i) deep += part;
    struct Case {
        const char* label;
        std::vector<ZipEntry> entries;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"a file, then a folder of its name", {{"A.app/x", "f"}, {"A.app/x/", "", ZipEntry::Folder}},
         "400 package.invalidArchive"},
        {"a file, then a file inside it", {{"A.app/x", "f"}, {"A.app/x/y", "f"}}, "400 package.invalidArchive"},
        {"a file, then a file further below it", {{"A.app/x", "f"}, {"A.app/x/y/z", "f"}},
         "400 package.invalidArchive"},
        {"a folder, then a file of its name", {{"A.app/x/", "", ZipEntry::Folder}, {"A.app/x", "f"}},
         "400 package.invalidArchive"},
        {"a file inside, then a file of the folder's name", {{"A.app/x/y", "f"}, {"A.app/x", "f"}},
         "400 package.invalidArchive"},
        {"a 300-character file name", {{"A.app/" + std::string(300, 'n'), "f"}}, "400 package.unsafePath"},
        {"a 256-byte folder name", {{"A.app/" + std::string(256, 'n') + "/", "", ZipEntry::Folder}},
         "400 package.unsafePath"},
        {"a path longer than a path may be", {{deep + "f", "f"}}, "400 package.unsafePath"},
        {"a 255-byte name", {{"A.app/" + name255, "f"}, {"A.app/" + std::string(254, 'm') + "/" + name255, "f"}}, "accepted"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        fs::remove_all(target());
        auto entries = c.entries;
        // Every case gets a valid Info.plist first, so a refusal cannot come from a missing one.
        entries.insert(entries.begin(), {"A.app/Info.plist", plist});
        write_zip(archive(), entries);
        EXPECT_EQ(failure(), c.expected);
    }
    // Reads what the last case left, so the accepted case has to stay at the end of the list.
    EXPECT_EQ(read_text_file(target() / "A.app" / name255), "f");
}

TEST_F(InstallPackage, NulInStoredEntryNameIsRefused) {
    write_zip(archive(), {{"A.app/Info.plist", info_plist("com.first")}, {"A.app/evilXname", "x"}});
    // Both strings are 9 bytes. Code reading the name as a C string would see "evil", hence the
    // check below that no such file appears.
    patch_bytes(archive(), "evilXname", std::string("evil\0name", 9));
    EXPECT_EQ(failure(), "400 package.unsafePath");
    EXPECT_TRUE(fs::exists(target() / "A.app/Info.plist"));  // written before the bad entry
    EXPECT_FALSE(fs::exists(target() / "A.app/evil"));
    EXPECT_FALSE(fs::exists(target() / "A.app/evil name"));

}

TEST_F(InstallPackage, NulInNameIsFoundInLargeArchivesToo) {
    // More than 65,535 entries moves the directory's counts to the ZIP64 record.
    std::vector<ZipEntry> entries{{"evilXname", "x"}};
    // 65,541 entries with the first one. Folders carry no data, which keeps the archive small, and
    // the count stays below the default entry limit, so that refusal cannot hide the one under
    // test.
    for (int i = 0; i < 65540; ++i) entries.push_back({"A.app/" + std::to_string(i) + "/", "", ZipEntry::Folder});
    write_zip(archive(), entries);
    patch_bytes(archive(), "evilXname", std::string("evil\0name", 9));
    EXPECT_EQ(failure(), "400 package.unsafePath");
}

TEST_F(InstallPackage, SymlinkEntriesAreRefusedAsUnsafe) {
    write_zip(archive(), {{"Payload/A.app/Info.plist", "x"}, {"Payload/A.app/link", "/etc/passwd", ZipEntry::Symlink}});
    EXPECT_EQ(failure(), "400 package.unsafePath");
    // symlink_status looks at the link itself; a plain exists() would follow it and report on its
    // destination.
    EXPECT_FALSE(fs::exists(fs::symlink_status(target() / "Payload/A.app/link")));
}

TEST_F(InstallPackage, ExistingSymlinkInTargetIsNotFollowed) {
    write_text_file(dir / "outside.txt", "keep");
    fs::create_directories(target());
    fs::create_symlink(dir / "outside.txt", target() / "victim");
    write_zip(archive(), {{"A.app/Info.plist", "x"}, {"victim", "overwrite"}});
    // The archive is in order here and the obstacle lies in the target folder, so the error is a
    // 500 and not a package code.
    EXPECT_EQ(failure(), "500 internal.error");
    EXPECT_EQ(read_text_file(dir / "outside.txt"), "keep");
}

TEST_F(InstallPackage, EncryptedEntryIsInvalidArchive) {
    write_zip(archive(), {{"A.app/Info.plist", "secret", ZipEntry::Encrypted}});
    EXPECT_EQ(failure(), "400 package.invalidArchive");
}

TEST_F(InstallPackage, NotAnArchive) {
    write_text_file(archive(), "just text");
    EXPECT_EQ(failure(), "400 package.invalidArchive");
    EXPECT_EQ(read_ios_archive_bundle_id(archive()), std::nullopt);
    // A missing file is a server-side error, unlike a file that is no zip. The identifier reader
    // does not distinguish them and returns nullopt for both.
    fs::remove(archive());
    EXPECT_EQ(failure(), "500 internal.error");
    EXPECT_EQ(read_ios_archive_bundle_id(archive()), std::nullopt);
    // The detail text does not reach the response body.
    EXPECT_EQ(package_archive_error("zip detail").body(), bad_request("package.invalidArchive").body());
}

TEST_F(InstallPackage, EntryCountLimit) {
    write_zip(archive(), {{"A.app/Info.plist", "x"}, {"A.app/b", "x"}, {"A.app/c/", "", ZipEntry::Folder}});
    // Folders count as entries, making three here. The limit is inclusive and is checked before
    // anything is written, so the target does not even exist after the refusal.
    EXPECT_EQ(failure({.max_entries = 2}), "400 package.tooManyEntries");
    EXPECT_FALSE(fs::exists(target()));
    EXPECT_EQ(extract_ios_package(archive(), target(), {.max_entries = 3}), fs::path("A.app"));
}

TEST_F(InstallPackage, EntryCountLimitOfRealSize) {
    std::vector<ZipEntry> entries;
    // The loop includes 100,000 itself, giving 100,001 entries, against the default limits.
    for (int i = 0; i <= 100000; ++i) entries.push_back({"A.app/" + std::to_string(i) + "/", "", ZipEntry::Folder});
    write_zip(archive(), entries);
    EXPECT_EQ(failure(), "400 package.tooManyEntries");
    EXPECT_FALSE(fs::exists(target()));
}

TEST_F(InstallPackage, UnpackedSizeLimitCountsFilesOnly) {
    write_zip(archive(), {{"A.app/", "", ZipEntry::Folder},
                          {"A.app/Info.plist", std::string(40, 'p')},
                          {"A.app/a", std::string(60, 'a')},
                          {"A.app/b", std::string(1, 'b')}});
    // 40 + 60 + 1 = 101 bytes, exactly the limit; the folder adds nothing.
    EXPECT_EQ(extract_ios_package(archive(), target(), {.max_unpacked_bytes = 101}), fs::path("A.app"));
    fs::remove_all(target());
    // Info.plist and `a` reach exactly 100 and are kept; the one byte of `b` goes over.
    EXPECT_EQ(failure({.max_unpacked_bytes = 100}), "400 package.tooLarge");
    EXPECT_TRUE(fs::exists(target() / "A.app/a"));
    EXPECT_FALSE(fs::exists(target() / "A.app/b"));
}

TEST_F(InstallPackage, EntryYieldingMoreThanDeclaredIsStopped) {
    // A deflated entry of 4,000 bytes whose headers claim 40: the limits must
    // count what comes out, not what the archive says.
    const std::string big(4000, 'z');
    write_zip(archive(), {{"A.app/Info.plist", "x"}, {"A.app/bomb", big}});
    const std::string declared_real("\xA0\x0F\x00\x00", 4);  // 4000, little-endian
    const std::string declared_fake("\x28\x00\x00\x00", 4);  // 40
    // Changes each stored copy of the unpacked size, so the headers agree with one another on 40.
    patch_bytes(archive(), declared_real, declared_fake);
    EXPECT_EQ(failure(), "400 package.invalidArchive");
    std::error_code ec;
    // On a missing file this overload returns the largest value, so the check also requires that
    // the file exists.
    EXPECT_LE(fs::file_size(target() / "A.app/bomb", ec), 40u);
}

TEST_F(InstallPackage, BundleIdentifierPrefersPayload) {
    write_zip(archive(), {{"A.app/Info.plist", info_plist("com.plain")},
                          {"Payload/A.app/Sub/Info.plist", info_plist("com.sub")},
                          {"Payload/.app/Info.plist", info_plist("com.bare")},
                          {"x/Payload/A.app/Info.plist", info_plist("com.nested")},
                          {"Payload/B.app/Info.plist", info_plist("com.payload", true)}});
    // The Payload application wins although it comes last. The others do not qualify as Payload
    // applications: one is at the top level, one list lies too deep, one folder is named just
    // ".app", and one Payload is itself nested.
    EXPECT_EQ(read_ios_archive_bundle_id(archive()), "com.payload");

    write_zip(archive(), {{"Payload/A.app/Sub/Info.plist", info_plist("com.sub")},
                          {"A.app/Info.plist", info_plist("  com.plain\t")}});
    // With no direct Payload candidate the top-level application is used, and surrounding white
    // space is trimmed.
    EXPECT_EQ(read_ios_archive_bundle_id(archive()), "com.plain");
}

TEST_F(InstallPackage, BundleIdentifierSkipsInvalidCandidates) {
    write_zip(archive(), {{"Payload/A.app/Info.plist", info_plist("com.has space")},
                          {"Payload/B.app/Info.plist", info_plist("   ")},
                          {"Payload/C.app/Info.plist", info_plist(std::string(513, 'a'))},
                          {"Payload/D.app/Info.plist", "not a plist"},
                          {"Payload/E.app/Info.plist", info_plist("com.good", true)}});
    // An inner space, a blank value, 513 characters and an unreadable list each disqualify one
    // candidate without ending the search.
    EXPECT_EQ(read_ios_archive_bundle_id(archive()), "com.good");
}

TEST(PackageIdentifier, Normalize) {
    struct Case {
        std::string input;
        std::optional<std::string> expected;
    };
    // Outer spaces are trimmed, and 512 characters is the longest accepted. U+00A0 and U+0085 take
    // two bytes each in UTF-8 and are refused, while other non-ASCII letters pass. The literal
    // "a\x01" "b" is split because the escape would otherwise take in the b as a hex digit.
    const std::vector<Case> cases = {
        {" com.a ", "com.a"},        {std::string(512, 'a'), std::string(512, 'a')},
        {std::string(513, 'a'), std::nullopt}, {"", std::nullopt},
        {"a\u00A0b", std::nullopt},  {"a\x01" "b", std::nullopt},
        {"a\u0085b", std::nullopt},  {"a\x7f", std::nullopt},
        {"com.例子", "com.例子"},
    };
    for (const auto& c : cases) EXPECT_EQ(normalize_package_identifier(c.input), c.expected) << c.input;
}

TEST(PackageEntry, BoundedRead) {
    TempDir dir;
    const fs::path path = dir / "a.zip";
    const std::string limit(kPackageEntryMaxBytes, 'a');
    write_zip(path, {{"exact", limit}, {"over", limit + "b"}});
    const auto archive = ZipArchive::open_file(path);
    // An entry of exactly the limit comes back whole; one byte more gives nullopt, not a shortened
    // text. value_or turns a refusal into size 0, which fails the comparison without throwing.
    EXPECT_EQ(read_zip_entry_limited(archive, *archive.find("exact"), kPackageEntryMaxBytes).value_or("").size(),
              kPackageEntryMaxBytes);
    EXPECT_EQ(read_zip_entry_limited(archive, *archive.find("over"), kPackageEntryMaxBytes), std::nullopt);
    EXPECT_EQ(archive.find("missing"), std::nullopt);
}

TEST(PackageEntry, ASizeThatLiesLowDoesNotLiftTheLimit) {
    TempDir dir;
    const fs::path path = dir / "a.zip";
    write_zip(path, {{"bomb", std::string(4000, 'z')}});
    std::string bytes = read_text_file(path);
    const std::string declared_real("\xA0\x0F\x00\x00", 4);
    for (std::size_t at = 0; (at = bytes.find(declared_real, at)) != std::string::npos; at += 4) {
        bytes.replace(at, 4, std::string("\x28\x00\x00\x00", 4));
    }
    const auto archive = ZipArchive::open_memory(bytes);
    // The headers claim 40 bytes, under the limit of 100, but 4,000 come out, so the limit must
    // apply to the bytes actually read. Index 0 is the archive's one entry.
    EXPECT_EQ(read_zip_entry_limited(archive, 0, 100), std::nullopt);
}

}  // namespace
}  // namespace qorva
