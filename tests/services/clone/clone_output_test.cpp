// A clone's docs folder moved into the folder the walk opened: whatever the
// path of that folder leads to by the time of the move (a link to another
// folder swapped in), the docs land in the folder that was opened, on one
// file system (a rename) and across two (a copy).
#include <gtest/gtest.h>

#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>

#include "services/clone/output.hpp"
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

// The project's "qorva-docs" is opened, then its path is swapped for a link
// to a folder outside; the staged docs are then moved in as "en".
struct SwappedParent {
    fs::path project;
    fs::path outside;
    fs::path moved_away;
    RealFolder parent;

    explicit SwappedParent(const fs::path& dir)
        : project(dir / "project"), outside(dir / "outside"), moved_away(dir / "project-real-qorva-docs") {
        write_text_file(project / "qorva-docs/zh-CN/README.md", "源");
        write_text_file(outside / "keep.md", "OUTSIDE");
        parent = open_docs_folder(project / "qorva-docs");
        fs::rename(project / "qorva-docs", moved_away);
        fs::create_directory_symlink(outside, project / "qorva-docs");
    }
};

void stage(const fs::path& staged) {
    write_text_file(staged / "README.md", "home");
    write_text_file(staged / "chapters/1.md", "one");
}

const Tree kMoved{{"README.md", "home"}, {"chapters", "folder"}, {"chapters/1.md", "one"}};

TEST(CloneOutput, TheMoveLandsInTheFolderTheWalkOpened) {
    TempDir dir;
    SwappedParent place(dir.path());
    ASSERT_TRUE(place.parent);
    const fs::path staged = dir / "work/staged";
    stage(staged);
    move_directory_into(staged, place.parent, "en");
    EXPECT_EQ(folder_tree(place.moved_away / "en"), kMoved);
    EXPECT_EQ(folder_tree(place.outside), (Tree{{"keep.md", "OUTSIDE"}}));
    EXPECT_FALSE(fs::exists(staged));
}

// Staged on another file system (a tmpfs of a mount namespace of its own,
// in a child process): copied into the opened folder, never by its path.
TEST(CloneOutput, AcrossFileSystemsTheCopyLandsInTheFolderTheWalkOpened) {
    if (::geteuid() != 0) GTEST_SKIP() << "mounting needs root";
    TempDir dir;
    const fs::path work = dir / "work";
    fs::create_directories(work);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (::unshare(CLONE_NEWNS) != 0) ::_exit(10);
        if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) ::_exit(11);
        if (::mount("qorva-test", work.c_str(), "tmpfs", 0, nullptr) != 0) ::_exit(12);
        try {
            SwappedParent place(dir.path());
            stage(work / "staged");
            move_directory_into(work / "staged", place.parent, "en");
            if (folder_tree(place.moved_away / "en") != kMoved) ::_exit(20);
            if (folder_tree(place.outside) != Tree{{"keep.md", "OUTSIDE"}}) ::_exit(21);
            if (fs::exists(work / "staged")) ::_exit(22);
        } catch (...) {
            ::_exit(30);
        }
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) >= 10 && WEXITSTATUS(status) <= 12) GTEST_SKIP() << "cannot mount here: " << WEXITSTATUS(status);
    EXPECT_EQ(WEXITSTATUS(status), 0) << "20: not in the opened folder, 21: outside changed, 22: staged left, 30: threw";
}

}  // namespace
}  // namespace qorva
