// The real server program killed while its requests wait in a share that
// does not answer: the process stays, and with it its listening socket. A
// start on the same port says which process holds it, why, and that it
// goes once the share answers, and ends whole, whatever its data folder;
// and once the share has answered, the port is free again.
#include <gtest/gtest.h>

#include <signal.h>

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

TEST(HeldPortServer, AStartOnThePortOfAKilledServerKeptByAShareSaysWhoHoldsItAndWhy) {
    qorva::testing::TempDir dir;
    fs::create_directories(dir / "share");
    qorva::testing::SlowFolder share(dir / "share");
    if (!share.available()) GTEST_SKIP() << "no FUSE here: " << share.why();
    share.read_directly();
    const std::int64_t far = qorva::testing::insert_web_product_on_share(share, dir / "share", dir / "data");
    qorva::testing::ServerProcess first(dir.path(), 0, std::map<std::string, std::string>{});
    ASSERT_TRUE(first.wait_until_serving()) << first.stderr_text();
    const unsigned short port = first.port();

    share.hold(qorva::testing::SlowFolder::Step::read);
    std::vector<std::thread> waiting;
    const qorva::testing::ReleaseAndJoin let_go{share, waiting};
    for (int n = 0; n < 2; ++n) {
        waiting.emplace_back([&] {
            qorva::testing::http_exchange(port, "GET",
                                          "/api/v1/generation/products/" + std::to_string(far) + "/chapters/1", {},
                                          {}, std::chrono::seconds(120));
        });
    }
    ASSERT_TRUE(share.held(1, std::chrono::seconds(30)));
    first.signal(SIGKILL);
    EXPECT_EQ(first.wait_exit(std::chrono::seconds(2)), -1) << "the read in the share keeps the process";

    qorva::testing::TempDir other;
    qorva::testing::ServerProcess second(other.path(), port, std::map<std::string, std::string>{});
    EXPECT_EQ(second.wait_exit(std::chrono::seconds(60)), 2) << second.stderr_text();
    const std::string said = second.stderr_text();
    EXPECT_NE(said.find("code=server.bindFailed"), std::string::npos) << said;
    EXPECT_NE(said.find("127.0.0.1:" + std::to_string(port) + " is held by process " + std::to_string(first.pid())),
              std::string::npos)
        << said;
    EXPECT_NE(said.find("which was ended and cannot go while it waits on a file system that does not answer"),
              std::string::npos)
        << said;
    EXPECT_NE(said.find("it lets the port go once that file system answers"), std::string::npos) << said;

    // A start on the same data folder (whose products lie in the hung share)
    // fails the same way and ends whole: it looked into no folder before it
    // knew it could not listen, so no thread of it waits in the share.
    qorva::testing::ServerProcess same_folder(dir.path(), port, std::map<std::string, std::string>{});
    EXPECT_EQ(same_folder.wait_exit(std::chrono::seconds(60)), 2) << "the failed start stays: "
                                                                   << same_folder.stderr_text();
    EXPECT_NE(same_folder.stderr_text().find("code=server.bindFailed"), std::string::npos) << same_folder.stderr_text();

    // Once the share answers, the killed process goes and the port is free.
    share.release();
    EXPECT_NE(first.wait_exit(std::chrono::seconds(30)), -1) << "the killed process never went";
    qorva::testing::ServerProcess third(other.path(), port, std::map<std::string, std::string>{});
    EXPECT_TRUE(third.wait_until_serving()) << third.stderr_text();
}

}  // namespace
}  // namespace qorva
