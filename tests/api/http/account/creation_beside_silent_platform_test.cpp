// Product creation asks the platform twice (the device's registration, then
// whether the name is free). A platform that accepts and never answers, or a
// platform name whose resolver never answers, must cost the creations only
// their own bounds: the rest of the server goes on answering at once, and
// every creation ends with a code that says why.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <future>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "fakes/fake_platform_client.hpp"
#include "support/server_process.hpp"
#include "support/test_support.hpp"

namespace qorva {
namespace silent_creation {
namespace {

using nlohmann::json;
using testing::HttpReply;
using testing::ServerProcess;
using std::chrono::milliseconds;

using Clock = std::chrono::steady_clock;

const std::vector<std::string> kJson = {"Content-Type: application/json"};

std::string creation_body(const std::string& name) {
    return R"({"name":")" + name +
           R"(","environment":"local","documentLanguage":"en","accessUrl":"https://a.example"})";
}

milliseconds since(Clock::time_point from) {
    return std::chrono::duration_cast<milliseconds>(Clock::now() - from);
}

struct Timed {
    HttpReply reply;
    milliseconds took{};
};

Timed timed_exchange(unsigned short port, const std::string& method, const std::string& target,
                     const std::string& body = {}) {
    const auto from = Clock::now();
    Timed timed{testing::http_exchange(port, method, target, body, kJson, std::chrono::seconds(120)), {}};
    timed.took = since(from);
    return timed;
}

// Twelve creations at once, more than the workers of a server on two cores,
// against a platform that accepts every connection and never answers: once
// with the device registered (the name check hangs), once in a new run (the
// registration hangs). Meanwhile health, the product list and the product
// made before each answer at once; every creation ends 504
// "platform.unreachable" or 503 "platform.busy" with a Retry-After, within
// the lane's wait and the two calls' bounds, and none leaves a product.
TEST(CreationBesideSilentPlatform, TwelveCreationsAtOnceHoldNothingTheRestOfTheServerNeeds) {
    // A creation holds its place for a first-byte time-out: twice the bound
    // of the answers that should come at once, so one that waited behind the
    // creations is told from one that did not, however loaded the machine.
    constexpr int kFirstByteMs = 10'000;
    constexpr milliseconds kAtOnce{5000};
    constexpr int kCreations = 12;
    // The creation's wait for the platform's lane, then the registration's
    // and the name check's first-byte bounds, and room for a loaded machine.
    constexpr milliseconds kBound{30'000 + 3 * kFirstByteMs + 5'000};
    testing::TempDir dir;
    testing::FakePlatform platform;
    const std::map<std::string, std::string> env = {
        {"QORVA_PLATFORM_URL", platform.base_url()},
        {"QORVA_TEST_PLATFORM_TIMEOUTS_MS", testing::platform_bounds_text(kFirstByteMs, kFirstByteMs)}};
    std::unique_ptr<ServerProcess> server;
    const auto start = [&] {
        testing::start_on_two_cores([&] { server = std::make_unique<ServerProcess>(dir.path(), 0, env); });
        ASSERT_TRUE(server->wait_until_serving()) << server->stderr_text();
    };
    ASSERT_NO_FATAL_FAILURE(start());
    platform.script({.path = "/name-availability", .body = {{"available", true}}});
    const auto made = testing::http_exchange(server->port(), "POST", "/api/v1/products", creation_body("MadeBefore"),
                                             kJson);
    ASSERT_EQ(made.status, 201) << made.body;
    const std::string before = "/api/v1/products/" + std::to_string(json::parse(made.body)["id"].get<int>());

    for (const bool registered : {true, false}) {
        SCOPED_TRACE(registered ? "the name check hangs" : "the registration hangs");
        platform.reset();
        platform.script({.delay_ms = 3'600'000, .repeat = true});
        if (!registered) {
            testing::forget_interface_proof(server->port());
            server.reset();
            ASSERT_NO_FATAL_FAILURE(start());
        }
        const auto port = server->port();
        std::vector<std::future<Timed>> creations;
        for (int n = 0; n < kCreations; ++n) {
            creations.push_back(std::async(std::launch::async, [port, n] {
                return timed_exchange(port, "POST", "/api/v1/products", creation_body("Twelve_" + std::to_string(n)));
            }));
        }
        ASSERT_TRUE(testing::wait_until([&] { return !platform.requests().empty(); }, std::chrono::seconds(30)))
            << "no creation reached the platform";
        const auto all_ended = [&] {
            for (auto& creation : creations) {
                if (creation.wait_for(milliseconds(0)) != std::future_status::ready) return false;
            }
            return true;
        };
        int rounds = 0;
        while (!all_ended()) {
            for (const std::string& target : {std::string("/api/v1/health"), std::string("/api/v1/products"), before}) {
                const Timed probe = timed_exchange(port, "GET", target);
                EXPECT_EQ(probe.reply.status, 200) << target << " " << probe.reply.body;
                EXPECT_LT(probe.took, kAtOnce) << target << " waited behind the creations";
            }
            ++rounds;
            std::this_thread::sleep_for(milliseconds(200));
        }
        EXPECT_GT(rounds, 3) << "the creations ended before the rest of the server was asked";
        int reached = 0;
        for (auto& creation : creations) {
            const Timed timed = creation.get();
            const std::string code = qorva::testing::reply_code(timed.reply);
            EXPECT_TRUE((timed.reply.status == 504 && code == "platform.unreachable") ||
                        (timed.reply.status == 503 && code == "platform.busy"))
                << timed.reply.status << " " << timed.reply.body;
            EXPECT_FALSE(timed.reply.header("retry-after").empty()) << timed.reply.raw;
            EXPECT_LT(timed.took, kBound);
            reached += timed.reply.status == 504 ? 1 : 0;
        }
        EXPECT_GT(reached, 0) << "no creation waited for the platform itself";
        const auto products = testing::http_exchange(port, "GET", "/api/v1/products");
        EXPECT_NE(products.body.find("MadeBefore"), std::string::npos) << products.body;
        EXPECT_EQ(products.body.find("Twelve"), std::string::npos) << products.body;
    }
}

// A resolver on 127.0.0.1:53 that takes every question and answers none.
class SilentResolver {
public:
    SilentResolver() {
        fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(53);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            why_ = std::string("udp 127.0.0.1:53: ") + std::strerror(errno);
        }
    }
    ~SilentResolver() {
        if (fd_ >= 0) ::close(fd_);
    }
    SilentResolver(const SilentResolver&) = delete;
    SilentResolver& operator=(const SilentResolver&) = delete;

    const std::string& why() const { return why_; }
    // The questions asked since the last call (read and dropped).
    int questions() {
        int count = 0;
        char datagram[1500];
        while (::recv(fd_, datagram, sizeof datagram, MSG_DONTWAIT) >= 0) ++count;
        return count;
    }

private:
    int fd_ = -1;
    std::string why_;
};

// The server alone sees a resolv.conf naming the silent resolver: in a
// mount namespace of a thread of its own, which the server it starts
// shares, it is bound over /etc/resolv.conf. A platform call whose name
// never resolves ends within its connect bound; without the quick exit the
// call would wait out the resolver's time-outs (a minute here), holding a
// platform thread. Health answers at once meanwhile, and a second creation
// is not held by the first one's lookup, which is still under way.
TEST(CreationBesideSilentPlatform, APlatformNameWhoseResolverNeverAnswersEndsWithinTheConnectBound) {
    // Twice the bound of a health beside the lookups: one that waited for a
    // lookup is told from one that did not, however loaded the machine.
    constexpr int kConnectMs = 10'000;
    // The registration's and the name check's connects, and room.
    constexpr milliseconds kBound{2 * kConnectMs + 3000};
    SilentResolver resolver;
    if (!resolver.why().empty()) GTEST_SKIP() << "no resolver of our own here: " << resolver.why();
    testing::TempDir dir;
    // One question waits up to 30 s, asked twice: past any bound of the call.
    testing::write_text_file(dir / "resolv.conf", "nameserver 127.0.0.1\noptions timeout:30 attempts:2\n");
    std::unique_ptr<ServerProcess> server;
    std::string why;
    std::thread([&] {
        if (::unshare(CLONE_NEWNS) != 0) {
            why = std::string("unshare: ") + std::strerror(errno);
        } else if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
            why = std::string("private mounts: ") + std::strerror(errno);
        } else if (::mount((dir / "resolv.conf").c_str(), "/etc/resolv.conf", nullptr, MS_BIND, nullptr) != 0) {
            why = std::string("bind /etc/resolv.conf: ") + std::strerror(errno);
        } else {
            server = std::make_unique<ServerProcess>(
                dir.path(), 0,
                std::map<std::string, std::string>{
                    {"QORVA_PLATFORM_URL", "https://platform.qorva-resolver.test/pfx"},
                    {"QORVA_TEST_PLATFORM_TIMEOUTS_MS", "connect=" + std::to_string(kConnectMs)}});
            // A server started again on another port starts from here too.
            if (!server->wait_until_serving()) why = "the server did not start: " + server->stderr_text();
        }
    }).join();
    if (!server) GTEST_SKIP() << "no mount namespace of our own here: " << why;
    ASSERT_TRUE(why.empty()) << why;
    const auto port = server->port();

    std::vector<std::future<Timed>> creations;
    for (int n = 0; n < 2; ++n) {
        creations.push_back(std::async(std::launch::async, [port, n] {
            return timed_exchange(port, "POST", "/api/v1/products", creation_body("Unresolved_" + std::to_string(n)));
        }));
        EXPECT_TRUE(testing::wait_until([&] { return resolver.questions() > 0; }, std::chrono::seconds(10)))
            << (n == 0 ? "the platform's name was never asked of the resolver"
                       : "the second creation waits behind the first one's lookup");
        const Timed health = timed_exchange(port, "GET", "/api/v1/health");
        EXPECT_EQ(health.reply.status, 200) << health.reply.body;
        EXPECT_LT(health.took, milliseconds(5000));
    }
    for (auto& creation : creations) {
        ASSERT_EQ(creation.wait_for(std::chrono::seconds(150)), std::future_status::ready);
        const Timed timed = creation.get();
        EXPECT_EQ(timed.reply.status, 504) << timed.reply.body;
        EXPECT_EQ(qorva::testing::reply_code(timed.reply), "platform.unreachable") << timed.reply.body;
        EXPECT_FALSE(timed.reply.header("retry-after").empty()) << timed.reply.raw;
        EXPECT_LT(timed.took, kBound);
    }
    const auto products = testing::http_exchange(port, "GET", "/api/v1/products");
    EXPECT_EQ(products.body.find("Unresolved"), std::string::npos) << products.body;
}

}  // namespace
}  // namespace silent_creation
}  // namespace qorva
