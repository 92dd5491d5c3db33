// Files held open for an answer: only regular files open (a pipe is never
// waited on), the content read whole, and the kernel's way below a folder
// that leaves the way out undecided for the caller.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <thread>

#include "core/open_file.hpp"
#include "support/test_support.hpp"

namespace qorva {
namespace {

namespace fs = std::filesystem;
using qorva::testing::TempDir;
using qorva::testing::write_text_file;

TEST(OpenFile, OnlyRegularFilesOpenAndReadWhole) {
    TempDir dir;
    write_text_file(dir / "page.md", "# Page\n");
    write_text_file(dir / "empty.txt", "");
    fs::create_directories(dir / "folder");
    ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0600), 0);
    fs::create_symlink(dir / "page.md", dir / "link.md");

    const auto page = OpenFile::open(dir / "page.md");
    ASSERT_TRUE(page);
    EXPECT_EQ(page->size(), 7u);
    EXPECT_EQ(page->read_all(), "# Page\n");
    EXPECT_EQ(page->real_path(), fs::canonical(dir / "page.md"));
    EXPECT_EQ(OpenFile::open(dir / "empty.txt")->read_all(), "");
    // A link is followed: it is the file's real place that tells.
    EXPECT_EQ(OpenFile::open(dir / "link.md")->real_path(), fs::canonical(dir / "page.md"));
    for (const char* name : {"missing.md", "folder", "pipe"}) EXPECT_FALSE(OpenFile::open(dir / name)) << name;

    // Content that grew after the opening is read to its new end; a file
    // removed after it is still read, but has no place any more.
    write_text_file(dir / "page.md", "# Page\nand more\n");
    EXPECT_EQ(OpenFile::open(dir / "page.md")->read_all(), "# Page\nand more\n");
    const auto held = OpenFile::open(dir / "page.md");
    fs::remove(dir / "page.md");
    EXPECT_EQ(held->read_all(), "# Page\nand more\n");
    EXPECT_EQ(held->real_path(), std::nullopt);
}

TEST(OpenFile, BelowAFolderTheWayOutIsLeftUndecided) {
    TempDir dir;
    write_text_file(dir / "root/chapters/1.md", "inside");
    write_text_file(dir / "secret.md", "outside");
    fs::create_symlink("chapters/1.md", dir / "root/relative.md");
    fs::create_symlink("../chapters/1.md", dir / "root/chapters/up.md");
    fs::create_symlink("../../root/chapters/1.md", dir / "root/chapters/back.md");
    fs::create_symlink(dir / "root/chapters/1.md", dir / "root/absolute.md");
    fs::create_symlink("../secret.md", dir / "root/out.md");
    const int folder = ::open((dir / "root").c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(folder, 0);
    struct Case {
        const char* path;
        bool opened;
        bool undecided;
    };
    const Case cases[] = {
        {"chapters/1.md", true, false},
        {"relative.md", true, false},
        {"chapters/up.md", true, false},
        // Out of the folder and back in: refused on the way, left to the caller.
        {"chapters/back.md", false, true},
        {"absolute.md", false, true},
        {"out.md", false, true},
        {"missing.md", false, false},
        {"chapters", false, false},
    };
    for (const auto& c : cases) {
        bool undecided = !c.undecided;
        const auto file = OpenFile::open_beneath(folder, c.path, undecided);
        EXPECT_EQ(file != nullptr, c.opened) << c.path;
        EXPECT_EQ(undecided, c.undecided) << c.path;
        if (file) {
            EXPECT_EQ(file->read_all(), "inside") << c.path;
        }
    }
    ::close(folder);
}

// The kernel answers a walk up ".." with "try again" when anything is renamed
// anywhere meanwhile (other requests' atomic writes do it all the time): a
// file that is there must not read as missing then.
TEST(OpenFile, RenamesElsewhereNeverMakeAFileBelowAFolderMissing) {
    TempDir dir;
    write_text_file(dir / "root/chapters/1.md", "inside");
    fs::create_symlink("../chapters/1.md", dir / "root/chapters/up.md");
    write_text_file(dir / "elsewhere/a0", "");
    const int folder = ::open((dir / "root").c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(folder, 0);
    std::atomic<bool> stop{false};
    std::thread renames([&] {
        for (int i = 0; !stop.load(); ++i) {
            std::error_code ignored;
            fs::rename(dir / "elsewhere" / ("a" + std::to_string(i % 2)), dir / "elsewhere" / ("a" + std::to_string((i + 1) % 2)),
                       ignored);
        }
    });
    int missing = 0;
    for (int i = 0; i < 20000; ++i) {
        bool undecided = false;
        if (!OpenFile::open_beneath(folder, "chapters/up.md", undecided) && !undecided) ++missing;
    }
    stop = true;
    renames.join();
    ::close(folder);
    EXPECT_EQ(missing, 0);
}

}  // namespace
}  // namespace qorva
