// The real server program's WebSocket commands beside what does not
// answer: products whose folders lie on a share that answers nothing at
// all, and an agent whose model provider took its request and says nothing
// more. The commands into those wait in their lane a few at a time; the
// others are answered with a code, every command ends with a reply, and
// other products' commands and the HTTP API answer at once meanwhile.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "api/ws/client_message.hpp"
#include "db/migration/migration.hpp"
#include "db/pool.hpp"
#include "services/docs_store/outline.hpp"
#include "support/outline_nodes.hpp"
#include "support/product_rows.hpp"
#include "support/server_process.hpp"
#include "support/slow_folder.hpp"
#include "support/test_support.hpp"
#include "tests/api/ws/ws_client.hpp"

namespace qorva {
namespace hung_share_commands {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;
using qorva::testing::http_exchange;
using qorva::testing::WsTestClient;
using SlowStep = qorva::testing::SlowFolder::Step;

// The lane's wait, and a request's wait for its folder, are twice the bound
// of the answers that should come at once: one that waited behind the
// commands into the share is told from one that did not, however loaded
// the machine. Real waits of the server (handed over as milliseconds by
// ms_text): while they last, whatever waits in a line or on the share's
// folder holds what it holds, so a thread others need kept by such a wait
// shows; waits of a few milliseconds would let it go before anyone looks.
constexpr auto kLaneWait = 10s;
constexpr auto kAtOnce = 5s;
// As many products on the share as the server has command threads: one
// command each, none refused by its product's own "one job at a time".
constexpr int kFarProducts = 32;

// A command's last reply (not its start notice nor its progress).
bool is_final_reply(const json& reply) {
    if (!reply.is_object() || !reply.contains("requestId") || !reply["requestId"].is_string()) return false;
    const std::string type = reply.value("type", "");
    return type != "outline.started" && type != "outline.event";
}

json final_reply_to(WsTestClient& client, const std::string& prefix) {
    for (;;) {
        const json reply = json::parse(client.read_text(), nullptr, false);
        if (!is_final_reply(reply)) continue;  // greeting, replay, events, progress
        if (reply["requestId"].get<std::string>().rfind(prefix, 0) == 0) return reply;
    }
}

std::string error_code(const json& reply) {
    if (!reply.contains("error") || !reply["error"].is_object()) return {};
    return reply["error"].value("code", "");
}

// Sends `texts` (each with its own request id "<prefix>…"), spread over
// connections of `per_connection` each, and reads every final reply on
// threads of its own.
class Senders {
public:
    Senders(unsigned short port, const std::vector<std::string>& texts, std::size_t per_connection,
            const std::string& prefix) {
        WsTestClient::Options options;
        options.timeout = 120s;
        for (std::size_t at = 0; at < texts.size(); at += per_connection) {
            clients_.push_back(std::make_unique<WsTestClient>(port, options));
            const std::size_t count = std::min(per_connection, texts.size() - at);
            for (std::size_t i = 0; i < count; ++i) clients_.back()->send_text(texts[at + i]);
            readers_.push_back(std::async(std::launch::async, [this, raw = clients_.back().get(), count, prefix] {
                for (std::size_t i = 0; i < count; ++i) {
                    json reply = final_reply_to(*raw, prefix);
                    std::lock_guard lock(mutex_);
                    got_.push_back(std::move(reply));
                }
            }));
        }
    }
    int answered() const {
        std::lock_guard lock(mutex_);
        return static_cast<int>(got_.size());
    }
    // Every reply, once each connection had all of its own.
    std::vector<json> all(std::chrono::seconds limit) {
        for (auto& reader : readers_) {
            EXPECT_EQ(reader.wait_for(limit), std::future_status::ready) << "a command was never answered";
            if (reader.valid()) reader.get();
        }
        std::lock_guard lock(mutex_);
        return got_;
    }

private:
    std::vector<std::unique_ptr<WsTestClient>> clients_;
    std::vector<std::future<void>> readers_;
    mutable std::mutex mutex_;
    std::vector<json> got_;
};

// Another product's command from a connection of its own, and the HTTP
// API, answer at once: within kAtOnce, half of the lane's wait.
void expect_others_answer(unsigned short port, std::int64_t near) {
    WsTestClient::Options options;
    options.timeout = 30s;
    WsTestClient other(port, options);
    const auto from = std::chrono::steady_clock::now();
    other.send_text(R"({"type":"chapter.batch.fill-missing","requestId":"near","productId":)" +
                    std::to_string(near) + R"(,"documentId":1})");
    const json answered = final_reply_to(other, "near");
    EXPECT_LT(std::chrono::steady_clock::now() - from, kAtOnce) << "another product's command waited: " << answered.dump();
    EXPECT_NE(error_code(answered), "internal.error") << answered.dump();
    const std::string targets[] = {"/api/v1/health", "/api/v1/products",
                                   "/api/v1/generation/products/" + std::to_string(near) + "/outline"};
    for (const auto& target : targets) {
        SCOPED_TRACE(target);
        const auto asked = std::chrono::steady_clock::now();
        const auto reply = http_exchange(port, "GET", target, {}, {}, 10s);
        EXPECT_LT(reply.status, 500) << reply.body;
        EXPECT_LT(std::chrono::steady_clock::now() - asked, kAtOnce) << "the HTTP API waited behind the commands";
    }
}

std::string outline_generate(std::int64_t product, const std::string& request) {
    return R"({"type":"outline.generate","requestId":")" + request + R"(","productId":)" + std::to_string(product) +
           "}";
}

class HungShareCommands : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(dir / "slow");
        slow = std::make_unique<qorva::testing::SlowFolder>(dir / "slow");
        if (!slow->available()) GTEST_SKIP() << "no FUSE here: " << slow->why();
        fs::create_directories(dir / "data");
        auto pool = db::connect_database(dir / "data/qorva.sqlite");
        db::apply_pending_migrations(*pool);
        for (int i = 0; i < kFarProducts; ++i) {
            const std::string name = "far" + std::to_string(i);
            slow->write(name + "/docs/README.md", "# Far\n");
            slow->write(name + "/src/main.c", "int main(void) { return 0; }\n");
            far.push_back(qorva::testing::insert_web_product_on(*pool, "Far " + std::to_string(i), dir / "slow" / name));
        }
        for (int i = 0; i < kFarProducts; ++i) {
            const fs::path root = dir / ("near" + std::to_string(i));
            qorva::testing::write_text_file(root / "docs/README.md", "# Near\n");
            qorva::testing::write_text_file(root / "src/main.c", "int main(void) { return 0; }\n");
            near.push_back(qorva::testing::insert_web_product_on(*pool, "Near " + std::to_string(i), root));
        }
        other = qorva::testing::insert_web_product_on(*pool, "Other", dir / "other");
        qorva::testing::write_text_file(dir / "other/docs/README.md", "# Other\n");
    }

    // Started from this thread, whose mount namespace holds the share.
    void start(std::map<std::string, std::string> env = {}) {
        env.emplace("QORVA_TEST_TIMEOUTS_MS", "gate=" + qorva::testing::ms_text(kLaneWait));
        env.emplace("QORVA_TEST_FOLDER_ANSWER_MS", qorva::testing::ms_text(kLaneWait));
        server = std::make_unique<qorva::testing::ServerProcess>(dir.path(), 0, std::move(env));
        ASSERT_TRUE(server->wait_until_serving()) << server->stderr_text();
        port = server->port();
    }

    // far[0] gets an outline with one feature on the share and an address
    // to explore, and the server a runner that answers the start-up probe
    // and then says nothing: an exploration of far[0] stays starting until
    // it is stopped. The environment to start the server with.
    std::map<std::string, std::string> explorable_far_product() {
        docs_store::OutlineDocument document;
        document.id = 100;
        document.product_id = far[0];
        document.created_at = document.updated_at = "2026-01-01T00:00:00.000Z";
        document.nodes = {qorva::testing::outline_node(1, std::nullopt, 0, "Home", "home"),
                          qorva::testing::outline_node(10, std::nullopt, 1, "Orders", "module"),
                          qorva::testing::outline_node(11, 10, 2, "Refunds", "feature")};
        docs_store::initialize_docs_directory(dir / "outline", document);
        for (const auto& entry : fs::recursive_directory_iterator(dir / "outline")) {
            if (!entry.is_regular_file()) continue;
            slow->write("far0/docs/" + fs::relative(entry.path(), dir / "outline").generic_string(),
                        qorva::testing::read_text_file(entry.path()));
        }
        auto pool = db::connect_database(dir / "data/qorva.sqlite");
        pool->acquire()->execute("UPDATE project SET access_url = 'http://127.0.0.1:9/' WHERE id = ?", {far[0]});
        qorva::testing::write_text_file(dir / "runner/runner.js", "");
        const fs::path node = dir / "node";
        qorva::testing::write_text_file(
            node, "#!/bin/sh\n"
                  "case \"$*\" in *--probe*) echo '{\"runnerVersion\":\"0\",\"protocolVersion\":1,"
                  "\"dependencies\":{\"playwrightCore\":\"1\",\"agentDevice\":\"1\"},"
                  "\"node\":{\"version\":\"v22.12.0\",\"platform\":\"linux\",\"arch\":\"x64\",\"modules\":\"127\"}}'"
                  "; exit 0;; esac\n"
                  "exec sleep 120\n");
        fs::permissions(node, fs::perms::owner_all);
        return {{"QORVA_NODE_BIN", node.string()}, {"QORVA_AGENT_RUNNER_ROOT", (dir / "runner").string()}};
    }

    // An exploration batch of far[0] paused by the user while its item's
    // session was starting (the pause recorded first, then the session
    // stopped, so the batch pauses rather than fails): the id of the batch.
    // The share must answer meanwhile.
    std::string pause_a_far_batch() {
        WsTestClient::Options options;
        options.timeout = 30s;
        WsTestClient client(port, options);
        const auto until = std::chrono::steady_clock::now() + 60s;
        // The first message that `wanted` picks, within the minute.
        auto read_until = [&](const auto& wanted, const std::string& what) {
            while (std::chrono::steady_clock::now() < until) {
                const json message = json::parse(client.read_text(), nullptr, false);
                if (wanted(message)) return message;
            }
            ADD_FAILURE() << "the seeded batch: " << what << " never came";
            return json();
        };
        client.send_text(json{{"type", "exploration.batch.start"}, {"requestId", "seed-start"},
                              {"productId", far[0]}, {"documentId", 100}, {"rootNodeId", 10}}
                             .dump());
        std::string id;
        bool launching = false;
        read_until(
            [&](const json& message) {
                const std::string type = message.value("type", "");
                if (type == "exploration.batch.started" || type == "exploration.batch.failed") {
                    EXPECT_EQ(type, "exploration.batch.started") << message.dump();
                    id = message["batch"].value("id", "");
                }
                if (type == "exploration.toolbar-state" && message["session"].value("status", "") == "launching") {
                    launching = true;
                }
                return (!id.empty() || type == "exploration.batch.failed") && launching;
            },
            "its item's session starting");
        client.send_text(
            json{{"type", "exploration.batch.pause"}, {"requestId", "seed-pause"}, {"batchId", id}}.dump());
        const json paused = read_until([](const json& m) { return m.value("requestId", "") == "seed-pause"; },
                                       "the reply to its pause");
        EXPECT_EQ(paused.value("type", ""), "exploration.batch.paused") << paused.dump();
        const auto stopped = http_exchange(port, "POST", "/api/v1/explore/session/stop", "{}",
                                           {"Content-Type: application/json"}, 30s);
        EXPECT_EQ(stopped.status, 200) << stopped.raw;
        read_until(
            [&](const json& m) {
                return m.value("type", "") == "exploration.batch.updated" && m["batch"].value("id", "") == id &&
                       m["batch"].value("status", "") == "paused";
            },
            "its paused state");
        return id;
    }

    qorva::testing::TempDir dir;
    std::unique_ptr<qorva::testing::SlowFolder> slow;
    std::vector<std::int64_t> far;
    std::vector<std::int64_t> near;
    std::int64_t other = 0;
    std::unique_ptr<qorva::testing::ServerProcess> server;
    unsigned short port = 0;
};

// A reply to a command that could not go on: its lane's busy code, the
// connection's bound, or the command's own refusal. Never an internal error.
void expect_refused_with_a_code(const std::vector<json>& replies, const std::set<std::string>& busy, int at_least) {
    int refused = 0;
    std::string others;
    for (const json& reply : replies) {
        const std::string code = error_code(reply);
        EXPECT_NE(code, "internal.error") << reply.dump();
        EXPECT_NE(code, "outline.internal") << reply.dump();
        if (busy.count(code) || code == "realtime.commandLimitReached") {
            ++refused;
        } else {
            others += reply.dump() + "\n";
        }
    }
    EXPECT_GE(refused, at_least) << "more commands went in than their lane lets:\n" << others;
}

TEST_F(HungShareCommands, OutlineGenerationsIntoAHungShareWaitInTheirLaneAndEachIsAnswered) {
    start();
    slow->hold(SlowStep::open);
    slow->hold(SlowStep::look);
    std::vector<std::string> texts;
    for (int i = 0; i < kFarProducts; ++i) texts.push_back(outline_generate(far[i], "far-" + std::to_string(i)));
    Senders senders(port, texts, 8, "far-");
    ASSERT_TRUE(slow->held(1, 20s)) << "no generation reached the share";
    expect_others_answer(port, other);
    // Within the lane's wait all but the few inside the share are answered.
    EXPECT_TRUE(qorva::testing::wait_until([&] { return senders.answered() >= kFarProducts - 2; }, 30s))
        << senders.answered() << " generations answered while the share hung";
    EXPECT_LE(senders.answered(), kFarProducts - 1) << "no generation was inside the share";
    slow->release();
    const auto replies = senders.all(90s);
    ASSERT_EQ(replies.size(), static_cast<std::size_t>(kFarProducts));
    for (const json& reply : replies) EXPECT_EQ(reply["type"], "outline.failed") << reply.dump();  // no model here
    // The share is what keeps them: their refusal names it, not the model.
    expect_refused_with_a_code(replies, {"docs.folderBusy"}, kFarProducts - 2);
}

TEST_F(HungShareCommands, OutlineGenerationsWhoseProviderNeverAnswersEndWithItsCode) {
    // The agent takes its prompt, says it started, and then waits for its
    // model as an agent does whose provider never answers.
    const fs::path script = dir / "codex-script.json";
    qorva::testing::write_text_file(
        script, json{{"readStdin", true},
                     {"stdout", {R"({"type":"thread.started","thread_id":"t1"})", R"({"type":"turn.started"})"}},
                     {"sleepMs", 120000}}
                    .dump());
    start({{"QORVA_CODEX_PATH", qorva::testing::built_program("tests/fakes/fake_codex").string()},
           {"FAKE_CODEX_SCRIPT", script.string()},
           {"QORVA_TEST_MODEL_QUIET_MS", "500"}});
    const json model = {{"name", "Writer"},       {"provider", "openai"},        {"model", "test-model"},
                        {"baseUrl", "http://127.0.0.1:9/v1"}, {"apiKey", "sk-test-key"},
                        {"modelType", "multimodal"}, {"useMultimodal", true}, {"disabled", false},
                        {"isDefault", true}};
    ASSERT_EQ(http_exchange(port, "POST", "/api/v1/models", model.dump(), {"Content-Type: application/json"}).status,
              201);
    std::vector<std::string> texts;
    for (int i = 0; i < kFarProducts; ++i) texts.push_back(outline_generate(near[i], "near-" + std::to_string(i)));
    Senders senders(port, texts, 8, "near-");
    // Once the first agents were ended, the lane is full of the next ones.
    ASSERT_TRUE(qorva::testing::wait_until([&] { return senders.answered() >= 1; }, 30s)) << "no generation ended";
    expect_others_answer(port, other);
    // The agents inside the lane end at their quiet limit, counted from
    // their last line; the others were answered busy meanwhile.
    const auto replies = senders.all(60s);
    ASSERT_EQ(replies.size(), static_cast<std::size_t>(kFarProducts));
    int not_answering = 0;
    for (const json& reply : replies) {
        EXPECT_EQ(reply["type"], "outline.failed") << reply.dump();
        if (error_code(reply) == "model.providerNotAnswering") ++not_answering;
    }
    EXPECT_GE(not_answering, 1) << "no agent was ended at its quiet limit";
    expect_refused_with_a_code(replies, {"model.busy", "model.providerNotAnswering"}, kFarProducts);
}

// Outline generations of local products whose agent waits a while for a
// model that is slow but within its bounds: the model's lane has the same
// four places over the WebSocket as over HTTP, so three at once all reach
// the agent, and none is answered busy while the others work.
TEST_F(HungShareCommands, ThreeOutlineGenerationsBesideASlowProviderAllReachIt) {
    const fs::path script = dir / "codex-script.json";
    qorva::testing::write_text_file(
        script, json{{"readStdin", true},
                     {"stdout", {R"({"type":"thread.started","thread_id":"t1"})", R"({"type":"turn.started"})"}},
                     {"sleepMs", 2 * std::chrono::milliseconds(kLaneWait).count()}}
                    .dump());
    start({{"QORVA_CODEX_PATH", qorva::testing::built_program("tests/fakes/fake_codex").string()},
           {"FAKE_CODEX_SCRIPT", script.string()}});
    const json model = {{"name", "Writer"},       {"provider", "openai"},        {"model", "test-model"},
                        {"baseUrl", "http://127.0.0.1:9/v1"}, {"apiKey", "sk-test-key"},
                        {"modelType", "multimodal"}, {"useMultimodal", true}, {"disabled", false},
                        {"isDefault", true}};
    ASSERT_EQ(http_exchange(port, "POST", "/api/v1/models", model.dump(), {"Content-Type: application/json"}).status,
              201);
    std::vector<std::string> texts;
    for (int i = 0; i < 3; ++i) texts.push_back(outline_generate(near[i], "slow-" + std::to_string(i)));
    Senders senders(port, texts, 1, "slow-");
    const auto replies = senders.all(120s);
    ASSERT_EQ(replies.size(), 3u);
    for (const json& reply : replies) {
        EXPECT_NE(error_code(reply), "model.busy") << "a generation waited out the lane: " << reply.dump();
        EXPECT_NE(error_code(reply), "docs.folderBusy") << reply.dump();
    }
}

// The same generation asked over HTTP, where it runs inside its request:
// one for each product on the share, all at once. A few wait in the lane
// of the model beside the share; the others are answered its busy code
// with a Retry-After, and the rest of the API answers meanwhile.
TEST_F(HungShareCommands, OutlinesFromTheProjectOverHttpIntoAHungShareWaitInTheirLane) {
    start();
    slow->hold(SlowStep::open);
    slow->hold(SlowStep::look);
    std::vector<std::future<qorva::testing::HttpReply>> asked;
    for (int i = 0; i < kFarProducts; ++i) {
        asked.push_back(std::async(std::launch::async, [&, product = far[i]] {
            return http_exchange(port, "POST",
                                 "/api/v1/generation/products/" + std::to_string(product) +
                                     "/outline/generate-from-project",
                                 "{}", {"Content-Type: application/json"}, 120s);
        }));
    }
    ASSERT_TRUE(slow->held(1, 20s)) << "no generation reached the share";
    expect_others_answer(port, other);
    const auto until = std::chrono::steady_clock::now() + kLaneWait + 10s;
    std::vector<std::future<qorva::testing::HttpReply>> held;
    int busy = 0;
    for (auto& reply : asked) {
        if (reply.wait_until(until) != std::future_status::ready) {
            held.push_back(std::move(reply));
            continue;
        }
        const auto got = reply.get();
        EXPECT_NE(got.status, 0) << "no answer";
        EXPECT_TRUE(got.status < 500 || got.status == 503 || got.status == 504) << got.raw;
        if (got.status == 503) {
            EXPECT_FALSE(got.header("retry-after").empty()) << got.raw;
            ++busy;
        }
    }
    EXPECT_LE(held.size(), 4u) << "more generations went into the share than their lane lets";
    EXPECT_GE(busy, kFarProducts - 4);
    slow->release();
    for (auto& reply : held) {
        ASSERT_EQ(reply.wait_for(90s), std::future_status::ready) << "a generation was never answered";
        const auto got = reply.get();
        EXPECT_NE(got.status, 0) << "no answer";
        EXPECT_NE(got.status, 500) << got.raw;
    }
}

// Batch starts into the hung share, one a product: the outline is read on a
// thread of the share's lane, never on a command thread. The two let in at
// a time are given up once the share has kept quiet for its quiet limit and
// answered 504 "docs.folderNotAnswering", their places handed on; once the
// lane's threads all wait on the share, a start is answered so at once and
// adds no thread. Every start is answered while the share still hangs, and
// a local product's start beside them starts its batch at once.
TEST_F(HungShareCommands, BatchStartsIntoAHungShareAreGivenUpAtItsQuietLimitAndHoldNoCommandThread) {
    constexpr auto kQuiet = 3s;
    constexpr int kStarts = 16;
    docs_store::initialize_docs_directory(dir / "near0/docs", qorva::testing::flat_outline(near[0], {"Setup"}));
    using qorva::testing::ms_text;
    start({{"QORVA_TEST_TIMEOUTS_MS", "gate=" + ms_text(kLaneWait) + ",folder=" + ms_text(kQuiet)}});
    slow->hold(SlowStep::open);
    slow->hold(SlowStep::look);
    const auto start_of = [](std::int64_t product, const std::string& request) {
        return R"({"type":"chapter.batch.start","requestId":")" + request + R"(","productId":)" +
               std::to_string(product) + R"(,"documentId":1,"rootNodeId":1})";
    };
    std::vector<std::string> texts;
    for (int i = 0; i < kStarts; ++i) texts.push_back(start_of(far[i], "far-" + std::to_string(i)));
    Senders senders(port, texts, 4, "far-");
    ASSERT_TRUE(slow->held(1, 20s)) << "no start reached the share";

    // Beside them, a local product's start reads its outline and starts its batch.
    {
        WsTestClient::Options options;
        options.timeout = 30s;
        WsTestClient client(port, options);
        const auto from = std::chrono::steady_clock::now();
        client.send_text(start_of(near[0], "near-start"));
        const json started = final_reply_to(client, "near-start");
        EXPECT_LT(std::chrono::steady_clock::now() - from, kAtOnce) << "a local product's start waited for the share";
        EXPECT_EQ(started.value("type", ""), "chapter.batch.started") << started.dump();
        EXPECT_EQ(started["batch"]["targets"], json::array({1})) << started.dump();
    }
    expect_others_answer(port, other);

    // Every start into the share is answered while it hangs: the two inside
    // at its quiet limit, the next two at theirs, the others at once.
    EXPECT_TRUE(qorva::testing::wait_until([&] { return senders.answered() == kStarts; },
                                           std::chrono::duration_cast<std::chrono::seconds>(kLaneWait + 2 * kQuiet + kAtOnce)))
        << senders.answered() << " of " << kStarts << " starts answered while the share hung";
    int given_up = 0;
    for (const json& reply : senders.all(1s)) {
        EXPECT_EQ(reply.value("type", ""), "chapter.batch.failed") << reply.dump();
        const std::string code = error_code(reply);
        EXPECT_TRUE(code == "docs.folderNotAnswering" || code == "docs.folderBusy" ||
                    code == "realtime.commandLimitReached")
            << reply.dump();
        if (code == "docs.folderNotAnswering") ++given_up;
    }
    EXPECT_GE(given_up, 2) << "no start was given up on the share";
    expect_others_answer(port, other);

    // The lane's threads all wait on the share: one more start is told so at once.
    {
        WsTestClient::Options options;
        options.timeout = 30s;
        WsTestClient client(port, options);
        const auto from = std::chrono::steady_clock::now();
        client.send_text(start_of(far[kStarts], "far-more"));
        const json refused = final_reply_to(client, "far-more");
        EXPECT_LT(std::chrono::steady_clock::now() - from, kAtOnce) << "a start went into the hung share again";
        EXPECT_EQ(error_code(refused), "docs.folderNotAnswering") << refused.dump();
    }
    slow->release();
}

// Every command the decoder knows, read from its own table, sent into
// products on the hung share: each ends with a reply, and other products'
// commands and the HTTP API answer meanwhile. Once with batch ids that name
// no batch (a start then reads the share), once with a batch of a product
// on the share paused for its resume (a resume with notes reads the share
// too, so it must wait in that product's lane as well).
TEST_F(HungShareCommands, EveryCommandTheDecoderKnowsIntoAHungShareIsAnsweredAndHoldsNothingElse) {
    start(explorable_far_product());
    constexpr int kEach = 8;
    int sent = 0;
    auto walk = [&](const std::string& paused_batch) {
        SCOPED_TRACE(paused_batch.empty() ? "no batch" : "batch " + paused_batch);
        slow->hold(SlowStep::open);
        slow->hold(SlowStep::look);
        std::vector<std::string> texts;
        for (const auto& shape : known_client_commands()) {
            // A cancel would end the batch the resumes are to find paused.
            const bool names_the_batch = !paused_batch.empty() && (shape.type == "exploration.batch.resume" ||
                                                                   shape.type == "exploration.batch.pause");
            for (int i = 0; i < kEach; ++i) {
                json command = {{"type", shape.type}};
                bool answers = false;  // a command without a request id ("ping")
                for (const auto& member : shape.members) {
                    const std::string name(member.name);
                    if (name == "notes" && shape.type == "exploration.batch.resume") {
                        command[name] = "Leave the refunds out";
                    }
                    if (!member.required) continue;
                    if (name == "requestId") {
                        command[name] = "far-" + std::to_string(sent);
                        answers = true;
                    } else if (name == "productId") {
                        command[name] = far[sent % kFarProducts];
                    } else if (name == "batchId" && names_the_batch) {
                        command[name] = paused_batch;
                    } else if (member.kind == "integer") {
                        command[name] = 1;
                    } else {
                        command[name] = "unknown-" + std::to_string(sent);
                    }
                }
                ASSERT_TRUE(parse_client_message(command.dump())) << command.dump();
                if (!answers) continue;
                texts.push_back(command.dump());
                ++sent;
            }
        }
        ASSERT_GT(texts.size(), 0u);
        const int count = static_cast<int>(texts.size());
        Senders senders(port, texts, kEach, "far-");
        expect_others_answer(port, other);
        // Only the few inside the share's lanes (the docs folder's, and the
        // model's beside it) wait for the share.
        EXPECT_TRUE(qorva::testing::wait_until([&] { return senders.answered() >= count - 4; }, 60s))
            << senders.answered() << " of " << count << " commands answered while the share hung";
        expect_others_answer(port, other);
        slow->release();
        const auto replies = senders.all(90s);
        ASSERT_EQ(replies.size(), static_cast<std::size_t>(count));
        for (const json& reply : replies) EXPECT_NE(error_code(reply), "internal.error") << reply.dump();
    };
    walk("");
    if (HasFatalFailure()) return;
    const std::string paused = pause_a_far_batch();
    ASSERT_FALSE(paused.empty());
    walk(paused);
}

}  // namespace
}  // namespace hung_share_commands
}  // namespace qorva
