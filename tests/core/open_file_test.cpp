// Files held open for an answer: only regular files open (a pipe is never
// waited on), the content read whole, and the kernel's way below a folder
// that leaves the way out undecided for the caller.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/syscall.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <cstdint>
#include <optional>
#include <vector>
#include <filesystem>
#include <string>
#include <thread>

#include "core/open_file.hpp"
#include "support/slow_folder.hpp"
#include "support/test_support.hpp"

namespace qorva {
namespace {

namespace fs = std::filesystem;
using qorva::testing::TempDir;
using qorva::testing::pages_in_memory;
using qorva::testing::write_text_file;
using qorva::testing::written_out_of_memory;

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
// file that is there must not read as missing then. The walk passes a
// folder on a filesystem of the test's own whose every look renames a file
// elsewhere while the kernel waits for it, so the rename falls inside the
// walk every time, however the machine's threads are scheduled: once (the
// next try finds the file), and at every try (the answer is left to the
// caller's own check, never "missing").
TEST(OpenFile, RenamesElsewhereNeverMakeAFileBelowAFolderMissing) {
    TempDir dir;
    write_text_file(dir / "root/chapters/1.md", "inside");
    fs::create_directories(dir / "root/slow");
    qorva::testing::SlowFolder slow(dir / "root/slow", /*names_kept=*/false);
    if (!slow.available()) GTEST_SKIP() << "no filesystem of the test's own here: " << slow.why();
    slow.write("x/keep", "");
    write_text_file(dir / "elsewhere/a0", "");
    std::atomic<int> renames_left{0};
    std::atomic<int> renamed{0};
    slow.on_each_look([&] {
        if (renames_left.load() == 0) return;
        if (renames_left.load() > 0) --renames_left;
        const int n = renamed++;
        std::error_code ignored;
        fs::rename(dir / ("elsewhere/a" + std::to_string(n % 2)), dir / ("elsewhere/a" + std::to_string((n + 1) % 2)),
                   ignored);
    });
    const int folder = ::open((dir / "root").c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(folder, 0);
    const std::string path = "slow/x/../../chapters/1.md";

    // The kernel itself, asked the same walk with a rename inside it.
    renames_left = -1;  // every look
    open_how how{};
    how.flags = O_RDONLY | O_CLOEXEC | O_NONBLOCK;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
    const int direct = static_cast<int>(::syscall(SYS_openat2, folder, path.c_str(), &how, sizeof how));
    const int error = errno;
    if (direct >= 0) ::close(direct);
    ASSERT_LT(direct, 0) << "the kernel did not have to try again: nothing was tried";
    ASSERT_EQ(error, EAGAIN) << std::strerror(error);

    struct Case {
        const char* name;
        int renames;  // during how many looks; -1: every one
        bool opened;
    };
    const Case cases[] = {
        {"a rename inside the first walk only: the next try reads the file", 1, true},
        {"a rename inside every walk: undecided, left to the caller", -1, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        renames_left = c.renames;
        const int before = renamed.load();
        bool undecided = false;
        const auto file = OpenFile::open_beneath(folder, path, undecided);
        EXPECT_GT(renamed.load(), before) << "no walk looked at the folder of the test's own";
        EXPECT_EQ(file != nullptr, c.opened);
        if (file) {
            EXPECT_EQ(file->read_all(), "inside");
        } else {
            EXPECT_TRUE(undecided) << "a file that is there read as missing";
        }
    }
    renames_left = 0;
    ::close(folder);
}

// What the I/O threads read without a worker: only what the page cache
// holds, every page of the range asked about, never a range that only
// begins in memory.
TEST(OpenFile, OnlyPagesInTheCacheReadAsInMemory) {
    TempDir dir;
    const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    std::string content(1024 * page, 'x');
    for (std::size_t i = 0; i < content.size(); i += page) content[i] = static_cast<char>('a' + i / page % 26);
    if (!written_out_of_memory(dir / "cold.md", content)) GTEST_SKIP() << "this filesystem keeps its files in memory";
    const auto cold = OpenFile::open(dir / "cold.md");
    ASSERT_TRUE(cold);
    EXPECT_FALSE(cold->in_memory(0, content.size()));
    EXPECT_FALSE(cold->in_memory(600 * page, page));
    // The question brought nothing in.
    const auto still_cold = pages_in_memory(dir / "cold.md");
    ASSERT_TRUE(still_cold);
    EXPECT_EQ(std::count(still_cold->begin(), still_cold->end(), true), 0);

    // Its first page read (no read-ahead): that page is in memory, the rest
    // is not.
    {
        const int reader = ::open((dir / "cold.md").c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(reader, 0);
        ::posix_fadvise(reader, 0, 0, POSIX_FADV_RANDOM);
        std::string first(page, '\0');
        ASSERT_EQ(::pread(reader, first.data(), page, 0), static_cast<ssize_t>(page));
        ::close(reader);
    }
    const auto pages = pages_in_memory(dir / "cold.md");
    ASSERT_TRUE(pages);
    if (!(*pages)[0] || (*pages)[pages->size() - 1]) GTEST_SKIP() << "the kernel read ahead all the same";
    EXPECT_TRUE(cold->in_memory(0, page));
    EXPECT_TRUE(cold->in_memory(0, 1));
    EXPECT_FALSE(cold->in_memory(0, content.size()));
    EXPECT_FALSE(cold->in_memory(0, page + 1));
    EXPECT_FALSE(cold->in_memory(content.size() - page, page));
    // The read that never waits gives nothing, or, when the read-ahead it
    // starts for the worker that reads it next has already brought the rest
    // in (a busy machine's scheduler can let it), the whole file: never a
    // part of it, and never "done" without it.
    bool waits = false;
    if (const auto at_once = cold->read_all_at_once(content.size(), waits)) {
        EXPECT_TRUE(*at_once == content) << at_once->size() << " bytes";
        EXPECT_FALSE(waits);
        const auto now = pages_in_memory(dir / "cold.md");
        ASSERT_TRUE(now);
        EXPECT_EQ(std::count(now->begin(), now->end(), false), 0) << "read at once, yet not all in memory";
    } else {
        EXPECT_TRUE(waits);
    }

    // Read whole, it is in memory and read at once; a file over the bound
    // is left to a worker, whatever the cache holds.
    ASSERT_EQ(cold->read_all(), content);
    EXPECT_TRUE(cold->in_memory(0, content.size()));
    EXPECT_EQ(cold->read_all_at_once(content.size(), waits), content);
    EXPECT_FALSE(waits);
    EXPECT_FALSE(cold->read_all_at_once(content.size() - 1, waits));
    EXPECT_TRUE(waits);
    write_text_file(dir / "empty.md", "");
    EXPECT_EQ(OpenFile::open(dir / "empty.md")->read_all_at_once(10, waits), "");
    EXPECT_FALSE(waits);
}

}  // namespace
}  // namespace qorva
