/*
 * Unpacks small archives built on the spot and prunes version folders, then reads the disk back to
 * judge the result by contents, permission bits and what is left. Expected refusals arrive as
 * ToolFailure. Archives and folders live in a fresh TempDir, so no test or table case sees files
 * left by another.
 */
#include "services/tool_setup/unpack.hpp"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "fakes/fake_tools_cdn_client.hpp"
#include "services/tool_setup/manifest.hpp"
#include "tools_test_support.hpp"

namespace qorva {
namespace {

using testing::TempDir;
using testing::write_tool_archive;
using testing::ToolArchiveEntry;
namespace fs = std::filesystem;

mode_t mode_of(const fs::path& path) {
    // Zeroed first, so a failed stat gives mode 0 and the comparison fails instead of reading
    // garbage.
    struct stat info {};
    ::stat(path.c_str(), &info);
    // The mask keeps the setuid, setgid and sticky bits too: a restored setuid would show as 04755
    // and not pass for 0755.
    return info.st_mode & 07777;
}

TEST(ToolUnpack, KeepsTheLayoutAndTheOwnersExecuteBit) {
    TempDir dir;
    // The third field is a full Unix mode, file type included: 0104755 is a regular file, setuid,
    // 0755. "a/../b.txt" climbs but still ends inside the output folder, so it is accepted.
    write_tool_archive(dir / "p.zip", {{"node-v22/bin/node", "#!/bin/sh\n", 0104755},  // setuid is never restored
                              {"node-v22/README", "text", 0100644},
                              {"deep/nested/file.txt", "made parents"},
                              {"empty/", "", 040755},
                              {"a/../b.txt", "b"},
                              {"./c.txt", "c"},
                              {"twice.txt", "first"},
                              {"plain.txt", "no unix mode", 0}});
    extract_zip_package(dir / "p.zip", dir / "out");
    EXPECT_EQ(mode_of(dir / "out" / "node-v22" / "bin" / "node"), 0755u);
    EXPECT_EQ(mode_of(dir / "out" / "node-v22" / "README"), 0644u);
    EXPECT_EQ(testing::read_text_file(dir / "out" / "deep" / "nested" / "file.txt"), "made parents");
    EXPECT_TRUE(fs::is_directory(dir / "out" / "empty"));
    EXPECT_EQ(testing::read_text_file(dir / "out" / "b.txt"), "b");
    EXPECT_EQ(testing::read_text_file(dir / "out" / "c.txt"), "c");
    EXPECT_EQ(mode_of(dir / "out" / "plain.txt"), 0644u);
}

TEST(ToolUnpack, RefusesUnsafeEntries) {
    // The refused entry stands last in each list, since its name labels the trace. Mode 0120777
    // marks a symbolic link whose content is its target.
    const std::vector<ToolArchiveEntry> cases[] = {
        {{"ok.txt", "written first"}, {"../evil.txt", "x"}},
        {{"/abs.txt", "x"}},
        {{"\\abs.txt", "x"}},
        {{"C:/x.txt", "x"}},
        {{"//server/share/x.txt", "x"}},
        {{"link", "/etc/passwd", 0120777}},
    };
    for (const auto& entries : cases) {
        SCOPED_TRACE(entries.back().name);
        TempDir dir;
        write_tool_archive(dir / "p.zip", entries);
        EXPECT_THROW(extract_zip_package(dir / "p.zip", dir / "out"), ToolFailure);
        // "../evil.txt" taken from the out folder would land here, one level up.
        EXPECT_FALSE(fs::exists(dir / "evil.txt"));
        EXPECT_FALSE(fs::is_symlink(dir / "out" / "link"));
    }
}

TEST(ToolUnpack, RefusesWhatIsNotASoundArchive) {
    TempDir dir;
    testing::write_text_file(dir / "text.zip", "not a zip at all");
    EXPECT_THROW(extract_zip_package(dir / "text.zip", dir / "out"), ToolFailure);
    EXPECT_THROW(extract_zip_package(dir / "missing.zip", dir / "out"), ToolFailure);

    // A stored entry whose bytes no longer match its checksum.
    const std::string payload(4096, 'q');
    write_tool_archive(dir / "crc.zip", {{"data.bin", payload}});
    std::string bytes = testing::read_text_file(dir / "crc.zip");
    // Stored bytes are uncompressed, so the first "qqqq" is the payload's start. Changing one byte
    // 100 further on keeps every size and offset valid and leaves only the checksum wrong.
    const auto at = bytes.find("qqqq");
    ASSERT_NE(at, std::string::npos);
    bytes[at + 100] = 'Q';
    testing::write_text_file(dir / "crc.zip", bytes);
    EXPECT_THROW(extract_zip_package(dir / "crc.zip", dir / "crc"), ToolFailure);

    write_tool_archive(dir / "big.zip", {{"big.bin", std::string(10000, 'z')}});
    // The last argument limits the unpacked size: 10000 bytes exceed 5000.
    EXPECT_THROW(extract_zip_package(dir / "big.zip", dir / "big", 5000), ToolFailure);
}

TEST(ToolUnpack, RemovesOtherVersionFoldersOnly) {
    TempDir dir;
    const fs::path node = dir / "node";
    for (const char* name : {"20.18.0", "22.12.0", "24.0.0", "22.12.0-old", "latest"}) {
        fs::create_directories(node / name / "inside");
    }
    testing::write_text_file(node / "readme.txt", "x");
    remove_old_tool_versions(node, node / "22.12.0");
    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(node)) left.push_back(entry.path().filename().string());
    // Directory iteration has no fixed order, so the names are sorted before comparing.
    std::sort(left.begin(), left.end());
    // "22.12.0-old" counts as a version folder despite its suffix and goes, while "latest" and the
    // plain file stay.
    EXPECT_EQ(left, (std::vector<std::string>{"22.12.0", "latest", "readme.txt"}));

    // The folder to keep lies outside node, so nothing there is spared, not even 22.12.0.
    remove_old_tool_versions(node, dir / "elsewhere" / "9.9.9");
    EXPECT_FALSE(fs::exists(node / "22.12.0"));
    remove_old_tool_versions(dir / "missing", node / "1.0");  // nothing to do, nothing thrown
}

}  // namespace
}  // namespace qorva
