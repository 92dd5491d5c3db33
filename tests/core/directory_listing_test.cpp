/*
 * Checks that a bounded directory listing keeps the smallest names in byte order, and how a
 * missing directory is reported.
 */
#include "core/directory_listing.hpp"

#include <gtest/gtest.h>

#include "support/test_support.hpp"

namespace qorva {
namespace {

namespace fs = std::filesystem;

// Keeps the listing's order and drops the temporary directory's path, so results compare with
// plain names.
std::vector<std::string> names(const std::vector<fs::directory_entry>& entries) {
    std::vector<std::string> out;
    for (const auto& entry : entries) out.push_back(entry.path().filename().string());
    return out;
}

// However many names a listing is held to, they are the first in byte
// order, whatever order they were made in.
TEST(SortedDirectoryEntries, TheFirstNamesInByteOrderHoweverManyAreKept) {
    testing::TempDir dir;
    // In byte order capitals come first (Z is 0x5A, a is 0x61) and a precedes aa. B and b need a
    // file system that tells case apart.
    for (const std::string name : {"m", "B", "z", "a", "aa", "Z", "b"}) testing::write_text_file(dir / name, "");
    const struct {
        std::size_t keep;
        std::vector<std::string> names;
    } cases[] = {
        {0, {}},
        {1, {"B"}},
        {3, {"B", "Z", "a"}},
        {7, {"B", "Z", "a", "aa", "b", "m", "z"}},
        {100, {"B", "Z", "a", "aa", "b", "m", "z"}},
    };
    for (const auto& c : cases) {
        std::error_code error;
        EXPECT_EQ(names(sorted_directory_entries(dir.path(), error, c.keep)), c.names) << c.keep;
        EXPECT_FALSE(error);
    }
    EXPECT_EQ(names(sorted_directory_entries(dir.path())), cases[3].names);
    std::error_code error;
    // A missing directory gives an empty list and a set error code, not an exception.
    EXPECT_TRUE(sorted_directory_entries(dir / "missing", error, 3).empty());
    EXPECT_TRUE(error);
}

}  // namespace
}  // namespace qorva
