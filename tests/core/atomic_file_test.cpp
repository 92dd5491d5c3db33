#include "core/atomic_file.hpp"

#include <array>
#include <cctype>
#include <optional>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "support/test_support.hpp"

namespace qorva {
namespace {

TEST(WriteFileAtomic, CreatesParentsAndReplacesContent) {
    testing::TempDir dir;
    const auto target = dir / "a/b/file.txt";
    write_file_atomic(target, "first");
    EXPECT_EQ(read_file_bytes(target), "first");
    write_file_atomic(target, std::string("second\0bytes", 12));
    EXPECT_EQ(read_file_bytes(target), std::string("second\0bytes", 12));
    // No temporary siblings are left behind.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(target.parent_path()), {}), 1);
}

TEST(WriteFileAtomic, ConcurrentWritersNeverTearTheFile) {
    testing::TempDir dir;
    const auto target = dir / "shared.txt";
    std::vector<std::thread> writers;
    for (int w = 0; w < 8; ++w) {
        writers.emplace_back([&, w] {
            const std::string content(4096, static_cast<char>('a' + w));
            for (int i = 0; i < 50; ++i) write_file_atomic(target, content);
        });
    }
    std::atomic<bool> torn{false};
    std::thread reader([&] {
        for (int i = 0; i < 400; ++i) {
            std::string content;
            try {
                content = read_file_bytes(target);
            } catch (const std::filesystem::filesystem_error&) {
                continue;  // not written yet
            }
            if (content.size() != 4096 || content.find_first_not_of(content[0]) != std::string::npos) torn = true;
        }
    });
    for (auto& t : writers) t.join();
    reader.join();
    EXPECT_FALSE(torn.load());
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
}

TEST(WriteFileAtomic, FailureLeavesTargetAndNoTemporary) {
    testing::TempDir dir;
    const auto target = dir / "kept.txt";
    write_file_atomic(target, "old");
    std::filesystem::create_directory(dir / "blocker");
    // Renaming a file over a folder fails; the temporary must be cleaned up.
    EXPECT_THROW(write_file_atomic(dir / "blocker", "new"), std::filesystem::filesystem_error);
    EXPECT_EQ(read_file_bytes(target), "old");
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 2);
}

// The writer's temporary siblings are told by their mark, and nothing else
// is: a writer's file of the same shape ("minutes.tmp.2024.12"), one an older
// build left unmarked, a mark moved to another name or made with another
// key all read as files of their own.
TEST(WriteFileAtomic, TemporariesAreToldByTheirMarkAndNothingElse) {
    const std::array<std::uint8_t, 32> key{1, 2, 3};
    const std::array<std::uint8_t, 32> other_key{9, 8, 7};
    set_atomic_write_mark_key(key);
    const auto marked = atomic_write_temporary_name("3.md", 4012, 0);
    const auto mark = marked.substr(marked.rfind('.') + 1);
    std::string upper_mark = marked.substr(0, marked.rfind('.') + 1);
    for (const char c : mark) upper_mark += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    set_atomic_write_mark_key(other_key);
    const auto other_keys = atomic_write_temporary_name("3.md", 4012, 0);
    set_atomic_write_mark_key(key);

    const struct {
        std::string name;
        std::optional<long> process;
    } cases[] = {
        {marked, 4012},
        {atomic_write_temporary_name("README.md", 1, 22), 1},
        {atomic_write_temporary_name("", 1, 2), 1},
        {atomic_write_temporary_name("minutes.tmp.2024.12", 7, 3), 7},
        // The shape without the mark: a writer's own, or an older build's.
        {"3.md.tmp.4012.0", std::nullopt},
        {"minutes.tmp.2024.12", std::nullopt},
        {"backup.tmp.1999.3", std::nullopt},
        {"3.md.tmp.4012.0.", std::nullopt},
        {"3.md.tmp.4012.0.0123456789abcdef", std::nullopt},
        // A mark of another name, of another count, of another key, or changed.
        {"4.md.tmp.4012.0." + mark, std::nullopt},
        {"3.md.tmp.4012.1." + mark, std::nullopt},
        {"3.md.tmp.4013.0." + mark, std::nullopt},
        {other_keys, std::nullopt},
        {upper_mark, std::nullopt},
        {marked.substr(0, marked.size() - 1) + (marked.back() == '0' ? "1" : "0"), std::nullopt},
        {marked + "0", std::nullopt},
        {marked.substr(1), std::nullopt},
        {"3.md", std::nullopt},
        {"3.md.tmp", std::nullopt},
        {"3.md.tmp.x.7." + mark, std::nullopt},
    };
    for (const auto& c : cases) {
        const auto read = read_atomic_write_temporary(c.name);
        EXPECT_EQ(read.has_value(), c.process.has_value()) << c.name;
        EXPECT_EQ(is_atomic_write_temporary(c.name), c.process.has_value()) << c.name;
        if (read && c.process) EXPECT_EQ(read->process, *c.process) << c.name;
    }
}

// The temporary a write really makes carries the mark of this process: the
// folder's own record of what was created in it, seen after the rename.
TEST(WriteFileAtomic, TheTemporaryAWriteMakesCarriesItsMark) {
    testing::TempDir dir;
    const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    ASSERT_GE(::inotify_add_watch(watch, dir.path().c_str(), IN_CREATE), 0);
    write_file_atomic(dir / "5.md", "words");
    const int folder = ::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(folder, 0);
    write_file_atomic_in(folder, "6.md", "words");
    ::close(folder);
    alignas(inotify_event) char buffer[4096];
    std::vector<std::string> created;
    for (ssize_t got; (got = ::read(watch, buffer, sizeof buffer)) > 0;) {
        for (char* at = buffer; at < buffer + got;) {
            const auto* event = reinterpret_cast<const inotify_event*>(at);
            if (event->len > 0) created.emplace_back(event->name);
            at += sizeof(inotify_event) + event->len;
        }
    }
    ::close(watch);
    ASSERT_EQ(created.size(), 2u) << ::testing::PrintToString(created);
    for (const auto& name : created) {
        const auto read = read_atomic_write_temporary(name);
        ASSERT_TRUE(read) << name;
        EXPECT_EQ(read->process, ::getpid()) << name;
    }
    EXPECT_TRUE(created[0].starts_with("5.md.tmp.")) << created[0];
    EXPECT_TRUE(created[1].starts_with("6.md.tmp.")) << created[1];
}

}  // namespace
}  // namespace qorva
