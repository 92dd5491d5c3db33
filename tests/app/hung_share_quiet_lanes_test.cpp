// The real server program beside two shares that answer nothing, two
// requests inside each held past their lanes' quiet bound, on a two-core
// server (eight workers, of which calls that do not answer may hold four,
// so those four fill the bound): a share with no recent answer is no share
// that does not answer. A page open of a product on a healthy share (three
// chapters, the outline, the requirements, the preview, at once) is
// answered whole, whether the share was read once and then left idle past
// its quiet bound or never read since the start; a request refused anyway
// names the share that does not answer, with a Retry-After.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <map>
#include <memory>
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

namespace qorva {
namespace hung_share_quiet_lanes {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;
using qorva::testing::HttpReply;
using qorva::testing::reply_code;
using qorva::testing::http_exchange;
using SlowStep = qorva::testing::SlowFolder::Step;

// Short enough to wait out in a test, far shorter than a read's own bound,
// so the hung shares' requests stay inside past it.
constexpr auto kQuiet = 1500ms;

json body_of(const HttpReply& reply) { return json::parse(reply.body, nullptr, false); }

// What the generation page asks at once when it opens a product.
std::vector<std::string> page_open_of(std::int64_t product) {
    const std::string id = std::to_string(product);
    const std::string chapters = "/api/v1/generation/products/" + id + "/chapters";
    return {chapters + "/1",
            chapters + "/2",
            chapters + "/3",
            "/api/v1/generation/products/" + id + "/outline",
            "/api/v1/products/" + id + "/requirements",
            "/preview/" + id + "/"};
}

class QuietShares : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(dir / "data");
        auto pool = db::connect_database(dir / "data/qorva.sqlite");
        db::apply_pending_migrations(*pool);
        for (const char* name : {"hung0", "hung1", "read", "unread"}) {
            fs::create_directories(dir / name);
            shares.push_back(std::make_unique<qorva::testing::SlowFolder>(dir / name));
            if (!shares.back()->available()) GTEST_SKIP() << "no FUSE here: " << shares.back()->why();
            shares.back()->write("p/docs/README.md", "# Docs\n");
            shares.back()->write("p/docs/_sidebar.md",
                                 "* [One](chapters/1.md)\n* [Two](chapters/2.md)\n* [Three](chapters/3.md)\n");
            for (const char* chapter : {"1", "2", "3"}) {
                shares.back()->write(std::string("p/docs/chapters/") + chapter + ".md",
                                     std::string("# Chapter ") + chapter + "\n");
            }
            products.push_back(qorva::testing::insert_web_product_on(*pool, name, dir / name / "p"));
        }
        qorva::testing::start_on_two_cores([&] {
            server = std::make_unique<qorva::testing::ServerProcess>(
                dir.path(), 0,
                std::map<std::string, std::string>{{"QORVA_TEST_TIMEOUTS_MS", "gate=10000"},
                                                   {"QORVA_TEST_FOLDER_ANSWER_MS", "60000"},
                                                   {"QORVA_TEST_FOLDER_LANE_QUIET_MS", qorva::testing::ms_text(kQuiet)}});
        });
        ASSERT_TRUE(server->wait_until_serving()) << server->stderr_text();
        port = server->port();
    }

    void TearDown() override {
        for (auto& share : shares) share->release();
        for (auto& reply : inside) reply.wait_for(60s);
    }

    // Two requests into each hung share, held there past the quiet bound.
    void hang_two_shares() {
        for (int s = 0; s < 2; ++s) {
            shares[s]->hold(SlowStep::open);
            shares[s]->hold(SlowStep::look);
            for (int i = 0; i < 2; ++i) {
                inside.push_back(std::async(std::launch::async, [this, product = products[s]] {
                    return http_exchange(port, "GET", "/api/v1/generation/products/" + std::to_string(product) +
                                                          "/chapters", {}, {}, 180s);
                }));
            }
            ASSERT_TRUE(shares[s]->held(1, 30s)) << "the requests did not reach the hung share";
        }
        std::this_thread::sleep_for(2 * kQuiet);
    }

    // The page open of `product`, every request at once.
    std::vector<HttpReply> open_page(std::int64_t product) {
        std::vector<std::future<HttpReply>> asked;
        for (const auto& target : page_open_of(product)) {
            asked.push_back(std::async(std::launch::async, [this, target] {
                return http_exchange(port, "GET", target, {}, {}, 60s);
            }));
        }
        std::vector<HttpReply> replies;
        for (auto& reply : asked) replies.push_back(reply.get());
        return replies;
    }

    void expect_answered(const std::vector<HttpReply>& replies, std::int64_t product) {
        const auto targets = page_open_of(product);
        for (std::size_t i = 0; i < replies.size(); ++i) {
            SCOPED_TRACE(targets[i]);
            EXPECT_NE(replies[i].status, 503) << "refused for what other shares hold: " << replies[i].raw;
            EXPECT_EQ(replies[i].status, 200) << replies[i].raw;
        }
    }

    qorva::testing::TempDir dir;
    std::vector<std::unique_ptr<qorva::testing::SlowFolder>> shares;
    std::vector<std::int64_t> products;
    std::unique_ptr<qorva::testing::ServerProcess> server;
    unsigned short port = 0;
    std::vector<std::future<HttpReply>> inside;
};

TEST_F(QuietShares, APageOpenOfAHealthyShareIdlePastItsQuietBoundIsAnsweredWhole) {
    // Read once, then left idle past its quiet bound while the hung shares
    // fill the bound.
    for (const auto& target : page_open_of(products[2])) {
        EXPECT_EQ(http_exchange(port, "GET", target, {}, {}, 30s).status, 200) << target;
    }
    hang_two_shares();
    if (HasFatalFailure()) return;
    struct Case {
        const char* name;
        std::size_t share;
    };
    const Case cases[] = {
        {"read once, then idle", 2},
        {"never read since the start", 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        expect_answered(open_page(products[c.share]), products[c.share]);
    }
}

TEST_F(QuietShares, ARefusalNamesTheShareThatDoesNotAnswer) {
    hang_two_shares();
    if (HasFatalFailure()) return;
    // The hung share was asked and did not answer: a further request of it
    // is refused at once, and says which share, not only what kind.
    const auto from = std::chrono::steady_clock::now();
    const auto refused = http_exchange(
        port, "GET", "/api/v1/generation/products/" + std::to_string(products[0]) + "/outline", {}, {}, 60s);
    EXPECT_LT(std::chrono::steady_clock::now() - from, 5s) << "the refusal waited";
    ASSERT_EQ(refused.status, 503) << refused.raw;
    EXPECT_EQ(reply_code(refused), "docs.folderBusy") << refused.raw;
    EXPECT_FALSE(refused.header("retry-after").empty()) << refused.raw;
    const json body = body_of(refused);
    ASSERT_TRUE(body.is_object() && body.contains("notAnswering")) << refused.raw;
    EXPECT_EQ(fs::path(body["notAnswering"].get<std::string>()), fs::canonical(dir / "hung0")) << refused.raw;

    // A healthy share's page beside it is answered, and names nobody.
    expect_answered(open_page(products[3]), products[3]);
}

}  // namespace
}  // namespace hung_share_quiet_lanes
}  // namespace qorva
