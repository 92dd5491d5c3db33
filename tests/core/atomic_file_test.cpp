#include "core/atomic_file.hpp"

#include <thread>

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

// The writer's temporary siblings are told by their name, and nothing else is.
TEST(WriteFileAtomic, TemporaryNamesAreToldByTheirShape) {
    const struct {
        const char* name;
        bool temporary;
    } cases[] = {
        {"3.md.tmp.4012.0", true},   {"README.md.tmp.1.22", true}, {".tmp.1.2", true},
        {"3.md", false},             {"3.md.tmp", false},          {"3.md.tmp.4012", false},
        {"3.md.tmp.4012.", false},   {"3.md.tmp..7", false},       {"3.md.tmp.x.7", false},
        {"3.md.TMP.1.2", false},     {"3.mdtmp.1.2", false},       {"notes.tmp.1.2.md", false},
    };
    for (const auto& c : cases) EXPECT_EQ(is_atomic_write_temporary(c.name), c.temporary) << c.name;
}

}  // namespace
}  // namespace qorva
