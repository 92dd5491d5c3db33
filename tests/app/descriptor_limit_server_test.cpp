// The real server program started under a low descriptor limit, as many
// desktop sessions give: more idle connections than the limit allows never
// keep health from answering, and nothing is refused with "Too many open
// files".
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/socket.h>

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

// What the server sent on a connection it has ended, read without waiting.
std::string sent_before_the_end(int fd) {
    std::string sent;
    char buffer[4096];
    for (;;) {
        const auto n = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
        if (n <= 0) return sent;
        sent.append(buffer, static_cast<std::size_t>(n));
    }
}

// More idle connections than the limit of open files, at a small limit and
// at the 4,096 many desktop sessions give: the connections past the bound
// are closed (the one idle longest first) or told to come back, never
// answered a 500; health answers at once each time, and nothing is refused
// with "Too many open files".
TEST(DescriptorLimitServer, MoreIdleConnectionsThanTheLimitLeaveHealthAnswering) {
    const struct {
        unsigned limit;
        int idle;
    } cases[] = {{1024, 1500}, {4096, 5000}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.idle) + " idle at a limit of " + std::to_string(c.limit));
        struct rlimit own {};
        ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &own), 0);
        const rlim_t needed = static_cast<rlim_t>(c.idle) + 500;
        if (own.rlim_cur < needed) {
            struct rlimit more {needed, std::max<rlim_t>(own.rlim_max, needed)};
            if (::setrlimit(RLIMIT_NOFILE, &more) != 0) GTEST_SKIP() << "this test's own limit is too low";
        }
        qorva::testing::TempDir dir;
        const auto port = qorva::testing::free_loopback_port();
        auto server = std::make_unique<qorva::testing::ServerProcess>(
            dir.path(), std::map<std::string, std::string>{{"QORVA_BIND", "127.0.0.1:" + std::to_string(port)}},
            c.limit);
        ASSERT_TRUE(server->wait_until_serving(port)) << server->stderr_text();

        std::vector<int> idle;
        for (int i = 0; i < c.idle; ++i) {
            const int fd = qorva::testing::connect_loopback(port);
            ASSERT_GE(fd, 0) << i;
            idle.push_back(fd);
        }
        // Most of the places beyond the bound are given back (on the server's
        // own threads) before health is asked.
        ASSERT_TRUE(qorva::testing::wait_until(
            [&] {
                return qorva::testing::count_ended_by_server(idle) >= static_cast<std::size_t>(c.idle) - c.limit;
            },
            std::chrono::seconds(30)));
        // A health that found no place would wait for an idle connection's
        // time-out (half a minute), past this wait of 20 s: 5 s tells them
        // apart however loaded the machine.
        for (int round = 0; round < 3; ++round) {
            SCOPED_TRACE(round);
            const auto asked = std::chrono::steady_clock::now();
            const auto health = qorva::testing::http_exchange(port, "GET", "/api/v1/health", {}, {},
                                                              std::chrono::seconds(20));
            const auto took = std::chrono::steady_clock::now() - asked;
            EXPECT_EQ(health.status, 200) << health.raw;
            EXPECT_LT(took, std::chrono::seconds(5))
                << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms";
        }
        // The room was made from the connections idle longest: most of
        // those closed without a word were among the first half opened.
        // (Not exactly the first: each of the server's acceptors takes its
        // share in its own time, so on a loaded machine one opened late may
        // be taken early.) Closing the newest instead closes from the
        // bound's place onwards. Those told to come back are left out: they
        // are the newest by nature, the ones that found no room, and on a
        // loaded machine there are more of them.
        std::size_t told = 0;
        std::vector<std::size_t> closed_at;
        for (std::size_t i = 0; i < idle.size(); ++i) {
            if (!qorva::testing::ended_by_server(idle[i])) continue;
            const std::string sent = sent_before_the_end(idle[i]);
            if (sent.empty()) {
                closed_at.push_back(i);
                continue;
            }
            ++told;
            EXPECT_TRUE(sent.starts_with("HTTP/1.1 503 ") && sent.find("http.tooManyConnections") != std::string::npos)
                << sent.substr(0, 400);
        }
        RecordProperty("toldToComeBack_" + std::to_string(c.limit), std::to_string(told));
        ASSERT_FALSE(closed_at.empty()) << told << " told to come back and none closed to make room";
        EXPECT_LT(closed_at[closed_at.size() / 2], idle.size() / 2)
            << closed_at.size() << " closed to make room, " << told << " told to come back, the middle one closed "
            << "opened as number " << closed_at[closed_at.size() / 2];
        for (const int fd : idle) ::close(fd);
        const fs::path log = dir / "logs/serve.log";
        const std::string text = fs::exists(log) ? qorva::testing::read_text_file(log) : std::string();
        for (const std::string fault : {"Too many open files", "internal.error"}) {
            const auto at = text.find(fault);
            EXPECT_EQ(at, std::string::npos)
                << text.substr(at == std::string::npos ? 0 : (at > 600 ? at - 600 : 0), 1200);
        }
    }
}

}  // namespace
}  // namespace descriptor_limit
}  // namespace qorva
