// The channel logs' lanes at the moments two threads meet: a line posted
// while the writer ends, and a line posted while the writer goes to sleep.
// Each moment is met many times over; a line that is lost, or written only
// when a later one comes, fails with its number.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/logging.hpp"
#include "support/test_support.hpp"

namespace qorva {
namespace {

using namespace std::chrono_literals;
using qorva::testing::TempDir;

std::uintmax_t size_of(const std::filesystem::path& file) {
    struct stat info {};
    return ::stat(file.c_str(), &info) == 0 ? static_cast<std::uintmax_t>(info.st_size) : 0;
}

// Threads post on while the state closes: every line reaches the file, each
// thread's in its order, whether the writer took it or its own thread wrote
// it after the writer had ended.
TEST(LogLaneRaces, EveryLinePostedWhileTheWriterEndsReachesItsFile) {
    constexpr int kRounds = 300;
    constexpr int kThreads = 4;
    constexpr int kLines = 1500;  // all of a round fit in the queue: none is dropped
    for (int round = 0; round < kRounds; ++round) {
        TempDir dir;
        std::atomic<int> posted{0};
        {
            ChannelLogState state(dir.path(), {LogChannel::inbound});
            std::vector<std::thread> posters;
            for (int t = 0; t < kThreads; ++t) {
                posters.emplace_back([&, t] {
                    for (int i = 0; i < kLines; ++i) {
                        state.post_line(LogChannel::inbound, "t" + std::to_string(t) + " " + std::to_string(i) + "\n");
                        posted.fetch_add(1, std::memory_order_relaxed);
                    }
                });
            }
            // Closed while they post: some lines before the end, some after.
            while (posted.load(std::memory_order_relaxed) < kThreads * kLines / 4) std::this_thread::yield();
            state.close();
            for (auto& poster : posters) poster.join();
        }
        std::vector<int> next(kThreads, 0);
        std::istringstream lines(qorva::testing::read_text_file(dir.path() / "inbound.log"));
        int count = 0;
        for (std::string line; std::getline(lines, line); ++count) {
            int thread = -1;
            int number = -1;
            ASSERT_EQ(std::sscanf(line.c_str(), "t%d %d", &thread, &number), 2) << "round " << round << ": " << line;
            ASSERT_TRUE(thread >= 0 && thread < kThreads) << line;
            ASSERT_EQ(number, next[static_cast<std::size_t>(thread)]) << "round " << round << ": thread " << thread
                                                                      << " lost or reordered a line";
            ++next[static_cast<std::size_t>(thread)];
        }
        ASSERT_EQ(count, kThreads * kLines) << "round " << round << ": lines posted while the writer ended were lost";
    }
}

// One line at a time, each posted as soon as the one before is in the file,
// which is when the writer goes back to sleep: each must be written without
// another line, a flush or the close coming after it to wake the writer.
TEST(LogLaneRaces, ALinePostedAsTheWriterGoesToSleepIsWrittenWithoutAnotherOne) {
    constexpr int kLines = 1500;
    TempDir dir;
    ChannelLogState state(dir.path(), {LogChannel::inbound});
    const auto file = dir.path() / "inbound.log";
    std::uintmax_t expected = 0;
    for (int i = 0; i < kLines; ++i) {
        const std::string line = "line " + std::to_string(i) + "\n";
        expected += line.size();
        state.post_line(LogChannel::inbound, line);
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        while (size_of(file) < expected) {
            ASSERT_LT(std::chrono::steady_clock::now(), deadline)
                << "line " << i << " was not written within 10 s of being posted: the writer slept through it";
            std::this_thread::yield();
        }
    }
    state.close();
    EXPECT_EQ(size_of(file), expected);
}

}  // namespace
}  // namespace qorva
