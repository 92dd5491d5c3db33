// The walk to a docs folder while its place is swapped for a link, and the
// copy of a docs folder held open: its real files and folders and nothing
// else, from the folder that was opened whatever its paths turn into before
// or while it copies, within a byte limit.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>

#include "core/error.hpp"
#include "services/products/folders/real_folders.hpp"
#include "support/linked_folders.hpp"
#include "support/test_support.hpp"

namespace qorva {
namespace {

namespace fs = std::filesystem;
using qorva::testing::folder_tree;
using qorva::testing::TempDir;
using qorva::testing::write_text_file;

using Tree = std::map<std::string, std::string>;

// Another folder a link may lead to: every file in it says where it is from.
fs::path outside_folder(const fs::path& dir) {
    write_text_file(dir / "outside/secret.md", "OUTSIDE secret");
    write_text_file(dir / "outside/chapters/1.md", "OUTSIDE chapter");
    return dir / "outside";
}

bool holds_outside(const Tree& tree) {
    for (const auto& [name, content] : tree) {
        if (content.find("OUTSIDE") != std::string::npos || content.starts_with("-> ")) return true;
    }
    return false;
}

// Exchanged with a link again and again, the docs folder is either opened
// (the real one) or refused as linked: never taken for a missing folder.
TEST(RealFolderWalk, AFolderSwappedWithALinkIsOpenedOrRefusedNeverMissing) {
    TempDir dir;
    const fs::path outside = outside_folder(dir.path());
    const fs::path docs = dir / "project/qorva-docs/en";
    write_text_file(docs / "README.md", "home");
    fs::create_directory_symlink(outside, dir / "project/qorva-docs/en-link");
    std::atomic<bool> walking{true};
    std::thread swapper([&] {
        while (walking) {
            if (::renameat2(AT_FDCWD, docs.c_str(), AT_FDCWD, (dir / "project/qorva-docs/en-link").c_str(),
                            RENAME_EXCHANGE) != 0) {
                ADD_FAILURE() << "cannot exchange: " << std::strerror(errno);
                return;
            }
        }
    });
    int opened = 0;
    int linked = 0;
    int other = 0;
    for (int i = 0; i < 5000; ++i) {
        try {
            const RealFolder folder = open_docs_folder(docs);
            struct stat status {};
            if (folder && ::fstatat(folder.descriptor(), "README.md", &status, 0) == 0) ++opened;
            else ++other;
        } catch (const ApiError& error) {
            if (error.code() == "product.docsPathLinked") ++linked;
            else ++other;
        }
    }
    walking = false;
    swapper.join();
    EXPECT_EQ(other, 0) << opened << " opened, " << linked << " refused as linked";
    EXPECT_GT(opened, 0);
    EXPECT_GT(linked, 0);
}

TEST(RealFolderCopy, TakesRealFilesAndFoldersAndNoLinkPipeOrLeftOutName) {
    TempDir dir;
    const fs::path outside = outside_folder(dir.path());
    const fs::path docs = dir / "project/qorva-docs/en";
    write_text_file(docs / "README.md", "home");
    write_text_file(docs / "chapters/1.md", "one");
    write_text_file(docs / "chapters/1.assets/shot.png", std::string("\x89PNG\0\1", 6));
    fs::create_directories(docs / "empty");
    write_text_file(docs / ".cache/history/old.md", "history");
    write_text_file(docs / "chapters/2.md.tmp.41.7", "half written");
    fs::create_symlink(outside / "secret.md", docs / "leak.md");
    fs::create_directory_symlink(outside, docs / "leak-folder");
    fs::create_symlink("../README.md", docs / "chapters/home-link.md");  // even one that stays inside
    ASSERT_EQ(::mkfifo((docs / "chapters/pipe.md").c_str(), 0644), 0);  // never waited on

    const Tree real{{"README.md", "home"},
                    {"chapters", "folder"},
                    {"chapters/1.md", "one"},
                    {"chapters/1.assets", "folder"},
                    {"chapters/1.assets/shot.png", std::string("\x89PNG\0\1", 6)},
                    {"empty", "folder"}};
    Tree with_hidden = real;
    with_hidden.insert({{".cache", "folder"},
                        {".cache/history", "folder"},
                        {".cache/history/old.md", "history"},
                        {"chapters/2.md.tmp.41.7", "half written"}});
    const struct {
        const char* name;
        FolderCopyRules rules;
        Tree expected;
        std::uint64_t files;
    } cases[] = {
        {"every real entry", {}, with_hidden, 5},
        {"hidden names and files being written left out",
         {.leave_out = [](std::string_view name, bool) { return name.starts_with('.') || name.find(".tmp.") != name.npos; }},
         real, 3},
        {"a folder left out with everything below it",
         {.leave_out = [](std::string_view name, bool folder) { return folder && name == "chapters"; }},
         {{"README.md", "home"}, {"empty", "folder"}, {".cache", "folder"}, {".cache/history", "folder"},
          {".cache/history/old.md", "history"}},
         2},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path copy = dir / ("copy-" + std::to_string(++n));
        const FolderCopy done = copy_real_folder(open_docs_folder(docs), copy, c.rules);
        EXPECT_EQ(folder_tree(copy), c.expected);
        EXPECT_EQ(done.files, c.files);
        EXPECT_FALSE(done.too_large);
    }
    const FolderCopy done = copy_real_folder(open_docs_folder(docs), dir / "copy-sizes");
    EXPECT_EQ(done.bytes, 4u + 3u + 6u + 7u + 12u);
}

// Opened, then its path (or a folder below it) swapped for a link: the copy
// is of the folder that was opened.
TEST(RealFolderCopy, CopiesTheFolderItOpenedWhateverItsPathLeadsToNow) {
    TempDir dir;
    const fs::path outside = outside_folder(dir.path());
    const fs::path docs = dir / "project/qorva-docs/en";
    write_text_file(docs / "README.md", "home");
    write_text_file(docs / "chapters/1.md", "one");
    write_text_file(docs / "guide/2.md", "two");
    const RealFolder opened = open_docs_folder(docs);
    ASSERT_TRUE(opened);

    fs::rename(docs, dir / "moved-away");
    fs::create_directory_symlink(outside, docs);
    fs::rename(dir / "moved-away/chapters", dir / "chapters-away");
    fs::create_directory_symlink(outside / "chapters", dir / "moved-away/chapters");

    copy_real_folder(opened, dir / "copy");
    EXPECT_EQ(folder_tree(dir / "copy"), (Tree{{"README.md", "home"}, {"guide", "folder"}, {"guide/2.md", "two"}}));
}

TEST(RealFolderCopy, StopsWhenTheFilesHoldMoreThanTheLimit) {
    TempDir dir;
    const fs::path docs = dir / "docs";
    write_text_file(docs / "a.md", std::string(600, 'a'));
    write_text_file(docs / "b/c.md", std::string(400, 'c'));
    const struct {
        std::uint64_t limit;
        bool too_large;
    } cases[] = {{1000, false}, {999, true}, {1, true}, {0, true}};
    for (const auto& c : cases) {
        const fs::path copy = dir / ("copy-" + std::to_string(c.limit));
        const FolderCopy done = copy_real_folder(open_docs_folder(docs), copy, {.max_bytes = c.limit});
        EXPECT_EQ(done.too_large, c.too_large) << c.limit;
        EXPECT_LE(done.bytes, c.limit) << c.limit;
    }
}

// A folder below the docs root and a file in it exchanged with links to the
// other folder, again and again, while the root is copied: no copy holds any
// of the other folder's files, nor a link.
TEST(RealFolderCopy, FoldersAndFilesSwappedWhileItCopiesBringNothingFromOutside) {
    TempDir dir;
    const fs::path outside = outside_folder(dir.path());
    const fs::path docs = dir / "project/docs";
    for (int i = 0; i < 40; ++i) write_text_file(docs / "chapters" / (std::to_string(i) + ".md"), "inside");
    write_text_file(docs / "README.md", "inside");
    fs::create_directory_symlink(outside / "chapters", docs / "chapters-link");
    fs::create_symlink(outside / "secret.md", docs / "README-link.md");
    const RealFolder opened = open_docs_folder(docs);
    ASSERT_TRUE(opened);

    std::atomic<bool> copying{true};
    std::atomic<int> swaps{0};
    std::thread swapper([&] {
        const auto exchange = [&](const char* a, const char* b) {
            if (::renameat2(opened.descriptor(), a, opened.descriptor(), b, RENAME_EXCHANGE) != 0) {
                ADD_FAILURE() << "cannot exchange " << a << ": " << std::strerror(errno);
            }
        };
        while (copying) {
            exchange("chapters", "chapters-link");
            exchange("README.md", "README-link.md");
            ++swaps;
        }
    });
    int leaked = 0;
    int copies = 0;
    for (; copies < 200; ++copies) {
        const fs::path copy = dir / "copy";
        fs::remove_all(copy);
        copy_real_folder(opened, copy);
        if (holds_outside(folder_tree(copy))) ++leaked;
    }
    copying = false;
    swapper.join();
    EXPECT_EQ(leaked, 0) << "of " << copies << " copies, with " << swaps << " swaps";
    EXPECT_GT(swaps, 0);
}

}  // namespace
}  // namespace qorva
