// The walk to a docs folder while its place is swapped for a link, and the
// copy of a docs folder held open: its real files and folders and nothing
// else, from the folder that was opened whatever its paths turn into before
// or while it copies, within a byte limit.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sched.h>
#include <stdio.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/error.hpp"
#include "os/mount_table.hpp"
#include "project_folder/folder_lane.hpp"
#include "services/products/folders/folder_devices.hpp"
#include "services/products/folders/real_folders.hpp"
#include "support/linked_folders.hpp"
#include "support/own_mounts.hpp"
#include "support/test_support.hpp"

namespace qorva {
namespace {

namespace fs = std::filesystem;
using qorva::testing::folder_tree;
using qorva::testing::in_own_mount_namespace;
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

// Past the limit nothing more is copied, and what the files hold together
// is still told (for the words of the refusal).
TEST(RealFolderCopy, TellsWhatTheFilesHoldPastTheLimit) {
    TempDir dir;
    const fs::path docs = dir / "docs";
    write_text_file(docs / "a.md", std::string(600, 'a'));
    write_text_file(docs / "b/c.md", std::string(400, 'c'));
    write_text_file(docs / "b/d/e.md", std::string(50, 'e'));
    const FolderCopy done = copy_real_folder(open_docs_folder(docs), dir / "copy", {.max_bytes = 700});
    EXPECT_TRUE(done.too_large);
    EXPECT_EQ(done.bytes_found, 1050u);
    EXPECT_EQ(done.bytes, 600u);
    EXPECT_FALSE(fs::exists(dir / "copy/b/c.md"));
    EXPECT_FALSE(fs::exists(dir / "copy/b/d/e.md"));
}

// A file of several hard links is copied only when every one of its names
// lies in the folder copied: one that is also a name of a file outside (a
// private file linked into the docs folder) is left out, at any depth, and
// so are its other names inside. Without the rule every link is copied.
TEST(RealFolderCopy, AFileLinkedFromOutsideIsLeftOutUnderTheRule) {
    TempDir dir;
    const fs::path docs = dir / "project/qorva-docs/en";
    write_text_file(docs / "README.md", "home");
    write_text_file(docs / "chapters/1.md", "one");
    write_text_file(dir / "private/secret.txt", "secret");
    fs::create_hard_link(dir / "private/secret.txt", docs / "chapters/leak.md");
    fs::create_directories(docs / "deep/er");
    fs::create_hard_link(dir / "private/secret.txt", docs / "deep/er/leak-again.md");
    // Both names inside: a file the docs hold twice is still theirs.
    fs::create_hard_link(docs / "chapters/1.md", docs / "one-again.md");

    const FolderCopy kept = copy_real_folder(open_docs_folder(docs), dir / "ruled", {.only_links_within = true});
    EXPECT_EQ(folder_tree(dir / "ruled"), (Tree{{"README.md", "home"},
                                                {"chapters", "folder"},
                                                {"chapters/1.md", "one"},
                                                {"deep", "folder"},
                                                {"deep/er", "folder"},
                                                {"one-again.md", "one"}}));
    EXPECT_EQ(kept.files, 3u);
    EXPECT_EQ(kept.bytes, 4u + 3u + 3u);
    EXPECT_EQ(kept.left_out_linked, 2u);

    const FolderCopy all = copy_real_folder(open_docs_folder(docs), dir / "unruled");
    EXPECT_EQ(all.files, 5u);
    EXPECT_EQ(all.left_out_linked, 0u);
}

// Folders nested to the depth a copy goes are copied; one more level is
// refused with its own code, never the internal error.
TEST(RealFolderCopy, FoldersNestedTooDeepAreRefusedWithTheirCode) {
    TempDir dir;
    for (const std::size_t levels : {kMostCopyDepth, kMostCopyDepth + 1}) {
        SCOPED_TRACE(levels);
        const fs::path docs = dir / ("docs-" + std::to_string(levels));
        fs::path deepest = docs;
        for (std::size_t i = 0; i < levels; ++i) deepest /= "d";
        write_text_file(deepest / "deep.md", "deep");
        std::string outcome = "copied";
        try {
            copy_real_folder(open_docs_folder(docs), dir / ("copy-" + std::to_string(levels)));
        } catch (const ApiError& error) {
            outcome = std::to_string(error.status()) + " " + error.code();
        }
        EXPECT_EQ(outcome, levels == kMostCopyDepth ? "copied" : "400 docs.folderTooDeep");
    }
}

// A folder bind-mounted inside the docs folder from outside it (of the same
// file system), another file system mounted there, and a file bind-mounted
// over a file of it are all left out: the copy never crosses a mount. Mounting
// needs its own mount namespace, made in a child process.
TEST(RealFolderCopy, AnotherFileSystemMountedInsideIsLeftOut) {
    if (::geteuid() != 0) GTEST_SKIP() << "mounting needs root";
    TempDir dir;
    const fs::path outside = outside_folder(dir.path());
    const fs::path docs = dir / "project/docs";
    write_text_file(docs / "README.md", "home");
    write_text_file(docs / "chapters/1.md", "one");
    write_text_file(docs / "covered.md", "inside");
    fs::create_directories(docs / "mounted");
    fs::create_directories(docs / "chapters/bound");
    const fs::path copy = dir / "copy";
    const int status = in_own_mount_namespace([&] {
        // A tmpfs holds another file system for certain, whatever the disk's.
        if (::mount("qorva-test", (docs / "mounted").c_str(), "tmpfs", 0, nullptr) != 0) return 12;
        {
            std::FILE* file = std::fopen((docs / "mounted/secret.md").c_str(), "w");
            if (file == nullptr) return 13;
            std::fputs("OUTSIDE mounted", file);
            std::fclose(file);
        }
        if (::mount((outside / "secret.md").c_str(), (docs / "covered.md").c_str(), nullptr, MS_BIND, nullptr) != 0 ||
            ::mount(outside.c_str(), (docs / "chapters/bound").c_str(), nullptr, MS_BIND, nullptr) != 0) {
            return 14;
        }
        try {
            copy_real_folder(open_docs_folder(docs), copy);
        } catch (...) {
            return 15;
        }
        return 0;
    });
    if (status >= 10 && status <= 12) GTEST_SKIP() << "cannot mount here: " << status;
    ASSERT_EQ(status, 0);
    EXPECT_EQ(folder_tree(copy), (Tree{{"README.md", "home"}, {"chapters", "folder"}, {"chapters/1.md", "one"}}));
}

// A file exchanged with a FIFO again and again while the folder is copied:
// the FIFO found in the file's place between the look and the open is
// never waited on (no writer ever comes) nor copied as a file.
TEST(RealFolderCopy, AFifoSwappedInBetweenTheLookAndTheOpenIsNeitherWaitedOnNorCopied) {
    TempDir dir;
    const fs::path docs = dir / "project/docs";
    for (int i = 0; i < 20; ++i) write_text_file(docs / "chapters" / (std::to_string(i) + ".md"), "inside");
    write_text_file(docs / "README.md", "home");
    ASSERT_EQ(::mkfifo((docs / "pipe").c_str(), 0644), 0);
    const RealFolder opened = open_docs_folder(docs);
    ASSERT_TRUE(opened);

    std::atomic<bool> copying{true};
    std::atomic<int> swaps{0};
    std::thread swapper([&] {
        while (copying) {
            if (::renameat2(opened.descriptor(), "README.md", opened.descriptor(), "pipe", RENAME_EXCHANGE) != 0) {
                ADD_FAILURE() << "cannot exchange: " << std::strerror(errno);
                return;
            }
            ++swaps;
        }
    });
    // A copy that waits on the FIFO is let go by a writer at the end, so
    // the test ends either way.
    auto copies = std::async(std::launch::async, [&] {
        int wrong = 0;
        for (int n = 0; n < 300; ++n) {
            const fs::path copy = dir / "copy";
            fs::remove_all(copy);
            copy_real_folder(opened, copy);
            for (const auto& [name, content] : folder_tree(copy)) {
                if (content != "home" && content != "inside" && content != "folder") ++wrong;
            }
        }
        return wrong;
    });
    const bool finished = copies.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
    copying = false;
    swapper.join();
    while (copies.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready) {
        for (const char* name : {"README.md", "pipe"}) {
            const int writer = ::openat(opened.descriptor(), name, O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            if (writer >= 0) ::close(writer);
        }
    }
    EXPECT_TRUE(finished) << "a copy waited on the FIFO";
    EXPECT_EQ(copies.get(), 0) << "a FIFO was copied as a file";
    EXPECT_GT(swaps.load(), 0);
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

// Work on a folder whose calls do not return until the test lets them.
struct HungFolder {
    std::mutex mutex;
    std::condition_variable changed;
    bool answering = false;
    int inside = 0;

    // Waits for the folder to answer again.
    void hang() {
        std::unique_lock lock(mutex);
        ++inside;
        changed.notify_all();
        changed.wait(lock, [&] { return answering; });
        --inside;
        changed.notify_all();
    }
    int inside_now() {
        std::lock_guard lock(mutex);
        return inside;
    }
    void wait_inside(int count) {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return inside == count; });
    }
    // Whether `count` calls are inside within `limit`. A call given up by
    // its waiter may be on its way in still: on a loaded machine its
    // thread can start after the waiter's limit has run out.
    bool inside_within(int count, std::chrono::milliseconds limit) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, limit, [&] { return inside == count; });
    }
    // Lets every call inside return and waits for them to; later calls hang.
    void answer_and_drain() {
        {
            std::lock_guard lock(mutex);
            answering = true;
        }
        changed.notify_all();
        wait_inside(0);
        std::lock_guard lock(mutex);
        answering = false;
    }
    // The same, waiting at most `limit`; false when a call is still inside
    // then (the folder is left answering, so it may still come out).
    bool answer_and_drain_for(std::chrono::milliseconds limit) {
        std::unique_lock lock(mutex);
        answering = true;
        changed.notify_all();
        if (!changed.wait_for(lock, limit, [&] { return inside == 0; })) return false;
        answering = false;
        return true;
    }
};

// What `call` answers, or words saying it did not return within `limit`.
// The call runs on a thread of its own, which owns what it was handed: a
// call that never returns fails the test by this bound, and the thread
// left behind touches nothing the test has freed.
std::string answer_within(std::function<std::string()> call, std::chrono::milliseconds limit, const std::string& what) {
    auto answered = std::make_shared<std::promise<std::string>>();
    auto answer = answered->get_future();
    std::thread([answered, call = std::move(call)] { answered->set_value(call()); }).detach();
    if (answer.wait_for(limit) != std::future_status::ready) {
        return what + " did not return within " + std::to_string(limit.count()) + " ms";
    }
    return answer.get();
}

// Work on a folder whose calls stop returning, in the lane of its file
// system: the waiter gives it up once the folder has been quiet too long or
// its stop is asked, and fails "docs.folderNotAnswering"; once every thread
// of the lane waits on work given up, the next waiter fails at once. The
// lane takes work again when its threads come back.
TEST(FolderLane, AFolderThatStopsAnsweringIsGivenUpAndHoldsAtMostItsLane) {
    TempDir dir;
    write_text_file(dir / "docs/README.md", "home");
    const RealFolder folder = open_docs_folder(dir / "docs");
    ASSERT_TRUE(folder);

    HungFolder hung;
    const auto hung_work = [&](const std::shared_ptr<FolderWatch>&) { hung.hang(); };
    const auto outcome = [&](const FolderWait& wait, std::function<void(const std::shared_ptr<FolderWatch>&)> work) {
        try {
            run_in_folder_lane(folder, wait, std::move(work));
            return std::string("done");
        } catch (const ApiError& error) {
            if (error.status() == 504) {
                EXPECT_EQ(error.retry_after(), std::optional<std::uint32_t>(5));
            }
            return std::to_string(error.status()) + " " + error.code();
        }
    };
    using namespace std::chrono_literals;
    const FolderWait quiet{.quiet_limit = 300ms, .stopped = {}};
    std::atomic<bool> stop{false};
    const FolderWait stoppable{.quiet_limit = 60s, .stopped = [&] { return stop.load(); }};

    std::thread stopper([&] {
        hung.wait_inside(1);
        stop = true;
    });
    auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(outcome(stoppable, hung_work), "504 docs.folderNotAnswering");
    stopper.join();
    EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
    started = std::chrono::steady_clock::now();
    EXPECT_EQ(outcome(quiet, hung_work), "504 docs.folderNotAnswering");
    EXPECT_GE(std::chrono::steady_clock::now() - started, 300ms);
    EXPECT_TRUE(hung.inside_within(2, 20s)) << hung.inside_now();
    // Both threads of the lane wait on the folder: no third goes in, and
    // the waiter is told at once.
    started = std::chrono::steady_clock::now();
    EXPECT_EQ(outcome(stoppable, hung_work), "504 docs.folderNotAnswering");
    // "At once": far short of the 60 s it would wait in the lane, and
    // roomy enough for a loaded machine.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
    EXPECT_TRUE(hung.inside_within(2, 20s)) << hung.inside_now();
    hung.answer_and_drain();
    // Work that keeps answering is waited for however long it takes, and
    // what it throws reaches the waiter.
    int answers = 0;
    EXPECT_TRUE(qorva::testing::wait_until([&] {
        return outcome(quiet, [&](const std::shared_ptr<FolderWatch>& watch) {
                   for (int i = 0; i < 10; ++i) {
                       std::this_thread::sleep_for(100ms);
                       watch->answered();
                       ++answers;
                   }
               }) == "done";
    }));
    EXPECT_EQ(answers % 10, 0);
    // A waiter behind two such pieces of work waits for a thread however
    // long they answer, past its own quiet limit, and then runs.
    std::atomic<int> working{0};
    const auto answering_work = [&working](const std::shared_ptr<FolderWatch>& watch) {
        ++working;
        for (int i = 0; i < 8; ++i) {
            std::this_thread::sleep_for(100ms);
            watch->answered();
        }
    };
    std::vector<std::future<std::string>> busy;
    for (int i = 0; i < 2; ++i) {
        busy.push_back(std::async(std::launch::async, [&] { return outcome(quiet, answering_work); }));
    }
    // Both hold the lane's threads before the waiter comes.
    ASSERT_TRUE(qorva::testing::wait_until([&] { return working.load() == 2; }, 20s))
        << "the two pieces of work did not start within 20 s";
    EXPECT_EQ(outcome(quiet, [](const std::shared_ptr<FolderWatch>&) {}), "done");
    for (auto& one : busy) EXPECT_EQ(one.get(), "done");
    EXPECT_EQ(outcome(quiet, [](const std::shared_ptr<FolderWatch>&) { throw bad_request("docs.folderTooDeep"); }),
              "400 docs.folderTooDeep");
}

// A share read both by requests and by an export's copy costs one lane:
// the threads left inside reads given up count against the copies, and the
// copies given up against the reads, so a file system that stops answering
// holds at most the larger of the two bounds, whoever reached it.
// The project folder of a path into a docs tree: the way to it is followed,
// everything below it is walked with no link followed. A folder the docs
// tree holds (its chapters, assets, history) is never taken for the way, so
// a docs root swapped for a link is never followed to reach one of them.
TEST(RealFolderWalk, TheProjectFolderOfAPathIntoADocsTreeLiesAboveItsRoot) {
    const struct {
        const char* path;
        const char* project;
    } cases[] = {
        {"/p/docs", "/p"},
        {"/p/docs/", "/p"},
        {"/p/docs/chapters", "/p"},
        {"/p/docs/chapters/12.assets", "/p"},
        {"/p/docs/assets", "/p"},
        {"/p/docs/.cache/history", "/p"},
        {"/p/docs/.cache/history/versions/3", "/p"},
        {"/p/qorva-docs/en/chapters", "/p"},
        {"/p/manual", "/p"},
        {"/p/manual/history", "/p/manual"},
        {"/p/docs/versions/3", "/p/docs"},
    };
    for (const auto& c : cases) EXPECT_EQ(docs_project_folder(c.path), fs::path(c.project)) << c.path;
}

TEST(FolderLane, RequestReadsAndExportCopiesOfOneFileSystemShareItsLane) {
    using namespace std::chrono_literals;
    // Every call below answers within its own limit (at most 300 ms of
    // quiet); this bound only ends the test, with words, when one never does.
    constexpr auto kBound = 20000ms;
    // Held by the calls' threads too, which may outlive a failed test.
    struct Shared {
        TempDir dir;
        RealFolder folder;
        HungFolder hung;
    };
    auto shared = std::make_shared<Shared>();
    write_text_file(shared->dir / "docs/README.md", "home");
    shared->folder = open_docs_folder(shared->dir / "docs");
    ASSERT_TRUE(shared->folder);
    ASSERT_EQ(folder_lane_key(shared->folder.descriptor()), folder_lane_key(shared->dir.path()));

    const auto code_of = [](const std::function<void()>& call) {
        try {
            call();
            return std::string("done");
        } catch (const ApiError& error) {
            return std::to_string(error.status()) + " " + error.code();
        }
    };
    const auto read = [&] {
        return answer_within(
            [shared, code_of] {
                return code_of([&] { read_in_folder_lane(shared->dir.path(), [&] { shared->hung.hang(); }, 200ms); });
            },
            kBound, "a read of the hung folder");
    };
    const auto copy = [&] {
        return answer_within(
            [shared, code_of] {
                return code_of([&] {
                    run_in_folder_lane(shared->folder, FolderWait{.quiet_limit = 300ms, .stopped = {}},
                                       [&](const std::shared_ptr<FolderWatch>&) { shared->hung.hang(); });
                });
            },
            kBound, "a copy of the hung folder");
    };
    // The calls come out of the folder, and then their threads are given
    // back to the lane: a call that comes before that finds the lane full.
    const auto drain = [&] {
        return shared->hung.answer_and_drain_for(kBound) && folder_lane_work_ended(kBound);
    };

    // Two reads left inside the folder: a copy finds the lane as full as
    // its bound and given up, and is told at once without a third thread.
    EXPECT_EQ(read(), "504 project.folderNotAnswering");
    EXPECT_EQ(read(), "504 project.folderNotAnswering");
    auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(copy(), "504 docs.folderNotAnswering");
    EXPECT_LT(std::chrono::steady_clock::now() - started, kBound / 4);
    EXPECT_TRUE(shared->hung.inside_within(2, kBound)) << shared->hung.inside_now();
    ASSERT_TRUE(drain()) << "a call inside the folder never came out once it answered";

    // Two copies left inside it: the reads have two threads more, not four.
    EXPECT_EQ(copy(), "504 docs.folderNotAnswering");
    EXPECT_EQ(copy(), "504 docs.folderNotAnswering");
    EXPECT_EQ(read(), "504 project.folderNotAnswering");
    EXPECT_EQ(read(), "504 project.folderNotAnswering");
    EXPECT_TRUE(shared->hung.inside_within(4, kBound)) << shared->hung.inside_now();
    // A fifth read waits for a thread within its limit, and adds none.
    EXPECT_EQ(read(), "504 project.folderNotAnswering");
    EXPECT_EQ(shared->hung.inside_now(), 4);
    ASSERT_TRUE(drain()) << "a call inside the folder never came out once it answered";

    // Once it answers again, both go on.
    EXPECT_EQ(answer_within([shared, code_of] { return code_of([&] { read_in_folder_lane(shared->dir.path(), [] {}); }); },
                            kBound, "a read of the folder answering again"),
              "done");
    EXPECT_EQ(answer_within(
                  [shared, code_of] {
                      return code_of([&] {
                          run_in_folder_lane(shared->folder, FolderWait{}, [](const std::shared_ptr<FolderWatch>&) {});
                      });
                  },
                  kBound, "a copy of the folder answering again"),
              "done");
}

// The lane of a folder is the same whether a request names its path or a
// worker holds it open, and the same as the one its routes wait in; a bind
// mount of a file system is in that file system's lane (it hangs with it),
// another file system in its own. Each look is made in a mount namespace
// of the test's own, whose table no other program's mounts change between
// the looks.
TEST(FolderLane, APathAndTheFolderItOpensAreInOneLaneAndBindMountsInTheirFileSystems) {
    TempDir dir;
    fs::create_directories(dir / "here");
    const std::vector<fs::path> paths = {fs::path("/"), fs::path("/proc"), fs::path("/dev"), dir / "here"};
    const int looked = in_own_mount_namespace([&] {
        const FolderDevices devices;
        int code = 30;
        for (const auto& path : paths) {
            const int fd = ::open(path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
            if (fd < 0) return 20;
            const auto by_descriptor = folder_lane_key(fd);
            ::close(fd);
            if (by_descriptor != folder_lane_key(path)) return code;
            if (std::optional<std::string>(by_descriptor) != devices.lane_of_path(path)) return code + 10;
            ++code;
        }
        if (folder_lane_key("/proc") == folder_lane_key(dir / "here")) return 50;
        return 0;
    });
    if (looked == 10 || looked == 11) GTEST_SKIP() << "no mount namespace of its own here: " << looked;
    EXPECT_EQ(looked, 0) << "20: not opened, 3n: path n's descriptor and path, 4n: path n's route lane, "
                            "50: /proc in a local folder's lane (paths: /, /proc, /dev, a local folder)";

    if (::geteuid() != 0) GTEST_SKIP() << "mounting needs root";
    fs::create_directories(dir / "share");
    fs::create_directories(dir / "bound");
    fs::create_directories(dir / "local");
    const int status = in_own_mount_namespace([&] {
        if (::mount("qorva-test", (dir / "share").c_str(), "tmpfs", 0, nullptr) != 0) return 12;
        if (::mount((dir / "share").c_str(), (dir / "bound").c_str(), nullptr, MS_BIND, nullptr) != 0) return 12;
        const auto share = folder_lane_key(dir / "share");
        const int fd = ::open((dir / "bound").c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0) return 20;
        const auto bound_open = folder_lane_key(fd);
        if (folder_lane_key(dir / "bound") != share) return 21;
        if (bound_open != share) return 22;
        if (folder_lane_key(dir / "local") == share) return 23;
        return 0;
    });
    if (status >= 10 && status <= 12) GTEST_SKIP() << "cannot mount here: " << status;
    EXPECT_EQ(status, 0) << "20: not opened, 21: the bind mount's path, 22: its open folder, 23: a local folder";
}

}  // namespace
}  // namespace qorva
