// Many writers replacing one chapter or one draft while readers read it:
// every read must see one whole version, never a mixture or a torn file.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "services/docs_store/chapters.hpp"
#include "services/docs_store/drafts.hpp"
#include "support/test_support.hpp"

namespace qorva::docs_store {
namespace {

using qorva::testing::TempDir;

constexpr int kWriters = 6;
constexpr int kWritesEach = 40;

// A body that is long enough to need several write calls and whose every
// line names its writer, so a mixture shows up.
std::string body_of(int writer) {
    std::string body;
    for (int line = 0; line < 2000; ++line) body += "writer " + std::to_string(writer) + " line " + std::to_string(line) + "\n";
    return body;
}

template <class Write, class Check>
void stress(Write write, Check check) {
    std::atomic<bool> done{false};
    std::atomic<int> reads{0};
    std::vector<std::thread> threads;
    for (int writer = 0; writer < kWriters; ++writer) {
        threads.emplace_back([&, writer] {
            for (int i = 0; i < kWritesEach; ++i) write(writer);
        });
    }
    std::thread reader([&] {
        while (!done) {
            check();
            ++reads;
        }
    });
    for (auto& t : threads) t.join();
    done = true;
    reader.join();
    check();
    EXPECT_GT(reads.load(), 0);
}

TEST(ConcurrentWriters, OneChapterIsAlwaysWhole) {
    TempDir temp;
    const ProjectDocsPaths paths{temp.path(), 1};
    std::vector<std::string> bodies;
    for (int w = 0; w < kWriters; ++w) bodies.push_back(body_of(w));
    stress(
        [&](int writer) {
            ChapterRecord c;
            c.id = 9;
            c.node_id = 9;
            c.updated_at = "writer " + std::to_string(writer);
            c.markdown = bodies[writer];
            write_chapter_file(paths, c);
        },
        [&] {
            const auto c = read_chapter_file(paths, 9);
            if (!c) return;  // not written yet
            ASSERT_TRUE(c->markdown);
            const int writer = c->updated_at.back() - '0';
            ASSERT_EQ(c->updated_at, "writer " + std::to_string(writer));
            EXPECT_EQ(*c->markdown + "\n", bodies[writer]);
        });
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(temp / "chapters"), std::filesystem::directory_iterator()), 1);
}

TEST(ConcurrentWriters, OneDraftIsAlwaysWhole) {
    TempDir temp;
    const auto drafts = drafts_dir(temp.path());
    std::vector<std::string> bodies;
    for (int w = 0; w < kWriters; ++w) bodies.push_back(body_of(w));
    stress(
        [&](int writer) {
            ChapterDraft d;
            d.id = "shared";
            d.product_id = 1;
            d.summary = std::to_string(writer);
            d.markdown = bodies[writer];
            write_draft_file(drafts, d);
        },
        [&] {
            const auto d = load_draft(drafts, 1, "shared");  // throws on a torn file
            if (!d) return;
            EXPECT_EQ(d->markdown, bodies[std::stoi(d->summary)]);
        });
}

}  // namespace
}  // namespace qorva::docs_store
