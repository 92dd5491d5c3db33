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
#include <cstdint>
#include <optional>
#include <vector>
#include <filesystem>
#include <string>
#include <thread>

#include "core/open_file.hpp"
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
// file that is there must not read as missing then. The link climbs out of
// a deep folder, so that a rename falls inside the walk often; the walks go
// on until the kernel has been seen to answer "try again" to the same walk
// many times, so the case is met on every run, however busy the machine.
TEST(OpenFile, RenamesElsewhereNeverMakeAFileBelowAFolderMissing) {
    TempDir dir;
    write_text_file(dir / "root/chapters/1.md", "inside");
    std::string deep = "chapters";
    std::string climb;
    for (int level = 0; level < 24; ++level) {
        deep += "/d";
        climb += "../";
    }
    fs::create_directories(dir / "root" / deep);
    fs::create_symlink(climb + "1.md", dir / "root" / deep / "up.md");
    const std::string path = deep + "/up.md";
    write_text_file(dir / "elsewhere/a0", "");
    const int folder = ::open((dir / "root").c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(folder, 0);
    std::atomic<bool> stop{false};
    std::atomic<std::uint64_t> renamed{0};
    std::vector<std::thread> renames;
    for (int r = 0; r < 2; ++r) {
        renames.emplace_back([&, r] {
            const fs::path at = dir / "elsewhere" / std::to_string(r);
            fs::create_directories(at);
            write_text_file(at / "a0", "");
            for (int i = 0; !stop.load(); ++i) {
                std::error_code ignored;
                fs::rename(at / ("a" + std::to_string(i % 2)), at / ("a" + std::to_string((i + 1) % 2)), ignored);
                ++renamed;
            }
        });
    }
    // The same walk, asked of the kernel directly: how often it said "try again".
    const auto kernel_retries = [&] {
        open_how how{};
        how.flags = O_RDONLY | O_CLOEXEC | O_NONBLOCK;
        how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
        const int fd = static_cast<int>(::syscall(SYS_openat2, folder, path.c_str(), &how, sizeof how));
        if (fd >= 0) ::close(fd);
        return fd < 0 && errno == EAGAIN;
    };
    constexpr int kRetriesWanted = 50;
    int retries = 0;
    int missing = 0;
    int opened = 0;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (retries < kRetriesWanted && std::chrono::steady_clock::now() < until) {
        if (kernel_retries()) ++retries;
        bool undecided = false;
        if (auto file = OpenFile::open_beneath(folder, path, undecided)) {
            ++opened;
            EXPECT_EQ(file->read_all(), "inside");
        } else if (!undecided) {
            ++missing;
        }
    }
    stop = true;
    for (auto& thread : renames) thread.join();
    ::close(folder);
    EXPECT_GE(retries, kRetriesWanted) << "the kernel never had to try again: nothing was tried";
    EXPECT_EQ(missing, 0) << "of " << opened + missing << " opens, " << renamed.load() << " renames";
    EXPECT_GT(opened, 0);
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
