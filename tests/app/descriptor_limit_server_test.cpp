// The real server program started under a low descriptor limit, as many
// desktop sessions give: more idle connections than the limit allows never
// keep health from answering, and nothing is refused with "Too many open
// files". At the bound a newcomer takes the place of an idle connection,
// never of one being served nor of one whose request waits in its socket.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/types.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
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


// One answer read from `fd`: its head and a body of its Content-Length;
// empty when the connection ends first or nothing comes within its
// receive time-out.
std::string one_answer(int fd) {
    std::string got;
    char buffer[4096];
    for (;;) {
        const auto end = got.find("\r\n\r\n");
        if (end != std::string::npos) {
            const auto length = got.find("Content-Length: ");
            const std::size_t body =
                length == std::string::npos ? 0 : std::stoul(got.substr(length + 16, got.find("\r\n", length) - length - 16));
            if (got.size() >= end + 4 + body) return got;
        }
        const auto n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) return {};
        got.append(buffer, static_cast<std::size_t>(n));
    }
}

bool send_all(int fd, const std::string& text) {
    return ::send(fd, text.data(), text.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(text.size());
}

// The real server program under a limit of 128 open files, and the
// connections a test opened to it, closed however the test ends.
class ConnectionBound : public ::testing::Test {
protected:
    void SetUp() override {
        port = qorva::testing::free_loopback_port();
        server = std::make_unique<qorva::testing::ServerProcess>(
            dir.path(), std::map<std::string, std::string>{{"QORVA_BIND", "127.0.0.1:" + std::to_string(port)}},
            128u);
        ASSERT_TRUE(server->wait_until_serving(port)) << server->stderr_text();
    }
    void TearDown() override {
        for (const int fd : opened) ::close(fd);
    }

    int open() {
        const int fd = qorva::testing::connect_loopback(port);
        if (fd >= 0) opened.push_back(fd);
        return fd;
    }
    // Idle connections until the server closes one to make room (the
    // bound is below the limit by what the server holds and its reserve).
    std::vector<int> open_until_room_is_made() {
        std::vector<int> idle;
        for (int i = 0; i < 128 && qorva::testing::count_ended_by_server(idle) == 0; ++i) {
            idle.push_back(open());
            EXPECT_GE(idle.back(), 0) << i;
            if (idle.back() < 0) return {};
        }
        EXPECT_TRUE(qorva::testing::wait_until([&] { return qorva::testing::count_ended_by_server(idle) > 0; },
                                               std::chrono::seconds(20)))
            << idle.size() << " idle connections and none was closed to make room";
        return idle;
    }

    qorva::testing::TempDir dir;
    unsigned short port = 0;
    std::unique_ptr<qorva::testing::ServerProcess> server;
    std::vector<int> opened;
};

// A new connection takes the place of the one idle longest, never of one
// being served. Every connection here is served at last: its
// first request answered and the head of its second begun (both heads
// written at once, so once the first is answered the server has read the
// second's start and waits for its end). The first is served before the
// others open, the others once the bound was reached, after the server
// chose which connections to close next. The connections that come then
// find none idle and are told to come back; every served connection gets
// its second answer.
TEST_F(ConnectionBound, AConnectionBeingServedKeepsItsPlace) {
    std::vector<int> served;
    const std::string first = "GET /api/v1/health HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    const std::string second_begun = "GET /api/v1/health HTTP/1.1\r\nHost: 127.0.0.1\r\n";
    // The first answer; empty when the connection ended first.
    const auto serve = [&](int fd) { return send_all(fd, first + second_begun) ? one_answer(fd) : std::string(); };
    served.push_back(open());
    ASSERT_GE(served.back(), 0);
    const std::string answered = serve(served.back());
    ASSERT_TRUE(answered.starts_with("HTTP/1.1 200 ")) << "the first connection was not served: " << answered;
    auto idle = open_until_room_is_made();
    if (HasFailure()) return;
    EXPECT_FALSE(qorva::testing::ended_by_server(served.front())) << "the connection being served was closed";
    // The rest are served now, those the server chose to close next as
    // well; one it chose to close before it came to it ends unanswered.
    for (auto& fd : idle) {
        if (qorva::testing::ended_by_server(fd)) continue;
        const std::string answer = serve(fd);
        if (answer.empty() && qorva::testing::ended_by_server(fd)) continue;
        ASSERT_TRUE(answer.starts_with("HTTP/1.1 200 ")) << "an idle connection left at the bound: " << answer;
        served.push_back(fd);
    }
    for (int i = 0; i < 3; ++i) {
        const int late = open();
        ASSERT_GE(late, 0);
        std::string told;
        EXPECT_TRUE(qorva::testing::closed_by_server_within(late, std::chrono::seconds(10), &told))
            << "a connection found a place while every other one was being served";
        EXPECT_NE(told.find("http.tooManyConnections"), std::string::npos) << told.substr(0, 400);
    }
    for (std::size_t i = 0; i < served.size(); ++i) {
        const int fd = served[i];
        const bool sent = send_all(fd, "\r\n");
        const std::string answer = sent ? one_answer(fd) : std::string();
        EXPECT_TRUE(answer.starts_with("HTTP/1.1 200 "))
            << "served connection " << i << " of " << served.size() << " lost its answer: " << answer.substr(0, 200);
    }
}


// Whether every thread of process `pid` is stopped by a signal.
bool all_threads_stopped(pid_t pid) {
    std::error_code failed;
    bool any = false;
    for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", failed)) {
        const std::string stat = qorva::testing::read_text_file(task.path() / "stat");
        const auto after_name = stat.rfind(')');
        if (after_name == std::string::npos || after_name + 2 >= stat.size() || stat[after_name + 2] != 'T') return false;
        any = true;
    }
    return !failed && any;
}

// How many connections wait in the accept queues of the sockets that
// listen on 127.0.0.1:`port`, as the system's table of TCP sockets tells.
std::size_t waiting_to_be_accepted(unsigned short port) {
    char local[32];
    std::snprintf(local, sizeof local, "0100007F:%04X", port);
    std::istringstream table(qorva::testing::read_text_file("/proc/net/tcp"));
    std::size_t waiting = 0;
    for (std::string line; std::getline(table, line);) {
        std::istringstream fields(line);
        std::string slot, address, remote, state, queues;
        fields >> slot >> address >> remote >> state >> queues;
        // A listening socket's receive queue is its accept queue.
        if (address != local || state != "0A" || queues.size() != 17) continue;
        waiting += std::stoul(queues.substr(9), nullptr, 16);
    }
    return waiting;
}

// A new connection never takes the place of one whose request already
// waits in its socket, nor of one whose thread has just taken it out. The
// server is stopped while the new connection comes and then the requests
// of every other one (each a head begun, so a connection closed loses its
// answer however soon it would have come): each of its threads, once it
// runs again, finds the new connection before those requests (its system
// hands them over in the order they came), so the connections of the
// thread that takes the new one still have theirs in their sockets when it
// chooses whom to close, while the other threads take theirs out. Every
// request is answered.
TEST_F(ConnectionBound, AConnectionWhoseRequestWaitsKeepsItsPlace) {
    const auto idle = open_until_room_is_made();
    if (HasFailure()) return;
    // The places made are given back within a moment: counted until the
    // count holds for a second.
    std::size_t ended = 0;
    const auto settled_by = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    auto still_since = std::chrono::steady_clock::now();
    while (std::chrono::steady_clock::now() < settled_by &&
           (ended == 0 || std::chrono::steady_clock::now() - still_since < std::chrono::seconds(1))) {
        const std::size_t now = qorva::testing::count_ended_by_server(idle);
        if (now != ended) still_since = std::chrono::steady_clock::now();
        ended = now;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    std::vector<int> waiting;
    for (const int fd : idle) {
        if (!qorva::testing::ended_by_server(fd)) waiting.push_back(fd);
    }

    pid_t pid = server->pid();
    ASSERT_EQ(::kill(pid, SIGSTOP), 0);
    const std::unique_ptr<void, std::function<void(void*)>> goes_on(&pid, [pid](void*) { ::kill(pid, SIGCONT); });
    ASSERT_TRUE(qorva::testing::wait_until([&] { return all_threads_stopped(pid); }, std::chrono::seconds(10)))
        << "the server did not stop";
    ASSERT_GE(open(), 0);
    // Its handshake ends in the server's system a moment after the connect
    // returns: the requests are written once it waits to be accepted.
    ASSERT_TRUE(qorva::testing::wait_until([&] { return waiting_to_be_accepted(port) > 0; }, std::chrono::seconds(10)))
        << "the new connection never waited to be accepted";
    // Each request's head is begun: a connection that loses its place
    // loses its answer, however soon the server would have answered it.
    for (const int fd : waiting) ASSERT_TRUE(send_all(fd, "GET /api/v1/health HTTP/1.1\r\nHost: 127.0.0.1\r\n"));
    ASSERT_EQ(::kill(pid, SIGCONT), 0);
    for (std::size_t i = 0; i < waiting.size(); ++i) {
        const std::string answer = send_all(waiting[i], "\r\n") ? one_answer(waiting[i]) : std::string();
        EXPECT_TRUE(answer.starts_with("HTTP/1.1 200 "))
            << "connection " << i << " of " << waiting.size() << " lost the answer to the request in its socket";
    }
}

}  // namespace
}  // namespace descriptor_limit
}  // namespace qorva
