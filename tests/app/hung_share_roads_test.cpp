// The real server program beside a product whose folders lie on a share
// that answers nothing at all: the routes that reach the product's folders
// although their path names no product (an applied draft, an exploration's
// start and configuration) and its chats wait in their lane, a few at a
// time; the others are answered with a code and a Retry-After, and health,
// the product list and another product's pages answer at once meanwhile,
// and so does the chapter of a generation session of that other product,
// however many asks for sessions wait on the share. Once the share answers
// again, every request held has its answer.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <map>
#include <mutex>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "db/migration/migration.hpp"
#include "db/pool.hpp"
#include "services/docs_store/chapters.hpp"
#include "services/docs_store/layout.hpp"
#include "support/product_rows.hpp"
#include "support/server_process.hpp"
#include "support/slow_folder.hpp"
#include "support/test_support.hpp"
#include "tests/api/ws/ws_client.hpp"

namespace qorva {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;
using qorva::testing::HttpReply;
using qorva::testing::reply_code;
using qorva::testing::http_exchange;
using SlowStep = qorva::testing::SlowFolder::Step;

// The lane's wait, and a request's wait for its folder, are twice the bound
// of the answers that should come at once: one that waited behind the
// requests into the share is told from one that did not, however loaded
// the machine. Real waits of the server (handed over as milliseconds by
// ms_text): while they last, whatever waits in a line or on the share's
// folder holds what it holds, so a thread others need kept by such a wait
// shows; waits of a few milliseconds would let it go before anyone looks.
constexpr auto kLaneWait = 10s;
constexpr auto kAtOnce = 5s;

class HungShareRoads : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(dir / "slow");
        slow = std::make_unique<qorva::testing::SlowFolder>(dir / "slow");
        if (!slow->available()) GTEST_SKIP() << "no FUSE here: " << slow->why();
        slow->write("far/docs/README.md", "# Far\n");
        slow->write("far/docs/_sidebar.md", "* [Intro](chapters/1.md)\n");
        qorva::testing::write_text_file(dir / "near/docs/README.md", "# Near\n");
        {
            fs::create_directories(dir / "data");
            auto pool = db::connect_database(dir / "data/qorva.sqlite");
            db::apply_pending_migrations(*pool);
            far = qorva::testing::insert_web_product_on(*pool, "Far", dir / "slow/far");
            near = qorva::testing::insert_web_product_on(*pool, "Near", dir / "near");
            seed(*pool);
        }
        // Started from this thread, whose mount namespace holds the share.
        server = std::make_unique<qorva::testing::ServerProcess>(
            dir.path(), 0,
            std::map<std::string, std::string>{
                {"QORVA_TEST_TIMEOUTS_MS", "gate=" + qorva::testing::ms_text(kLaneWait)},
                {"QORVA_TEST_FOLDER_ANSWER_MS", qorva::testing::ms_text(kLaneWait)}});
        ASSERT_TRUE(server->wait_until_serving()) << server->stderr_text();
        port = server->port();
        // Nothing of the share answers from now on: no look at a name, no open.
        slow->hold(SlowStep::open);
        slow->hold(SlowStep::look);
    }

    // What a case needs stored before the server starts.
    virtual void seed(db::Pool&) {}

    qorva::testing::TempDir dir;
    std::unique_ptr<qorva::testing::SlowFolder> slow;
    std::int64_t far = 0;
    std::int64_t near = 0;
    std::unique_ptr<qorva::testing::ServerProcess> server;
    unsigned short port = 0;
};

TEST_F(HungShareRoads, RoutesIntoAShareThatNeverAnswersWaitInTheirLaneAndHoldNothingElse) {
    const std::string far_id = std::to_string(far);
    struct Case {
        const char* label;
        std::string method;
        std::string target;
        std::string body;
    };
    const Case cases[] = {
        {"an applied draft", "POST", "/api/v1/generation/drafts/d1/apply", R"({"productId":)" + far_id + "}"},
        {"an exploration's start", "POST", "/api/v1/explore/session",
         R"({"productId":)" + far_id + R"(,"nodeId":1})"},
        {"an exploration's configuration", "GET", "/api/v1/explore/config?productId=" + far_id + "&nodeId=1", {}},
        {"a chapter's chat", "POST", "/api/v1/generation/products/" + far_id + "/chapters/1/chat",
         R"({"instruction":"Shorter"})"},
        {"a document's chat", "POST", "/api/v1/generation/products/" + far_id + "/documents/1/chat",
         R"({"instruction":"Shorter"})"},
    };
    const std::string others[] = {
        "/api/v1/health",
        "/api/v1/products",
        "/api/v1/products/" + std::to_string(near),
        "/api/v1/generation/products/" + std::to_string(near) + "/chapters",
    };
    std::vector<std::future<HttpReply>> held;  // answered once the share answers
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        std::vector<std::future<HttpReply>> asked;
        for (int i = 0; i < 10; ++i) {
            asked.push_back(std::async(std::launch::async, [&, c] {
                return http_exchange(port, c.method, c.target, c.body,
                                     c.body.empty() ? std::vector<std::string>{}
                                                    : std::vector<std::string>{"Content-Type: application/json"},
                                     120s);
            }));
        }
        for (const auto& target : others) {
            SCOPED_TRACE(target);
            const auto from = std::chrono::steady_clock::now();
            const auto reply = http_exchange(port, "GET", target, {}, {}, 30s);
            EXPECT_LT(reply.status, 500) << reply.body;
            EXPECT_LT(std::chrono::steady_clock::now() - from, kAtOnce) << "waited behind the hung share";
        }
        // One deadline for the ten: the lane's wait, and a margin for the load.
        const auto until = std::chrono::steady_clock::now() + kLaneWait + 5s;
        int answered = 0;
        for (auto& reply : asked) {
            if (reply.wait_until(until) != std::future_status::ready) {
                held.push_back(std::move(reply));
                continue;
            }
            const HttpReply got = reply.get();
            ++answered;
            // The request's own refusal (a draft that is not there), or its
            // lane's: a code with a Retry-After. Never a 500.
            if (got.status < 500) continue;
            EXPECT_TRUE(got.status == 503 || got.status == 504) << got.raw;
            EXPECT_FALSE(got.header("retry-after").empty()) << got.raw;
            const std::string code = reply_code(got);
            EXPECT_TRUE(code == "docs.folderBusy" || code == "model.busy" || code == "docs.folderNotAnswering" ||
                        code == "project.folderNotAnswering")
                << got.raw;
        }
        EXPECT_GE(answered, 8) << "more than a lane's workers went into the share";
    }
    // The share answers again: every request held gets its answer, none a 500.
    slow->release();
    for (auto& reply : held) {
        ASSERT_EQ(reply.wait_for(60s), std::future_status::ready) << "a request into the share was never answered";
        const HttpReply got = reply.get();
        EXPECT_NE(got.status, 0) << "no answer";
        EXPECT_LT(got.status, 500) << got.raw;
    }
}

// 32 batch starts into the share, from four connections: two enter the
// share (their reads on threads of its lane), the others wait without a
// thread and are answered with a code (the folder's lane busy, or the
// connection's bound); another product's start, from another connection,
// is answered at once meanwhile, and the two inside answer once the share
// does, or at its quiet limit (hung_share_commands_test.cpp).
TEST_F(HungShareRoads, BatchStartsIntoTheShareLeaveOtherProductsCommandsAnswered) {
    constexpr int kConnections = 4;
    constexpr int kPerConnection = 8;
    const auto start_text = [](std::int64_t product, const std::string& request) {
        return R"({"type":"chapter.batch.start","requestId":")" + request + R"(","productId":)" +
               std::to_string(product) + R"(,"documentId":1,"rootNodeId":1})";
    };
    const auto reply_to = [](qorva::testing::WsTestClient& client, const std::string& prefix) {
        for (;;) {
            const json reply = json::parse(client.read_text(), nullptr, false);
            if (!reply.is_object() || !reply.contains("requestId")) continue;  // greeting, replay, events
            const std::string request = reply["requestId"].get<std::string>();
            if (request.rfind(prefix, 0) == 0) return reply;
        }
    };
    qorva::testing::WsTestClient::Options options;
    options.timeout = 90s;
    std::vector<std::unique_ptr<qorva::testing::WsTestClient>> clients;
    for (int c = 0; c < kConnections; ++c) {
        clients.push_back(std::make_unique<qorva::testing::WsTestClient>(port, options));
        for (int i = 0; i < kPerConnection; ++i) {
            clients.back()->send_text(start_text(far, "far-" + std::to_string(c) + "-" + std::to_string(i)));
        }
    }
    ASSERT_TRUE(slow->held(1, 20s)) << "no start reached the share";
    qorva::testing::WsTestClient other(port, options);
    const auto from = std::chrono::steady_clock::now();
    other.send_text(start_text(near, "near"));
    const json answered = reply_to(other, "near");
    EXPECT_LT(std::chrono::steady_clock::now() - from, kAtOnce) << "another product's start waited for the share";
    EXPECT_TRUE(answered["type"] == "chapter.batch.started" || answered["type"] == "chapter.batch.failed")
        << answered.dump();
    const auto health_from = std::chrono::steady_clock::now();
    EXPECT_EQ(http_exchange(port, "GET", "/api/v1/products", {}, {}, 10s).status, 200);
    EXPECT_LT(std::chrono::steady_clock::now() - health_from, kAtOnce);

    // Within the lane's wait, all but the two inside the share are answered
    // with a code; those two answer once the share does (their quiet limit
    // is the default 20 s, well past the lane's 10 s wait).
    std::mutex mutex;
    std::vector<json> got;
    std::vector<std::future<void>> readers;
    for (auto& client : clients) {
        readers.push_back(std::async(std::launch::async, [&, raw = client.get()] {
            for (int i = 0; i < kPerConnection; ++i) {
                json reply = reply_to(*raw, "far-");
                std::lock_guard lock(mutex);
                got.push_back(std::move(reply));
            }
        }));
    }
    const auto answered_count = [&] {
        std::lock_guard lock(mutex);
        return static_cast<int>(got.size());
    };
    EXPECT_TRUE(qorva::testing::wait_until(
        [&] { return answered_count() >= kConnections * kPerConnection - 2; }, 30s))
        << answered_count() << " starts answered while the share hung";
    EXPECT_LE(answered_count(), kConnections * kPerConnection - 2) << "a start inside the share answered";
    slow->release();
    for (auto& reader : readers) {
        ASSERT_EQ(reader.wait_for(60s), std::future_status::ready) << "a start was never answered";
        reader.get();
    }
    int refused = 0;
    for (const json& reply : got) {
        if (reply["type"] != "chapter.batch.failed") continue;
        const std::string code = reply["error"]["code"].get<std::string>();
        EXPECT_NE(code, "internal.error") << reply.dump();
        if (code == "docs.folderBusy" || code == "realtime.commandLimitReached") ++refused;
    }
    EXPECT_GE(refused, kConnections * kPerConnection - 2) << "more starts went into the share than its lane lets";
}

// A generation session of each product, as their chapters' heads carry them.
class HungShareSessions : public HungShareRoads {
protected:
    static constexpr std::int64_t kNearSession = 1'766'000'000'000'000'001;
    static constexpr std::int64_t kFarSession = 1'766'000'000'000'000'002;

    // A chapter of node 1 of `product` in `docs`, of session `session`.
    static void write_chapter(const fs::path& docs, std::int64_t product, std::int64_t session,
                              const std::string& status) {
        docs_store::ChapterRecord chapter;
        chapter.id = chapter.node_id = 1;
        chapter.session_id = session;
        chapter.mode = "auto";
        chapter.status = status;
        chapter.created_at = chapter.updated_at = "2026-01-01T00:00:00.000Z";
        docs_store::write_chapter_file({docs, product}, chapter);
    }

    void seed(db::Pool&) override {
        // The far chapter is written beside the share and copied into it
        // (the share takes no writes, so its cancel must find nothing to
        // write), and a look at it reaches the share. The start reads both
        // products' chapters before the share stops answering.
        write_chapter(dir / "far-copy", far, kFarSession, "succeeded");
        slow->write("far/docs/chapters/1.md",
                    qorva::testing::read_text_file(docs_store::chapter_file_path({dir / "far-copy", far}, 1)));
        write_chapter(dir / "near/docs", near, kNearSession, "succeeded");
    }
};

// Asks for the far product's session wait on the share; the near product's
// session is read and cancelled at once meanwhile, and a session no chapter
// carries is told so at once, without a look at any folder.
TEST_F(HungShareSessions, ASessionOfALocalProductIsAnsweredWhileSessionsOnTheShareWait) {
    // The near session's chapter is left "running" by a run that is gone
    // (written after the start, which marks such chapters failed).
    write_chapter(dir / "near/docs", near, kNearSession, "running");
    const auto session = [](std::int64_t id) { return "/api/v1/generation/sessions/" + std::to_string(id); };
    std::vector<std::future<HttpReply>> held;
    for (int i = 0; i < 6; ++i) {
        held.push_back(std::async(std::launch::async, [&, i] {
            return http_exchange(port, i % 2 ? "POST" : "GET", session(kFarSession) + (i % 2 ? "/cancel" : ""), {},
                                 {}, 120s);
        }));
    }
    ASSERT_TRUE(slow->held(1, 20s)) << "the asks did not reach the share";
    struct Case {
        const char* label;
        std::int64_t session;
        const char* method;
        const char* tail;
        int code;
        const char* status;  // the chapter's, or the error's code
    };
    const Case cases[] = {
        {"the chapter, shown interrupted", kNearSession, "GET", "", 200, "failed"},
        {"its cancel", kNearSession, "POST", "/cancel", 200, "cancelled"},
        {"the chapter once cancelled", kNearSession, "GET", "", 200, "cancelled"},
        {"a session no chapter carries", 77, "GET", "", 404, "chapter.notFound"},
        {"its cancel", 77, "POST", "/cancel", 404, "chapter.notFound"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const auto from = std::chrono::steady_clock::now();
        const auto reply = http_exchange(port, c.method, session(c.session) + c.tail, {}, {}, 30s);
        EXPECT_LT(std::chrono::steady_clock::now() - from, kAtOnce) << "waited behind the hung share";
        // Not an ASSERT: the asks held must still be let go below.
        EXPECT_EQ(reply.status, c.code) << reply.raw;
        if (reply.status == c.code) {
            const auto shown = json::parse(reply.body);
            EXPECT_EQ(shown[c.code == 200 ? "status" : "code"], c.status);
        }
    }
    // The share answers again: every ask held gets its answer, none a 500.
    slow->release();
    for (auto& reply : held) {
        ASSERT_EQ(reply.wait_for(60s), std::future_status::ready) << "an ask on the share was never answered";
        const HttpReply got = reply.get();
        EXPECT_NE(got.status, 0) << "no answer";
        // No chapter there, or the lane's refusal with a Retry-After.
        if (got.status < 500) continue;
        EXPECT_TRUE(got.status == 503 || got.status == 504) << got.raw;
        EXPECT_FALSE(got.header("retry-after").empty()) << got.raw;
    }
}

}  // namespace
}  // namespace qorva
