// The real server program started under a low descriptor limit, as many
// desktop sessions give: more idle connections than the limit allows never
// keep health from answering, and nothing is refused with "Too many open
// files".
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "support/http_test_client.hpp"
#include "support/server_process.hpp"
#include "support/test_support.hpp"

namespace qorva {
namespace descriptor_limit {
namespace {

namespace fs = std::filesystem;

TEST(DescriptorLimitServer, MoreIdleConnectionsThanTheLimitLeaveHealthAnswering) {
    constexpr unsigned kLimit = 1024;
    constexpr int kIdle = 1500;
    struct rlimit own {};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &own), 0);
    if (own.rlim_cur < kIdle + 200) {
        struct rlimit more {kIdle + 500, std::max<rlim_t>(own.rlim_max, kIdle + 500)};
        if (::setrlimit(RLIMIT_NOFILE, &more) != 0) GTEST_SKIP() << "this test's own limit is too low";
    }
    qorva::testing::TempDir dir;
    const auto port = qorva::testing::free_loopback_port();
    auto server = std::make_unique<qorva::testing::ServerProcess>(
        dir.path(), std::map<std::string, std::string>{{"QORVA_BIND", "127.0.0.1:" + std::to_string(port)}}, kLimit);
    ASSERT_TRUE(server->wait_until_serving(port)) << server->stderr_text();

    std::vector<int> idle;
    for (int i = 0; i < kIdle; ++i) {
        const int fd = qorva::testing::connect_loopback(port);
        ASSERT_GE(fd, 0) << i;
        idle.push_back(fd);
    }
    // Most of the places beyond the bound are given back (on the server's
    // own threads) before health is asked.
    ASSERT_TRUE(qorva::testing::wait_until(
        [&] { return qorva::testing::count_ended_by_server(idle) >= static_cast<std::size_t>(kIdle) - kLimit; },
        std::chrono::seconds(30)));
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        const auto asked = std::chrono::steady_clock::now();
        const auto health = qorva::testing::http_exchange(port, "GET", "/api/v1/health", {}, {},
                                                          std::chrono::seconds(20));
        const auto took = std::chrono::steady_clock::now() - asked;
        EXPECT_EQ(health.status, 200) << health.raw;
        EXPECT_LT(took, std::chrono::seconds(1))
            << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms";
    }
    for (const int fd : idle) ::close(fd);
    const fs::path log = dir / "logs/serve.log";
    const std::string text = fs::exists(log) ? qorva::testing::read_text_file(log) : std::string();
    const auto at = text.find("Too many open files");
    EXPECT_EQ(at, std::string::npos) << text.substr(at == std::string::npos ? 0 : (at > 600 ? at - 600 : 0), 1200);
}

}  // namespace
}  // namespace descriptor_limit
}  // namespace qorva
