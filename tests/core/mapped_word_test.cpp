// A word of a file read through a mapping: writes by other descriptors
// show at once, a file emptied beneath the mapping reads as nothing instead
// of ending the process, and a bus error that is not such a read still
// ends it as before.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "core/mapped_word.hpp"
#include "support/test_support.hpp"

namespace qorva {
namespace {

using qorva::testing::TempDir;
using qorva::testing::write_text_file;

void write_word_at_24(const std::filesystem::path& path, const char (&bytes)[5]) {
    const int file = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(file, 0);
    ASSERT_EQ(::pwrite(file, bytes, 4, 24), 4);
    ::close(file);
}

TEST(MappedWord, FollowsWritesAndSurvivesTheFileBeingEmptied) {
    TempDir dir;
    const auto path = dir.path() / "header";
    write_text_file(path, std::string(100, '\0'));
    const auto word = MappedWord::map(path, 24);
    ASSERT_NE(word, nullptr);
    EXPECT_EQ(word->read_big_endian(), 0u);

    write_word_at_24(path, "\x01\x02\x03\x04");
    EXPECT_EQ(word->read_big_endian(), 0x01020304u) << "written through another descriptor";

    std::filesystem::resize_file(path, 0);
    EXPECT_EQ(word->read_big_endian(), std::nullopt);
    EXPECT_EQ(word->read_big_endian(), std::nullopt) << "a second fault is caught as well";

    std::filesystem::resize_file(path, 100);
    write_word_at_24(path, "\x00\x00\x01\x00");
    EXPECT_EQ(word->read_big_endian(), 256u);
}

TEST(MappedWord, WhatCannotBeMapped) {
    TempDir dir;
    write_text_file(dir.path() / "short", "x");
    EXPECT_EQ(MappedWord::map(dir.path() / "missing", 24), nullptr);
    EXPECT_EQ(MappedWord::map(dir.path() / "short", 26), nullptr) << "not a whole word";
    EXPECT_EQ(MappedWord::map(dir.path() / "short", 4096), nullptr) << "beyond the first page";
    const auto empty = MappedWord::map(dir.path() / "short", 24);
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(empty->read_big_endian(), 0u) << "past the end of a file within its page";
}

TEST(MappedWordDeathTest, AnotherBusErrorStillEndsTheProcess) {
    TempDir dir;
    write_text_file(dir.path() / "header", std::string(100, '\0'));
    EXPECT_EXIT(
        {
            const auto word = MappedWord::map(dir.path() / "header", 24);
            if (!word) std::_Exit(3);
            ::raise(SIGBUS);
            std::_Exit(0);
        },
        ::testing::KilledBySignal(SIGBUS), "");
}

}  // namespace
}  // namespace qorva
