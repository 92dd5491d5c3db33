// The real server program started while another process still holds its
// data folder: one that said it is ending (and until when) is waited for as
// long as it keeps that time, however long its stop takes; one that missed
// its time is refused with its name. And a stopping server says so.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "support/server_process.hpp"
#include "support/share_product.hpp"
#include "support/slow_folder.hpp"
#include "support/test_support.hpp"

namespace qorva {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

long long boot_ms() {
    timespec now{};
    ::clock_gettime(CLOCK_BOOTTIME, &now);
    return static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1'000'000;
}

// A process that holds the data folder's lock for `holds`, having said it
// lets it go within `says`; killed with the test.
class EndingHolder {
public:
    EndingHolder(const fs::path& data_root, std::chrono::milliseconds says, std::chrono::milliseconds holds) {
        const std::string lock = (data_root / "qorva.lock").string();
        int ready[2];
        if (::pipe(ready) != 0) return;
        pid_ = ::fork();
        if (pid_ == 0) {
            const int fd = ::open(lock.c_str(), O_RDWR | O_CREAT, 0600);
            if (fd < 0 || ::flock(fd, LOCK_EX) != 0) ::_exit(3);
            char line[96];
            const int length = std::snprintf(line, sizeof line, "ending %d %lld\n", static_cast<int>(::getpid()),
                                             boot_ms() + static_cast<long long>(says.count()));
            if (::pwrite(fd, line, static_cast<std::size_t>(length), 0) != length) ::_exit(4);
            (void)::write(ready[1], "x", 1);
            timespec pause{static_cast<time_t>(holds.count() / 1000), static_cast<long>(holds.count() % 1000) * 1'000'000};
            ::nanosleep(&pause, nullptr);
            ::_exit(0);
        }
        ::close(ready[1]);
        char byte = 0;
        ready_ = ::read(ready[0], &byte, 1) == 1;
        ::close(ready[0]);
    }
    ~EndingHolder() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    bool ready() const { return ready_; }
    pid_t pid() const { return pid_; }

private:
    pid_t pid_ = -1;
    bool ready_ = false;
};

TEST(EndingHolderServer, AHolderOnItsWayOutIsWaitedForAsLongAsItKeepsTheTimeItGave) {
    qorva::testing::TempDir dir;
    fs::create_directories(dir / "data");
    {
        // Its stop takes longer than a start would wait for any holder.
        EndingHolder holder(dir / "data", 20s, 12s);
        ASSERT_TRUE(holder.ready());
        const auto started = std::chrono::steady_clock::now();
        qorva::testing::ServerProcess server(dir.path(), 0, std::map<std::string, std::string>{});
        ASSERT_TRUE(server.wait_until_serving()) << server.stderr_text();
        EXPECT_GE(std::chrono::steady_clock::now() - started, 11s) << "served while the holder still held";
        server.signal(SIGTERM);
        EXPECT_EQ(server.wait_exit(), 0) << server.stderr_text();
    }
    {
        // It missed the time it gave and holds on: not waited for past it.
        EndingHolder holder(dir / "data", 1s, 120s);
        ASSERT_TRUE(holder.ready());
        const auto started = std::chrono::steady_clock::now();
        qorva::testing::ServerProcess server(dir.path(), 0, std::map<std::string, std::string>{});
        EXPECT_EQ(server.wait_exit(30s), 2) << server.stderr_text();
        EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
        EXPECT_NE(server.stderr_text().find("the data folder is held by process " + std::to_string(holder.pid())),
                  std::string::npos)
            << server.stderr_text();
    }
}

// A server told to stop while a request waits in a share that does not
// answer says in its lock file that it is ending, and until when.
TEST(EndingHolderServer, AStoppingServerSaysItIsEndingInItsLockFile) {
    qorva::testing::TempDir dir;
    fs::create_directories(dir / "share");
    qorva::testing::SlowFolder share(dir / "share");
    if (!share.available()) GTEST_SKIP() << "no FUSE here: " << share.why();
    const std::int64_t far = qorva::testing::insert_web_product_on_share(share, dir / "share", dir / "data");
    qorva::testing::ServerProcess server(dir.path(), 0, std::map<std::string, std::string>{});
    ASSERT_TRUE(server.wait_until_serving()) << server.stderr_text();
    share.hold(qorva::testing::SlowFolder::Step::read);
    std::vector<std::thread> waiting;
    const qorva::testing::ReleaseAndJoin let_go{share, waiting};
    const unsigned short port = server.port();
    waiting.emplace_back([port, far] {
        qorva::testing::http_exchange(port, "GET", "/api/v1/generation/products/" + std::to_string(far) + "/chapters/1",
                                      {}, {}, 120s);
    });
    ASSERT_TRUE(share.held(1, 30s));
    const long long asked = boot_ms();
    server.signal(SIGTERM);
    std::string said;
    EXPECT_TRUE(qorva::testing::wait_until(
        [&] {
            said = qorva::testing::read_text_file(dir / "data/qorva.lock");
            return said.starts_with("ending " + std::to_string(server.pid()) + " ");
        },
        10s))
        << said;
    long long pid = 0, until = 0;
    ASSERT_EQ(std::sscanf(said.c_str(), "ending %lld %lld", &pid, &until), 2) << said;
    EXPECT_GT(until, asked);
    share.release();
    EXPECT_EQ(server.wait_exit(), 0) << server.stderr_text();
}

}  // namespace
}  // namespace qorva
