// The real server program's lanes judged by their lines and together: a
// line into a slow share that keeps moving is waited out by HTTP requests
// and WebSocket commands alike, however long it is, while one that stands
// still still ends every wait in time; and many products on shares that
// answer nothing at all hold no more of the workers than the pool can
// spare, so health, the product list and a local product answer
// throughout.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "db/migration/migration.hpp"
#include "db/pool.hpp"
#include "support/product_rows.hpp"
#include "support/server_process.hpp"
#include "support/slow_folder.hpp"
#include "support/test_support.hpp"
#include "tests/api/ws/ws_client.hpp"

namespace qorva {
namespace hung_share_lines {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;
using qorva::testing::HttpReply;
using qorva::testing::reply_code;
using qorva::testing::http_exchange;
using qorva::testing::WsTestClient;
using SlowStep = qorva::testing::SlowFolder::Step;

std::string error_code_of(const json& reply) {
    if (!reply.contains("error") || !reply["error"].is_object()) return "";
    return reply["error"].value("code", "");
}

std::string chapters_of(std::int64_t product) {
    return "/api/v1/generation/products/" + std::to_string(product) + "/chapters";
}

// A share whose every call (look, open, read) answers after 150 ms: each
// request into it takes a good part of a second, two at a time, so thirty
// take far longer than the lanes' wait, while a place frees far more often.
class SlowShareLine : public ::testing::Test {
protected:
    // Well above the time between two places freed, however loaded the
    // machine; well below the time the whole line takes.
    static constexpr auto kLaneWait = 6s;

    void SetUp() override {
        fs::create_directories(dir / "slow");
        slow = std::make_unique<qorva::testing::SlowFolder>(dir / "slow");
        if (!slow->available()) GTEST_SKIP() << "no FUSE here: " << slow->why();
        slow->write("far/docs/README.md", "# Far\n");
        slow->write("far/docs/_sidebar.md", "* [Intro](chapters/1.md)\n");
        slow->write("far/docs/chapters/1.md", "# Intro\n");
        {
            fs::create_directories(dir / "data");
            auto pool = db::connect_database(dir / "data/qorva.sqlite");
            db::apply_pending_migrations(*pool);
            far = qorva::testing::insert_web_product_on(*pool, "Far", dir / "slow/far");
        }
        const std::string wait = qorva::testing::ms_text(kLaneWait);
        server = std::make_unique<qorva::testing::ServerProcess>(
            dir.path(), 0,
            std::map<std::string, std::string>{{"QORVA_TEST_TIMEOUTS_MS", "gate=" + wait},
                                               {"QORVA_TEST_FOLDER_ANSWER_MS", "30000"}});
        ASSERT_TRUE(server->wait_until_serving()) << server->stderr_text();
        port = server->port();
        slow->answer_each_call_after(150ms);
    }

    void TearDown() override {
        if (slow) slow->release();
    }

    qorva::testing::TempDir dir;
    std::unique_ptr<qorva::testing::SlowFolder> slow;
    std::int64_t far = 0;
    std::unique_ptr<qorva::testing::ServerProcess> server;
    unsigned short port = 0;
};

TEST_F(SlowShareLine, ALineThatKeepsMovingIsWaitedOutAndOneThatStandsStillRefusesInTime) {
    constexpr int kRequests = 30;
    const auto line_from = std::chrono::steady_clock::now();
    std::vector<std::future<HttpReply>> asked;
    for (int i = 0; i < kRequests; ++i) {
        asked.push_back(std::async(std::launch::async, [&] {
            return http_exchange(port, "GET", chapters_of(far), {}, {}, 180s);
        }));
    }
    int busy = 0;
    for (auto& reply : asked) {
        ASSERT_EQ(reply.wait_for(180s), std::future_status::ready) << "a request into the slow share never answered";
        const HttpReply got = reply.get();
        if (got.status == 503) ++busy;
        EXPECT_EQ(got.status, 200) << got.raw;
    }
    EXPECT_EQ(busy, 0) << "requests were refused while their line kept moving";
    const auto line_took = std::chrono::steady_clock::now() - line_from;
    // Only a line longer than the wait tells the rules apart.
    EXPECT_GT(line_took, kLaneWait) << "the line was too short to show anything";

    // The same line of WebSocket batch starts, a few per connection.
    constexpr int kConnections = 10;
    constexpr int kPerConnection = 3;
    WsTestClient::Options options;
    options.timeout = 180s;
    std::vector<std::unique_ptr<WsTestClient>> clients;
    for (int c = 0; c < kConnections; ++c) {
        clients.push_back(std::make_unique<WsTestClient>(port, options));
        for (int i = 0; i < kPerConnection; ++i) {
            clients.back()->send_text(R"({"type":"chapter.batch.start","requestId":"s-)" + std::to_string(c) + "-" +
                                      std::to_string(i) + R"(","productId":)" + std::to_string(far) +
                                      R"(,"documentId":1,"rootNodeId":1})");
        }
    }
    std::mutex mutex;
    std::vector<json> replies;
    std::vector<std::future<void>> readers;
    for (auto& client : clients) {
        readers.push_back(std::async(std::launch::async, [&, raw = client.get()] {
            for (int got = 0; got < kPerConnection;) {
                json reply = json::parse(raw->read_text(), nullptr, false);
                if (!reply.is_object() || !reply.contains("requestId")) continue;  // greeting, events
                if (reply["requestId"].get<std::string>().rfind("s-", 0) != 0) continue;
                std::lock_guard lock(mutex);
                replies.push_back(std::move(reply));
                ++got;
            }
        }));
    }
    for (auto& reader : readers) {
        ASSERT_EQ(reader.wait_for(180s), std::future_status::ready) << "a batch start was never answered";
        reader.get();
    }
    for (const json& reply : replies) {
        if (reply["type"] != "chapter.batch.failed") continue;
        EXPECT_NE(reply["error"]["code"], "docs.folderBusy") << "refused while its line kept moving: " << reply.dump();
    }

    // The share stops answering: the line stands still, and whoever waits
    // behind the two inside is refused once the wait is over, not when the
    // share answers again.
    slow->hold(SlowStep::open);
    slow->hold(SlowStep::look);
    std::vector<std::future<std::pair<HttpReply, std::chrono::steady_clock::duration>>> stuck;
    for (int i = 0; i < 6; ++i) {
        stuck.push_back(std::async(std::launch::async, [&] {
            const auto from = std::chrono::steady_clock::now();
            HttpReply reply = http_exchange(port, "GET", chapters_of(far), {}, {}, 180s);
            return std::make_pair(std::move(reply), std::chrono::steady_clock::now() - from);
        }));
    }
    int refused_in_time = 0;
    std::vector<std::future<std::pair<HttpReply, std::chrono::steady_clock::duration>>> held;
    for (auto& reply : stuck) {
        // Refused at the lane's wait; held until the share answers otherwise.
        if (reply.wait_for(kLaneWait * 3) != std::future_status::ready) {
            held.push_back(std::move(reply));
            continue;
        }
        const auto [got, took] = reply.get();
        EXPECT_EQ(got.status, 503) << got.raw;
        EXPECT_EQ(reply_code(got), "docs.folderBusy") << got.raw;
        EXPECT_FALSE(got.header("retry-after").empty()) << got.raw;
        ++refused_in_time;
    }
    EXPECT_GE(refused_in_time, 4) << "a line that stood still kept its waiters";
    slow->release();
    for (auto& reply : held) {
        ASSERT_EQ(reply.wait_for(60s), std::future_status::ready) << "a request inside the share never answered";
    }
}

// Eighteen products, each on a share of its own that answers nothing at
// all, four requests each, on a two-core server (eight workers): the
// lanes of the shares together hold what the pool can spare, the surplus
// is answered at once with its code and a Retry-After, and health, the
// list and a local product's pages answer throughout.
TEST(HungShares, EighteenHungSharesLeaveTheListAndALocalProductAnswered) {
    constexpr int kShares = 18;
    constexpr int kPerShare = 4;
    constexpr auto kLaneWait = 6s;
    // The fault held the list behind the shares until the pool's net had
    // grown past them, half a second a worker: many seconds.
    constexpr auto kAtOnce = 3s;
    qorva::testing::TempDir dir;
    std::vector<std::unique_ptr<qorva::testing::SlowFolder>> shares;
    std::vector<std::int64_t> far;
    std::int64_t near = 0;
    fs::create_directories(dir / "data");
    {
        auto pool = db::connect_database(dir / "data/qorva.sqlite");
        db::apply_pending_migrations(*pool);
        for (int n = 0; n < kShares; ++n) {
            const fs::path mount = dir / ("share" + std::to_string(n));
            fs::create_directories(mount);
            shares.push_back(std::make_unique<qorva::testing::SlowFolder>(mount));
            if (!shares.back()->available()) GTEST_SKIP() << "no FUSE here: " << shares.back()->why();
            shares.back()->write("p/docs/README.md", "# Far\n");
            far.push_back(qorva::testing::insert_web_product_on(*pool, "Far " + std::to_string(n), mount / "p"));
        }
        qorva::testing::write_text_file(dir / "near/docs/README.md", "# Near\n");
        near = qorva::testing::insert_web_product_on(*pool, "Near", dir / "near");
    }
    struct Release {
        std::vector<std::unique_ptr<qorva::testing::SlowFolder>>& shares;
        ~Release() {
            for (auto& share : shares) share->release();
        }
    } release{shares};
    std::unique_ptr<qorva::testing::ServerProcess> server;
    qorva::testing::start_on_two_cores([&] {
        server = std::make_unique<qorva::testing::ServerProcess>(
            dir.path(), 0,
            std::map<std::string, std::string>{
                {"QORVA_TEST_TIMEOUTS_MS", "gate=" + qorva::testing::ms_text(kLaneWait)},
                {"QORVA_TEST_FOLDER_ANSWER_MS", "60000"}});
    });
    ASSERT_TRUE(server->wait_until_serving()) << server->stderr_text();
    const unsigned short port = server->port();
    for (auto& share : shares) {
        share->hold(SlowStep::open);
        share->hold(SlowStep::look);
    }

    std::vector<std::future<HttpReply>> asked;
    for (const auto product : far) {
        for (int i = 0; i < kPerShare; ++i) {
            asked.push_back(std::async(std::launch::async, [port, product] {
                return http_exchange(port, "GET", chapters_of(product), {}, {}, 180s);
            }));
        }
    }
    const std::string others[] = {"/api/v1/health", "/api/v1/products", "/api/v1/products/" + std::to_string(near),
                                  chapters_of(near)};
    // Throughout: past the moment every lane's waiters were refused.
    const auto until = std::chrono::steady_clock::now() + kLaneWait * 2;
    int rounds = 0;
    do {
        for (const auto& target : others) {
            SCOPED_TRACE(target);
            const auto from = std::chrono::steady_clock::now();
            const auto reply = http_exchange(port, "GET", target, {}, {}, 60s);
            EXPECT_EQ(reply.status, 200) << reply.raw;
            EXPECT_LT(std::chrono::steady_clock::now() - from, kAtOnce) << "waited behind the hung shares";
        }
        ++rounds;
    } while (std::chrono::steady_clock::now() < until && !HasFailure());

    int answered = 0;
    std::vector<std::future<HttpReply>> held;
    for (auto& reply : asked) {
        if (reply.wait_for(kLaneWait * 2) != std::future_status::ready) {
            held.push_back(std::move(reply));
            continue;
        }
        const HttpReply got = reply.get();
        ++answered;
        EXPECT_EQ(got.status, 503) << got.raw;
        EXPECT_EQ(reply_code(got), "docs.folderBusy") << got.raw;
        EXPECT_FALSE(got.header("retry-after").empty()) << got.raw;
    }
    // Two cores make eight workers, of which the calls that do not answer
    // may hold half, and one more is the try of a share not heard from.
    EXPECT_LE(held.size(), 5u) << "the shares' lanes together held more workers than the pool can spare";
    EXPECT_GE(answered, kShares * kPerShare - 5);
    for (auto& share : shares) share->release();
    for (auto& reply : held) {
        ASSERT_EQ(reply.wait_for(60s), std::future_status::ready) << "a request inside a share never answered";
    }
}

// Two shares that answer nothing at all, two requests inside each, on a
// two-core server (eight workers, of which calls that do not answer may
// hold four): a share beside them that answers each call in 150 ms is
// answered every time, and each request of a share refused meanwhile is
// told that a docs folder does not answer.
TEST(HungShares, AShareThatAnswersIsNeverRefusedForTheCallsThatDoNot) {
    qorva::testing::TempDir dir;
    std::vector<std::unique_ptr<qorva::testing::SlowFolder>> shares;
    std::vector<std::int64_t> products;
    fs::create_directories(dir / "data");
    {
        auto pool = db::connect_database(dir / "data/qorva.sqlite");
        db::apply_pending_migrations(*pool);
        for (const char* name : {"hung0", "hung1", "moving", "other"}) {
            fs::create_directories(dir / name);
            shares.push_back(std::make_unique<qorva::testing::SlowFolder>(dir / name));
            if (!shares.back()->available()) GTEST_SKIP() << "no FUSE here: " << shares.back()->why();
            shares.back()->write("p/docs/README.md", "# Docs\n");
            shares.back()->write("p/docs/_sidebar.md", "* [Intro](chapters/1.md)\n");
            products.push_back(qorva::testing::insert_web_product_on(*pool, name, dir / name / "p"));
        }
    }
    struct Release {
        std::vector<std::unique_ptr<qorva::testing::SlowFolder>>& shares;
        ~Release() {
            for (auto& share : shares) share->release();
        }
    } release{shares};
    std::unique_ptr<qorva::testing::ServerProcess> server;
    qorva::testing::start_on_two_cores([&] {
        server = std::make_unique<qorva::testing::ServerProcess>(
            dir.path(), 0,
            std::map<std::string, std::string>{{"QORVA_TEST_TIMEOUTS_MS", "gate=6000"},
                                               {"QORVA_TEST_FOLDER_ANSWER_MS", "60000"}});
    });
    ASSERT_TRUE(server->wait_until_serving()) << server->stderr_text();
    const unsigned short port = server->port();
    std::vector<std::future<HttpReply>> inside;
    for (int s = 0; s < 2; ++s) {
        shares[s]->hold(SlowStep::open);
        shares[s]->hold(SlowStep::look);
        for (int i = 0; i < 2; ++i) {
            inside.push_back(std::async(std::launch::async, [port, product = products[s]] {
                return http_exchange(port, "GET", chapters_of(product), {}, {}, 180s);
            }));
        }
        // The second waits in the kernel behind the first's call.
        ASSERT_TRUE(shares[s]->held(1, 30s)) << "the requests did not reach the hung share";
    }
    std::this_thread::sleep_for(1s);
    shares[2]->answer_each_call_after(150ms);
    for (int i = 0; i < 20; ++i) {
        const auto reply = http_exchange(port, "GET", chapters_of(products[2]), {}, {}, 60s);
        EXPECT_EQ(reply.status, 200) << "request " << i << " of a share that answers: " << reply.raw;
    }
    // A share not heard from has its one try; a second request of it
    // waits behind that try and, the try hanging, is refused with the
    // cause once its wait is over.
    shares[3]->hold(SlowStep::open);
    shares[3]->hold(SlowStep::look);
    inside.push_back(std::async(std::launch::async, [port, product = products[3]] {
        return http_exchange(port, "GET", chapters_of(product), {}, {}, 180s);
    }));
    ASSERT_TRUE(shares[3]->held(1, 30s)) << "the share not heard from had no try";
    const auto refused = http_exchange(port, "GET", chapters_of(products[3]), {}, {}, 60s);
    EXPECT_EQ(refused.status, 503) << refused.raw;
    EXPECT_EQ(reply_code(refused), "docs.folderBusy") << refused.raw;
    for (auto& share : shares) share->release();
    for (auto& reply : inside) {
        ASSERT_EQ(reply.wait_for(60s), std::future_status::ready) << "a request inside a share never answered";
    }
}

// Sixteen products on sixteen shares that answer nothing at all, two
// WebSocket batch starts each: as many as the server has command threads.
// The bound over the calls that do not answer holds for the commands too,
// so a local product's batch start over a new connection is answered.
TEST(HungShares, BatchStartsIntoSixteenHungSharesLeaveALocalProductsCommandAnswered) {
    constexpr int kShares = 16;
    qorva::testing::TempDir dir;
    std::vector<std::unique_ptr<qorva::testing::SlowFolder>> shares;
    std::vector<std::int64_t> far;
    std::int64_t near = 0;
    fs::create_directories(dir / "data");
    {
        auto pool = db::connect_database(dir / "data/qorva.sqlite");
        db::apply_pending_migrations(*pool);
        for (int n = 0; n < kShares; ++n) {
            const fs::path mount = dir / ("share" + std::to_string(n));
            fs::create_directories(mount);
            shares.push_back(std::make_unique<qorva::testing::SlowFolder>(mount));
            if (!shares.back()->available()) GTEST_SKIP() << "no FUSE here: " << shares.back()->why();
            shares.back()->write("p/docs/README.md", "# Far\n");
            far.push_back(qorva::testing::insert_web_product_on(*pool, "Far " + std::to_string(n), mount / "p"));
        }
        qorva::testing::write_text_file(dir / "near/docs/README.md", "# Near\n");
        near = qorva::testing::insert_web_product_on(*pool, "Near", dir / "near");
    }
    struct Release {
        std::vector<std::unique_ptr<qorva::testing::SlowFolder>>& shares;
        ~Release() {
            for (auto& share : shares) share->release();
        }
    } release{shares};
    std::unique_ptr<qorva::testing::ServerProcess> server;
    qorva::testing::start_on_two_cores([&] {
        server = std::make_unique<qorva::testing::ServerProcess>(
            dir.path(), 0,
            std::map<std::string, std::string>{{"QORVA_TEST_TIMEOUTS_MS", "gate=6000"},
                                               {"QORVA_TEST_FOLDER_ANSWER_MS", "60000"}});
    });
    ASSERT_TRUE(server->wait_until_serving()) << server->stderr_text();
    const unsigned short port = server->port();
    for (auto& share : shares) {
        share->hold(SlowStep::open);
        share->hold(SlowStep::look);
    }
    const auto start_of = [](std::int64_t product, const std::string& request) {
        return R"({"type":"chapter.batch.start","requestId":")" + request + R"(","productId":)" +
               std::to_string(product) + R"(,"documentId":1,"rootNodeId":1})";
    };
    WsTestClient::Options options;
    options.timeout = 180s;
    // A connection per share: a connection runs only a few commands at once.
    std::vector<std::unique_ptr<WsTestClient>> into_shares;
    for (int n = 0; n < kShares; ++n) {
        into_shares.push_back(std::make_unique<WsTestClient>(port, options));
        for (int i = 0; i < 2; ++i) into_shares.back()->send_text(start_of(far[n], "far-" + std::to_string(n * 2 + i)));
    }
    // Let every start reach its lane (or be refused) first.
    ASSERT_TRUE(shares[0]->held(1, 30s)) << "no start reached a share";
    std::this_thread::sleep_for(1s);
    options.timeout = 10s;
    WsTestClient local(port, options);
    local.send_text(start_of(near, "near-1"));
    const auto from = std::chrono::steady_clock::now();
    json reply;
    while (std::chrono::steady_clock::now() - from < 10s) {
        reply = json::parse(local.read_text(), nullptr, false);
        if (reply.is_object() && reply.value("requestId", "") == "near-1") break;
    }
    ASSERT_TRUE(reply.is_object() && reply.value("requestId", "") == "near-1")
        << "the local product's start was never answered";
    EXPECT_NE(error_code_of(reply), "realtime.commandLimit") << reply.dump();
    for (auto& share : shares) share->release();
}

}  // namespace
}  // namespace hung_share_lines
}  // namespace qorva
