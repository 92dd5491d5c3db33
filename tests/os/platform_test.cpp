// What the server asks of the machine about other processes.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "os/platform.hpp"
#include "support/test_support.hpp"

namespace qorva {
namespace {

// The holder of a lock is found however busy the machine's lock table is:
// a busy server's database takes and drops locks all the time, and a table
// that changes between two reads of /proc/locks must not hide the line.
TEST(FlockHolder, FoundWhileOtherLocksComeAndGo) {
    qorva::testing::TempDir dir;
    const auto held = dir.path() / "held.lock";
    const int fd = ::open(held.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);

    std::atomic<bool> done{false};
    std::vector<std::thread> churn;
    for (int t = 0; t < 4; ++t) {
        churn.emplace_back([&, t] {
            // Locks of other files that come and go, some of them listed
            // before the held one.
            std::vector<int> fds;
            for (int n = 0; n < 64; ++n) {
                const auto other = dir.path() / ("other-" + std::to_string(t) + "-" + std::to_string(n));
                fds.push_back(::open(other.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
            }
            while (!done.load()) {
                for (const int other : fds) ::flock(other, LOCK_EX | LOCK_NB);
                for (const int other : fds) ::flock(other, LOCK_UN);
            }
            for (const int other : fds) ::close(other);
        });
    }
    int missed = 0;
    for (int i = 0; i < 300; ++i) {
        const auto holder = platform::flock_holder(held);
        if (!holder || *holder != ::getpid()) ++missed;
    }
    done = true;
    for (auto& thread : churn) thread.join();
    ::close(fd);
    EXPECT_EQ(missed, 0) << "of 300 looks";
}

TEST(FlockHolder, NothingForAFileNobodyLocks) {
    qorva::testing::TempDir dir;
    const auto free_file = dir.path() / "free.lock";
    qorva::testing::write_text_file(free_file, "");
    EXPECT_FALSE(platform::flock_holder(free_file));
    EXPECT_FALSE(platform::flock_holder(dir.path() / "missing.lock"));
}

}  // namespace
}  // namespace qorva
