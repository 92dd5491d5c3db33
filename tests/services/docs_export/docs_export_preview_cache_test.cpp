// What the preview keeps between requests, against what changes beneath
// it: a product's docs root moved, a file rewritten (in place, through a
// rename, with its file times left as they were), a link swapped in for a
// file that was answered before. Each answer is checked both ways: made at once (on
// the I/O thread) and by a worker.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <optional>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <thread>

#include "core/open_file.hpp"
#include "services/docs_export/preview.hpp"
#include "services/products/product_test_support.hpp"
#include "support/product_rows.hpp"
#include "support/slow_folder.hpp"
#include "support/test_support.hpp"

namespace qorva::docs_export {
namespace {

namespace fs = std::filesystem;
using qorva::testing::execute_sql;
using qorva::testing::write_text_file;

class PreviewCachesTest : public ::testing::Test {
protected:
    void SetUp() override {
        state_ = qorva::testing::test_app_state(dir_);
        write_text_file(dir_ / "a/shot.png", "first picture");
        write_text_file(dir_ / "a/guide.md", "# One\n\n![a](img/a.png)\n");
        write_text_file(dir_ / "b/shot.png", "second picture");
        write_text_file(dir_ / "secret.png", "outside the docs root");
        write_text_file(dir_ / "secret.md", "# outside the docs root");
        db::ProductRow row;
        row.name = row.title = "Acme";
        row.document_language = "en";
        row.project_type = "web";
        row.docs_path = (dir_ / "a").string();
        row.created_at = row.updated_at = "2026-01-01T00:00:00.000Z";
        product_ = qorva::testing::insert_product_row(*state_.db, row);
    }

    PreviewAnswer served(const std::string& path) { return serve_docs_preview(state_, caches_, product_, path, {}); }
    std::optional<PreviewAnswer> at_once(const std::string& path) {
        return serve_docs_preview_at_once(state_, caches_, product_, path, {});
    }
    static std::string bytes_of(const PreviewAnswer& answer) {
        if (answer.text) return *answer.text;
        return answer.file ? answer.file->read_all().value_or("unreadable") : answer.body;
    }
    // The worker's answer, and the same at once (the product and its root
    // are known by then).
    std::string both(const std::string& path) {
        const auto made = served(path);
        const auto quick = at_once(path);
        EXPECT_TRUE(quick.has_value()) << path;
        if (quick) {
            EXPECT_EQ(quick->status, made.status) << path;
            EXPECT_EQ(bytes_of(*quick), bytes_of(made)) << path;
        }
        return made.status == 200 ? bytes_of(made) : std::to_string(made.status) + " " + made.body;
    }

    qorva::testing::TempDir dir_;
    AppState state_;
    PreviewCaches caches_;
    std::int64_t product_ = 0;
};

TEST_F(PreviewCachesTest, AProductsNewDocsRootIsServedAtOnce) {
    EXPECT_FALSE(at_once("shot.png").has_value()) << "the product is not known yet";
    EXPECT_EQ(both("shot.png"), "first picture");
    EXPECT_FALSE(at_once("").has_value()) << "the index is made by a worker";

    execute_sql(state_, "UPDATE project SET docs_path = ? WHERE id = ?", {(dir_ / "b").string(), product_});
    EXPECT_FALSE(at_once("shot.png").has_value()) << "the product row is read again first";
    EXPECT_EQ(both("shot.png"), "second picture");

    execute_sql(state_, "UPDATE project SET deleted = 1 WHERE id = ?", {product_});
    EXPECT_FALSE(at_once("shot.png").has_value());
    EXPECT_EQ(served("shot.png").body, "Project not found");
}

// A root is found again however its path comes to name another folder:
// renamed away and created anew. One whose path is (or becomes) a link is
// another folder's and is not served at all, neither at once nor by a
// worker.
TEST_F(PreviewCachesTest, ARootPathThatNamesAnotherFolderIsServedFromItAtOnce) {
    struct Case {
        const char* name;
        bool through_link;  // the product's docs path is a link to "a"
        void (*change)(const fs::path& dir, const fs::path& root);
        const char* after;  // nothing: not served
    };
    const Case cases[] = {
        {"created anew", false,
         [](const fs::path& dir, const fs::path& root) {
             fs::rename(root, dir / "old");
             write_text_file(root / "shot.png", "a new picture");
         },
         "a new picture"},
        {"made a link", false,
         [](const fs::path& dir, const fs::path& root) {
             fs::rename(root, dir / "old");
             fs::create_directory_symlink(dir / "b", root);
         },
         nullptr},
        {"its link pointed elsewhere", true,
         [](const fs::path& dir, const fs::path& root) {
             fs::remove(root);
             fs::create_directory_symlink(dir / "b", root);
         },
         nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        qorva::testing::TempDir dir;
        write_text_file(dir.path() / "a/shot.png", "first picture");
        write_text_file(dir.path() / "b/shot.png", "second picture");
        const fs::path root = c.through_link ? dir.path() / "link" : dir.path() / "a";
        if (c.through_link) fs::create_directory_symlink(dir.path() / "a", root);
        execute_sql(state_, "UPDATE project SET docs_path = ? WHERE id = ?", {root.string(), product_});
        PreviewCaches caches;
        for (int round = 0; round < 2; ++round) {
            const auto made = serve_docs_preview(state_, caches, product_, "shot.png", {});
            EXPECT_EQ(made.status, c.through_link ? 404 : 200);
            if (!c.through_link) {
                EXPECT_EQ(bytes_of(made), "first picture");
            }
        }
        c.change(dir.path(), root);
        const auto quick = serve_docs_preview_at_once(state_, caches, product_, "shot.png", {});
        const auto made = serve_docs_preview(state_, caches, product_, "shot.png", {});
        if (c.after) {
            ASSERT_TRUE(quick.has_value());
            EXPECT_EQ(bytes_of(*quick), c.after);
            EXPECT_EQ(bytes_of(made), c.after);
        } else {
            EXPECT_FALSE(quick.has_value());
            EXPECT_EQ(made.status, 404);
            EXPECT_EQ(made.body, "Asset not found");
        }
    }
}

// A chapter out of the page cache is read by a worker, never at once: on an
// I/O thread a read from the disk would stall every connection it serves.
// Back in memory, it is answered at once again.
TEST_F(PreviewCachesTest, AChapterOutOfThePageCacheIsLeftToAWorker) {
    const std::string chapter = "# Cold\n\n![a](img/a.png)\n" + std::string(100 * 1024, 'x') + "\n";
    write_text_file(dir_ / "a/cold.md", chapter);
    ASSERT_EQ(served("cold.md").status, 200);
    // A read that may not wait still starts the kernel's read-ahead, and
    // when the disk answers before the read looks again (a loaded machine
    // may stop the thread just there) the pages are in memory by then: a
    // fair answer at once, without a wait. A read that waits for the disk
    // answers at once every time; the one that may not, almost never.
    constexpr int kTries = 5;
    int answered_at_once = 0;
    for (int tries = 0; tries < kTries; ++tries) {
        if (!qorva::testing::written_out_of_memory(dir_ / "a/cold.md", chapter)) {
            GTEST_SKIP() << "this filesystem keeps its files in memory";
        }
        if (!at_once("cold.md").has_value()) break;
        ++answered_at_once;
    }
    EXPECT_LT(answered_at_once, kTries) << "read at once from the disk every time";
    const auto made = served("cold.md");
    ASSERT_EQ(made.status, 200);
    EXPECT_NE(bytes_of(made).find("/preview/" + std::to_string(product_) + "/img/a.png"), std::string::npos);
    const auto quick = at_once("cold.md");
    ASSERT_TRUE(quick.has_value());
    EXPECT_EQ(bytes_of(*quick), bytes_of(made));
}

TEST_F(PreviewCachesTest, AChangedFileIsServedWithItsNewBytes) {
    const std::string link = "http://127.0.0.1:9001/preview/" + std::to_string(product_) + "/img/a.png";
    const auto guide = dir_ / "a/guide.md";
    EXPECT_EQ(both("guide.md"), "# One\n\n![a](" + link + ")\n");
    // The same size at once, as fast as the file clock ticks: the bytes are compared.
    write_text_file(guide, "# Two\n\n![a](img/a.png)\n");
    EXPECT_EQ(both("guide.md"), "# Two\n\n![a](" + link + ")\n");
    write_text_file(dir_ / "a/guide.md.new", "# Three\n\n![b](img/b.png)\n");
    fs::rename(dir_ / "a/guide.md.new", guide);
    EXPECT_NE(both("guide.md").find("# Three"), std::string::npos);
    write_text_file(guide, "# Four!\n\n![b](img/b.png)\n");
    EXPECT_NE(both("guide.md").find("# Four!"), std::string::npos);
}

// When a stamp vouches for the bytes, on a filesystem whose file times the
// test sets: a rewrite that leaves the stamp as it was (as two writes within
// one tick of a coarse file clock do) is seen while the stamp is younger
// than the settling time, and a stamp older than that is trusted without
// reading the file again.
TEST_F(PreviewCachesTest, OnlyASettledStampVouchesForTheBytes) {
    fs::create_directories(dir_ / "slow");
    qorva::testing::SlowFolder folder(dir_ / "slow");
    if (!folder.available()) GTEST_SKIP() << "no FUSE here: " << folder.why();
    execute_sql(state_, "UPDATE project SET docs_path = ? WHERE id = ?", {(dir_ / "slow/docs").string(), product_});
    struct Case {
        const char* name;
        std::chrono::milliseconds age;  // of the file times, when written
        const char* first;
        const char* then;  // the same size, with the same times
        const char* answered;
    };
    const Case cases[] = {
        {"written just now", std::chrono::milliseconds(0), "# One!", "# Two!", "# Two!"},
        {"written a second ago", std::chrono::milliseconds(1000), "# Tri!", "# Fou!", "# Fou!"},
        {"left alone a minute", std::chrono::milliseconds(60'000), "# Fiv!", "# Six!", "# Fiv!"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        folder.set_times(std::chrono::system_clock::now() - c.age);
        folder.write("docs/guide.md", c.first);
        EXPECT_EQ(bytes_of(served("guide.md")), c.first);
        folder.write("docs/guide.md", c.then);
        EXPECT_EQ(bytes_of(served("guide.md")), c.answered);
    }
}

// One thread that stays, as an I/O thread does, running what it is handed.
class StayingThread {
public:
    StayingThread() : thread_([this] { loop(); }) {}
    ~StayingThread() {
        post({});
        thread_.join();
    }
    template <class Work>
    auto run(Work work) -> decltype(work()) {
        std::packaged_task<decltype(work())()> task(std::move(work));
        auto result = task.get_future();
        post([&task] { task(); });
        return result.get();
    }

private:
    void post(std::function<void()> work) {
        std::lock_guard lock(mutex_);
        queue_.push_back(std::move(work));
        ready_.notify_one();
    }
    void loop() {
        for (;;) {
            std::function<void()> work;
            {
                std::unique_lock lock(mutex_);
                ready_.wait(lock, [&] { return !queue_.empty(); });
                work = std::move(queue_.front());
                queue_.pop_front();
            }
            if (!work) return;
            work();
        }
    }
    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<std::function<void()>> queue_;
    std::thread thread_;
};

// A thread that answers at once keeps copies of its own of the product, the
// root and the text it served last: each change made while a worker (here,
// the test's thread) answers in between is served by that thread at once,
// as by a thread that keeps nothing.
TEST_F(PreviewCachesTest, WhatAThreadKeptForItselfFollowsChangesMadeOnOthers) {
    const std::string link = "http://127.0.0.1:9001/preview/" + std::to_string(product_) + "/img/a.png";
    StayingThread io;
    const auto quick = [&](const std::string& path) {
        return io.run([&] {
            const auto answer = at_once(path);
            return answer ? (answer->status == 200 ? bytes_of(*answer) : std::to_string(answer->status)) : "later";
        });
    };
    EXPECT_EQ(bytes_of(served("guide.md")), "# One\n\n![a](" + link + ")\n");
    EXPECT_EQ(quick("guide.md"), "# One\n\n![a](" + link + ")\n");
    EXPECT_EQ(quick("shot.png"), "first picture");

    write_text_file(dir_ / "a/guide.md", "# Changed, and longer\n");
    EXPECT_EQ(bytes_of(served("guide.md")), "# Changed, and longer\n");
    EXPECT_EQ(quick("guide.md"), "# Changed, and longer\n") << "the text";

    fs::rename(dir_ / "a", dir_ / "old");
    write_text_file(dir_ / "a/shot.png", "a new picture");
    EXPECT_EQ(bytes_of(served("shot.png")), "a new picture");
    EXPECT_EQ(quick("shot.png"), "a new picture") << "the root";

    execute_sql(state_, "UPDATE project SET docs_path = ? WHERE id = ?", {(dir_ / "b").string(), product_});
    EXPECT_EQ(quick("shot.png"), "later") << "the product row is read again first";
    EXPECT_EQ(bytes_of(served("shot.png")), "second picture");
    EXPECT_EQ(quick("shot.png"), "second picture") << "the product";

    PreviewCaches others;
    EXPECT_EQ(io.run([&] { return serve_docs_preview_at_once(state_, others, product_, "shot.png", {}).has_value(); }),
              false)
        << "another set of caches knows nothing yet";
}

// A thread keeps a copy of a settled text of its own: it is handed that
// copy only for the stamp the copy was made from, and a text another thread
// stored since for the file as it is now is the one it gets then.
TEST_F(PreviewCachesTest, AThreadsCopyOfATextIsHandedOnlyForItsStamp) {
    PreviewTexts texts;
    const auto text = [](std::uint64_t size, std::string words) {
        auto made = std::make_shared<PreviewText>();
        made->stamp.size = size;
        made->settled = true;
        made->source = made->text = std::move(words);
        return made;
    };
    const auto first = text(1, "first");
    const auto second = text(2, "second");
    texts.store("key", first);
    StayingThread io;
    const auto found_there = [&](const std::shared_ptr<PreviewText>& as_of) {
        return io.run([&] {
            const auto found = texts.find_current("key", as_of->stamp);
            return found ? found->text : "none";
        });
    };
    EXPECT_EQ(found_there(first), "first");
    EXPECT_EQ(found_there(first), "first");
    texts.store("key", second);
    EXPECT_EQ(found_there(second), "second");
    EXPECT_EQ(io.run([&] { return texts.find_current("other", first->stamp) == nullptr; }), true);
    PreviewTexts others;
    EXPECT_EQ(io.run([&] { return others.find_current("key", second->stamp) == nullptr; }), true)
        << "another set's copy";
}

// The root a thread was handed is handed again only while no root has
// been kept since: a root resolved anew on another thread is the one it
// gets next.
TEST_F(PreviewCachesTest, AThreadIsHandedTheRootKeptLast) {
    StayingThread io;
    const fs::path root = dir_ / "a";
    const auto inode_known_there = [&] {
        return io.run([&] {
            const auto known = caches_.roots.known(root);
            return known ? known->inode : 0;
        });
    };
    const auto first = caches_.roots.root(root);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(inode_known_there(), first->inode);
    EXPECT_EQ(inode_known_there(), first->inode);
    fs::rename(root, dir_ / "old");
    fs::create_directories(root);
    const auto second = caches_.roots.root(root);
    ASSERT_NE(second, nullptr);
    ASSERT_NE(second->inode, first->inode);
    EXPECT_EQ(inode_known_there(), second->inode);
}

TEST_F(PreviewCachesTest, ALinkSwappedInAfterAnAnswerIsStillRefused) {
    EXPECT_EQ(both("shot.png"), "first picture");
    EXPECT_NE(both("guide.md").find("# One"), std::string::npos);
    struct Case {
        const char* path;
        fs::path outside;
        std::string refusal;
    };
    const Case cases[] = {
        {"shot.png", dir_ / "secret.png", "Asset not found"},
        {"guide.md", dir_ / "secret.md", "Markdown not found"},
    };
    for (const auto& c : cases) {
        fs::remove(dir_ / "a" / c.path);
        fs::create_symlink(c.outside, dir_ / "a" / c.path);
        const auto made = served(c.path);
        EXPECT_EQ(made.status, 404) << c.path;
        EXPECT_EQ(made.body, c.refusal) << c.path;
        EXPECT_EQ(made.file, nullptr) << c.path;
        // At once it is refused the same, or left to a worker.
        if (const auto quick = at_once(c.path)) {
            EXPECT_EQ(quick->status, 404) << c.path;
            EXPECT_EQ(quick->body, c.refusal) << c.path;
        }
    }
}

}  // namespace
}  // namespace qorva::docs_export
