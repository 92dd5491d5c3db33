// The real server program on a seeded database: start-up recovery of an
// interrupted exploration, what the WebSocket replay shows afterwards, the
// gaps and experience the interrupted run leaves, and the stage retry route.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "db/migration/migration.hpp"
#include "db/pool.hpp"
#include "services/exploration/start/experience.hpp"
#include "services/docs_store/node_gaps.hpp"
#include "services/exploration/live/repository.hpp"
#include "core/sha256.hpp"
#include "support/server_process.hpp"
#include "support/test_support.hpp"
#include "tests/support/http_test_client.hpp"
#include "tests/api/ws/ws_client.hpp"

namespace qorva::exploration {
namespace {

namespace fs = std::filesystem;
using qorva::testing::TempDir;

// Runs the built server as a child process for the length of a scope. The constructor returns only
// once the child itself listens on the chosen port and answers the health route with 200, so a
// test can send requests straight away. Leaving the scope, or calling `stop_with`, ends the child
// and waits for it, so what it left in the database and the logs can then be read without racing
// it.
class ServerProcess {
public:
    explicit ServerProcess(const fs::path& workdir) : port_(qorva::testing::free_loopback_port()) {
        const auto program = qorva::testing::built_program("app/qorva");
        fs::create_directories(workdir / "home");
        pid_ = fork();
        if (pid_ == 0) {
            // These calls run in the child, so the test process keeps its own environment. The
            // address, the work folder, the data root and HOME all point at this test's port and
            // folder.
            setenv("QORVA_BIND", ("127.0.0.1:" + std::to_string(port_)).c_str(), 1);
            setenv("QORVA_WORKDIR", workdir.c_str(), 1);
            setenv("QORVA_DATA_ROOT", (workdir / "data").c_str(), 1);
            setenv("HOME", (workdir / "home").c_str(), 1);
            // Append mode lets a second server in the same test add to the log rather than erase
            // the first one's lines. If the file cannot be opened, the server still runs and
            // writes to the test's own output.
            const int log = open((workdir / "console.log").c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
            if (log >= 0) {
                dup2(log, STDOUT_FILENO);
                dup2(log, STDERR_FILENO);
            }
            // execl returns only when it fails. `_exit` then ends the child without running the
            // exit handlers or flushing the buffers it copied from the test process at the fork.
            execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        // Only the server's own listener counts: the port may have been taken
        // since it was chosen, and then the server gives up on it.
        bool listening = false;
        // At most 400 looks with 50 ms between them, so about 20 seconds of sleep before giving
        // up.
        for (int i = 0; i < 400 && !listening; ++i) {
            const auto ports = qorva::testing::own_listening_ports(pid_);
            listening = std::find(ports.begin(), ports.end(), port_) != ports.end();
            // WNOHANG makes this a poll: 0 means the child still runs, its own pid means it has
            // ended and has now been reaped. Without it, a server that fails at start would cost
            // the whole wait before the test heard of it.
            if (!listening && waitpid(pid_, nullptr, WNOHANG) == pid_) {
                pid_ = -1;
                throw std::runtime_error("server ended before it listened on its port; see " + (workdir / "console.log").string());
            }
            if (!listening) usleep(50 * 1000);
        }
        // Listening is not yet serving, so a second loop of the same length asks for health. It is
        // skipped when the port was never seen, which leads straight to the throw below it.
        for (int i = 0; i < 400 && listening; ++i) {
            try {
                // A refused or broken exchange throws and a server still starting may answer
                // another status; both just lead to the next try.
                if (qorva::testing::raw_http_exchange(port_, "GET /api/v1/health HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n").status == 200) return;
            } catch (const std::exception&) {
            }
            usleep(50 * 1000);
        }
        throw std::runtime_error("server did not start");
    }
    ~ServerProcess() {
        // The pid is -1 once `stop_with` has reaped the child. The guard must stay: kill with -1
        // would signal every process the user may signal, and with 0 the test's own process group.
        if (pid_ <= 0) return;
        kill(pid_, SIGINT);
        int status = 0;
        // The wait has no time limit, so code after the scope runs only when the server is gone.
        waitpid(pid_, &status, 0);
    }
    unsigned short port() const { return port_; }

    // Sends `signal` and waits for the exit; the exit status, or -1.
    int stop_with(int signal) {
        kill(pid_, signal);
        int status = 0;
        waitpid(pid_, &status, 0);
        // A reaped pid may be given to another process, so it is forgotten here and the destructor
        // then does nothing.
        pid_ = -1;
        // A child ended by a signal has no exit status. It gives -1, so a crash cannot be taken
        // for the 0 of an orderly end.
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    // Posts to the retry route with an empty body, which Content-Length 0 states. The proof header
    // is made for this server's own port, so it cannot be shared between two servers of one test.
    qorva::testing::RawHttpReply retry() const {
        return qorva::testing::raw_http_exchange(
            port_, "POST /api/v1/explore/session/stage/retry HTTP/1.1\r\nHost: 127.0.0.1\r\n" + qorva::testing::proof_header_line(port_) +
                       "Content-Length: 0\r\n\r\n");
    }

private:
    unsigned short port_ = 0;
    pid_t pid_ = -1;
};

// Gives each test its own folder with a migrated database, which the test seeds by direct SQL.
// `data()` is the same folder that `ServerProcess` passes as the data root when it is given
// `temp.path()`, so the helpers and the server work on one file. Rows that start-up is meant to
// act on have to be written before the server is built.
class ExplorationServer : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(data());
        auto pool = db::Pool::open(data() / "qorva.sqlite");
        // The schema is put in place here because tests insert rows before any server has run.
        db::apply_pending_migrations(*pool);
    }

    fs::path data() const { return temp.path() / "data"; }

    // Runs one statement and gives the last inserted row id. The id is read on the connection that
    // ran the statement, since SQLite keeps it per connection.
    std::int64_t exec(const std::string& sql, const std::vector<db::DbValue>& params = {}) {
        auto pool = db::Pool::open(data() / "qorva.sqlite");
        auto connection = pool->acquire();
        connection->execute(sql, params);
        return connection->last_insert_rowid();
    }

    std::string text(const std::string& sql, const std::vector<db::DbValue>& params = {}) {
        auto pool = db::Pool::open(data() / "qorva.sqlite");
        auto connection = pool->acquire();
        db::Statement statement(*connection, sql);
        statement.bind_all(params);
        if (!statement.step()) return "<none>";
        return statement.column_text(0);
    }

    std::int64_t add_product() {
        return exec("INSERT INTO project (name, title, access_url, environment, document_language, project_type, docs_path, created_at, updated_at) "
                    "VALUES ('demo', 'demo', 'https://app.test', 'test', 'zh-CN', 'web', ?, 'x', 'x')",
                    {(temp.path() / "docs").string()});
    }

    TempDir temp;
};

// The script the interrupted stage had stored. Its owner id 7 is the session's `outline_node_id`,
// and s1 and s2 are the keys of the scenario results seeded beside it. The one typed value, alice
// in s1, and the one uncovered area are looked for again in the experience file and the gap file.
const std::string kScript = R"(version: 2
kind: explorationScript
owner: {kind: node, id: '7'}
name: 登录
setup:
  - action: navigate
    value: https://app.test/login
scenarios:
  - scenarioId: s1
    title: 正常登录
    steps:
      - action: fill
        locator: {strategy: text, value: 用户名}
        value: alice
  - scenarioId: s2
    title: 失败登录
    steps:
      - action: scroll
uncoveredAreas: [导出功能]
)";

// Seeds a run cut off in the middle, starts the server on it, checks what a WebSocket client is
// told, then stops the server and checks the rows and files it left. The two sessions take
// different ways: the exploring one becomes interrupted and can be replayed, the queued one simply
// fails.
TEST_F(ExplorationServer, InterruptedRunIsRecoveredRecordedAndReplayed) {
    const auto product = add_product();
    const auto session = exec(
        "INSERT INTO exploration_session (product_id, status, created_at, updated_at, outline_node_id, workflow, stage, stage_status, current_url) "
        "VALUES (?, 'exploring', 'x', 'x', 7, 'staged', 'ui-implementation', 'running', 'https://app.test/login')",
        {product});
    const auto queued = exec("INSERT INTO exploration_session (product_id, status, created_at, updated_at) VALUES (?, 'queued', 'x', 'x')",
                             {product});
    // Each part of this output feeds a different result: s1 succeeded and goes into the
    // experience, the gap of the failed s2 becomes a gap with source scenario, `remainingGaps` one
    // with source stage, and the script's uncovered area one with source ir.
    Json output = Json::object();
    output["irYaml"] = kScript;
    output["revision"] = 4;
    output["scenarios"] = Json::parse(
        R"({"s1":{"scenarioId":"s1","title":"t","status":"succeeded","summary":"","changedFiles":[],"gaps":[],"attempt":1,"threadFallback":false},)"
        R"("s2":{"scenarioId":"s2","title":"t","status":"failed","summary":"缺少数据","changedFiles":[],"gaps":["没有测试账号"],"attempt":1,"threadFallback":false}})");
    output["remainingGaps"] = Json::array({Json{{"description", "支付未验证"}, {"reason", "外部依赖"}}});
    // Two stage rows for one session, hence the session id twice in the parameters. The succeeded
    // one is there to show that recovery leaves a finished stage alone.
    exec("INSERT INTO exploration_stage (session_id, stage, status, output_json, created_at, updated_at) "
         "VALUES (?, 'ui-implementation', 'running', ?, 'x', 'x'), (?, 'ui-draft', 'succeeded', NULL, 'x', 'x')",
         {session, to_json_text(output), session});
    // An action sent out but never answered: nobody can tell whether the click happened, so
    // recovery has to mark it uncertain rather than failed.
    exec("INSERT INTO exploration_action (session_id, request_id, action, delivery_status, created_at, updated_at) "
         "VALUES (?, 'req-1', 'click', 'dispatched', 'x', 'x')",
         {session});

    // A device picture the previous run had not read yet.
    qorva::testing::write_text_file(data() / "tmp" / "mobile-shots" / "before-1.png", "stale picture");

    {
        // The block ends the server before the database and the files are checked, so those checks
        // see its final state.
        ServerProcess server(temp.path());
        qorva::testing::WsTestClient client(server.port());
        // The client sends nothing; the messages come by themselves on connecting and are read in
        // a fixed order: connected, toolbar state, events.
        EXPECT_EQ(client.read_text(), R"({"type":"connected"})");
        EXPECT_FALSE(fs::exists(data() / "tmp" / "mobile-shots" / "before-1.png")) << "cleared at start-up";
        const Json toolbar = Json::parse(client.read_text());
        ASSERT_EQ(toolbar["type"], "exploration.toolbar-state");
        EXPECT_EQ(toolbar["session"]["status"], "interrupted");
        EXPECT_EQ(toolbar["session"]["sessionId"], session);
        EXPECT_EQ(toolbar["session"]["stageStatus"], "interrupted");
        // The resume note goes out by its code, with the English words beside it.
        EXPECT_EQ(toolbar["session"]["lastStepI18n"]["code"], "server.exploration.serverInterrupted");
        EXPECT_EQ(toolbar["session"]["lastStep"], toolbar["session"]["lastStepI18n"]["fallback"]);
        EXPECT_EQ(toolbar["session"]["lastErrorCode"], "exploration.interrupted");
        // The product's `access_url` has no /login, so a fall back to the product's address would
        // show here.
        EXPECT_EQ(toolbar["session"]["startUrl"], "https://app.test/login");
        const Json events = Json::parse(client.read_text());
        EXPECT_EQ(events["type"], "exploration.events");
        EXPECT_EQ(events["sessionId"], session);

        // No command loop runs for the recovered session yet: the rows are
        // reset, and the retry says the session is not ready.
        const auto retried = server.retry();
        EXPECT_EQ(retried.status, 409u);
        EXPECT_EQ(retried.body, R"({"code":"exploration.notReady","message":"Exploration not ready."})");

        // The retention pass runs beside serving and reports what it removed (nothing here is old).
        bool reported = false;
        // The pass is not tied to any request, so its line is polled for, with up to 10 seconds of
        // sleep. The server's console output goes to this file through the descriptors set in
        // `ServerProcess`.
        for (int i = 0; i < 200 && !reported; ++i) {
            reported = qorva::testing::read_text_file(temp.path() / "console.log")
                           .find("expired exploration history cleanup complete report=ExplorationRetentionReport { plans: 0, "
                                 "sessions: 0, steps: 0, evidence_assets: 0, actions: 0, stages: 0, experiences: 0, "
                                 "cache_entries: 0, recordings: 0, artifacts: 0, artifact_errors: 0 }") != std::string::npos;
            if (!reported) usleep(50 * 1000);
        }
        EXPECT_TRUE(reported);
    }

    EXPECT_EQ(text("SELECT status || '|' || stage_status FROM exploration_session WHERE id = ?", {session}), "interrupted|interrupted");
    // This session had no stage and had not begun, so there is nothing to resume: it fails with a
    // plain reason instead of becoming interrupted.
    EXPECT_EQ(text("SELECT status || '|' || failure_reason FROM exploration_session WHERE id = ?", {queued}), "failed|service restarted");
    EXPECT_EQ(text("SELECT delivery_status || '|' || error_code FROM exploration_action WHERE request_id = 'req-1'"),
              "uncertain|exploration.serviceRestarted");
    EXPECT_EQ(text("SELECT status FROM exploration_stage WHERE session_id = ? AND stage = 'ui-draft'", {session}), "succeeded");

    // The gap file is found by product and outline node, here node 7, not by session.
    const auto gaps = docs_store::read_node_gaps_file(docs_store::node_gaps_dir(data(), product, 7) / "node-gaps.yaml");
    std::vector<std::string> descriptions;
    for (const auto& gap : gaps) descriptions.push_back(gap.description + "/" + gap.source);
    // The order is checked too: scenario gaps, then the stage's remaining ones, then the script's
    // uncovered areas.
    EXPECT_EQ(descriptions, (std::vector<std::string>{"没有测试账号/scenario", "支付未验证/stage", "导出功能/ir"}));
    const auto files = list_experience_files(exploration_experience_dir(data(), product, 7));
    ASSERT_EQ(files.size(), 1u);
    const std::string experience = qorva::testing::read_text_file(files[0]);
    EXPECT_NE(experience.find("scenarioId: s1"), std::string::npos) << experience;
    // s2 failed, and only scenarios that succeeded are kept as experience.
    EXPECT_EQ(experience.find("scenarioId: s2"), std::string::npos);
    // The value typed in s1 is stored as a placeholder, so the recorded step does not carry the
    // run's own input.
    EXPECT_NE(experience.find("'{{用户输入}}'"), std::string::npos);
    EXPECT_NE(experience.find("outcome: interrupted"), std::string::npos);
    EXPECT_NE(experience.find("- 导出功能"), std::string::npos);
}

// Both refusals are 409, so the code in the body is what tells them apart: no session at all in
// the first half, a session whose stage is already completed in the second.
TEST_F(ExplorationServer, RetryAnswersWithoutAStageOrOnACompletedOne) {
    {
        // This server runs on a database without sessions and is gone before the rows for the
        // second one are inserted.
        ServerProcess server(temp.path());
        const auto reply = server.retry();
        EXPECT_EQ(reply.status, 409u);
        EXPECT_EQ(reply.body, R"({"code":"exploration.stageMissing","message":"Exploration stage missing."})");
    }
    const auto product = add_product();
    exec("INSERT INTO exploration_session (product_id, status, created_at, updated_at, workflow, stage, stage_status) "
         "VALUES (?, 'finishing', 'x', 'x', 'staged', 'completed', 'succeeded')",
         {product});
    ServerProcess server(temp.path());
    const auto reply = server.retry();
    EXPECT_EQ(reply.status, 409u);
    EXPECT_EQ(reply.body, R"({"code":"exploration.stageCompleted","message":"Exploration stage completed."})");
}

// The finish route gives the same notReady answer as a retry on a recovered session, although here
// there is no session row at all.
TEST_F(ExplorationServer, FinishingWithoutASessionIsRefused) {
    ServerProcess server(temp.path());
    const auto reply = qorva::testing::raw_http_exchange(
        server.port(), "POST /api/v1/explore/session/finish HTTP/1.1\r\nHost: 127.0.0.1\r\n" +
                           qorva::testing::proof_header_line(server.port()) + "Content-Length: 0\r\n\r\n");
    EXPECT_EQ(reply.status, 409u);
    EXPECT_EQ(reply.body, R"({"code":"exploration.notReady","message":"Exploration not ready."})");
}

// An agent's MCP event stream stays open until the agent goes; shutting the
// server down ends it instead of waiting out the connection drain time, and
// nothing is cut.
TEST_F(ExplorationServer, ShutDownEndsOpenMcpEventStreams) {
    const auto product = add_product();
    const auto session = exec("INSERT INTO exploration_session (product_id, status, created_at, updated_at, workflow, stage, stage_status) "
                              "VALUES (?, 'finishing', 'x', 'x', 'staged', 'completed', 'succeeded')",
                              {product});
    // The table holds the hash of the token, while the requests below send the token itself as the
    // bearer value.
    exec("INSERT INTO exploration_bridge_token (session_id, token_hash, created_at, updated_at) VALUES (?, ?, 'x', 'x')",
         {session, sha256_hex("stream-token")});
    ServerProcess server(temp.path());
    const std::string host = "Host: 127.0.0.1:" + std::to_string(server.port()) + "\r\n";
    const std::string auth = "Authorization: Bearer stream-token\r\n";

    // Reads from `fd` until `until` has arrived or the connection ends.
    const auto read_until = [](int fd, std::string& raw, std::string_view until) {
        char buffer[4096];
        // The search covers all of `raw`, which keeps its text between calls, so a marker split
        // over two reads is found and one that came earlier ends the loop without another read.
        while (raw.find(until) == std::string::npos) {
            const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
            // 0 is an orderly close and a negative value an error; either way the marker has not
            // come and the caller keeps what did arrive.
            if (got <= 0) return false;
            raw.append(buffer, static_cast<std::size_t>(got));
        }
        return true;
    };
    const auto send_all = [](int fd, const std::string& text) {
        // MSG_NOSIGNAL turns a write to a closed connection into an error, where SIGPIPE would end
        // the whole test program. A partly sent text counts as a failure.
        return ::send(fd, text.data(), text.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(text.size());
    };

    const std::string initialize =
        R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-03-26","capabilities":{},)"
        R"("clientInfo":{"name":"agent","version":"1"}}})";
    const int opener = qorva::testing::connect_loopback(server.port());
    ASSERT_GE(opener, 0);
    ASSERT_TRUE(send_all(opener, "POST /api/v1/explore/mcp HTTP/1.1\r\n" + host + auth +
                                     "Accept: application/json, text/event-stream\r\nContent-Type: application/json\r\n"
                                     "Connection: close\r\nContent-Length: " + std::to_string(initialize.size()) +
                                     "\r\n\r\n" + initialize));
    std::string opened;
    // The result is not needed: if the headers never came in full, the checks on `opened` below
    // fail and print what was read.
    read_until(opener, opened, "\r\n\r\n");
    ::close(opener);
    ASSERT_TRUE(opened.starts_with("HTTP/1.1 200")) << opened;
    const auto id_at = opened.find("Mcp-Session-Id: ");
    ASSERT_NE(id_at, std::string::npos) << opened;
    // 16 is the length of "Mcp-Session-Id: " with its blank. With the name at 40 and the line end
    // at 66, the id is the 10 characters from 56 on.
    const std::string mcp_session = opened.substr(id_at + 16, opened.find("\r\n", id_at) - id_at - 16);

    const int stream = qorva::testing::connect_loopback(server.port());
    ASSERT_GE(stream, 0);
    ASSERT_TRUE(send_all(stream, "GET /api/v1/explore/mcp HTTP/1.1\r\n" + host + auth +
                                     "Accept: text/event-stream\r\nMcp-Session-Id: " + mcp_session + "\r\n\r\n"));
    std::string streamed;
    // ":\n\n" is an empty comment in an event stream. Waiting for it proves the stream is open and
    // has carried something before the signal is sent.
    ASSERT_TRUE(read_until(stream, streamed, ":\n\n")) << streamed;
    ASSERT_TRUE(streamed.starts_with("HTTP/1.1 200")) << streamed;

    const auto signalled = std::chrono::steady_clock::now();
    // `stop_with` comes back only when the process has exited, so the time measured covers the
    // whole shutdown while `stream` is still open on this side.
    EXPECT_EQ(server.stop_with(SIGTERM), 0);
    // Not a speed goal: only that the server did not sit out its 10-second drain.
    EXPECT_LT(std::chrono::steady_clock::now() - signalled, std::chrono::seconds(10));
    // The stream was ended by the server: its last chunk came before the close.
    read_until(stream, streamed, "0\r\n\r\n");
    ::close(stream);
    // A chunk of size 0 ends a chunked body, so it tells an orderly end from a cut connection.
    // Bytes that arrived before the server exited can still be read from the socket afterwards.
    EXPECT_NE(streamed.find("0\r\n\r\n"), std::string::npos) << streamed;
    const std::string log = qorva::testing::read_text_file(temp.path() / "logs/serve.log");
    EXPECT_NE(log.find("shutdown requested"), std::string::npos) << log;
    EXPECT_EQ(log.find("shutdown cut open connections"), std::string::npos) << log;
}

}  // namespace
}  // namespace qorva::exploration
