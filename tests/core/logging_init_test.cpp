// Process-wide logging set-up: only the first init's channel state and
// outputs stay in force, so one set-up runs per test process, before any case.
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include "core/channel_log.hpp"
#include "core/error.hpp"
#include "core/log.hpp"
#include "core/logging.hpp"
#include "http/router.hpp"
#include "support/test_support.hpp"

namespace qorva {
namespace {

namespace fs = std::filesystem;
using qorva::testing::EnvGuard;
using qorva::testing::read_text_file;
using qorva::testing::TempDir;
using qorva::testing::write_text_file;

// Filled once before the first case and then shared without a reset, so log text written by one
// case is still in the files when the next reads them.
struct World {
    TempDir first_root;
    TempDir second_root;
    fs::path first = first_root / "logs";
    fs::path second = second_root / "logs";
    std::shared_ptr<spdlog::logger> early;
    // Starts as true, the value the first case rejects, so that check passes just when SetUp has
    // really stored its observation.
    bool published_before_init = true;
    std::string first_stderr;
};

World* world = nullptr;

class LoggingSetUp : public ::testing::Environment {
public:
    // Order matters: old files first, then what must be seen before set-up, then the two init
    // calls. Each init changes process-wide state that can't be put back.
    void SetUp() override {
        world = new World;
        // Three kinds of leftovers for the first init: an empty file, which stays; a non-empty
        // one, which moves to a backup folder; and a main log under its old name, which is backed
        // up as serve.log.
        write_text_file(world->first / "inbound.log", "");
        write_text_file(world->first / "outbound.log", "previous outbound\n");
        write_text_file(world->first / "qorva.log", "old main log\n");
        fs::create_directories(world->first / "bak" / "2000-01-01_00-00-00");
        fs::create_directories(world->first / "bak" / "manual");
        write_text_file(world->second / "serve.log", "second previous\n");
        write_text_file(world->second / "inbound.log", "second inbound\n");

        // Before set-up: dropped without a file or an error.
        write_channel_log(LogChannel::inbound, "too early", Json{{"n", 1}});
        world->published_before_init = published_channel_log_state() != nullptr;
        world->early = logger("qorva::test::early");

        // A valid SPDLOG_LEVEL would win over the level argument, so it is removed: the cases
        // count on "warn" from the first call. The guards live to the end of SetUp and so cover
        // both init calls.
        EnvGuard no_filter("SPDLOG_LEVEL", std::nullopt);
        EnvGuard no_color("NO_COLOR", "1");
        ::testing::internal::CaptureStderr();
        init_logging(world->first, "warn",
                     {LogChannel::inbound, LogChannel::outbound, LogChannel::llm, LogChannel::agent});
        world->first_stderr = ::testing::internal::GetCapturedStderr();
        // A second set-up in the same process, more verbose and with all channels.
        init_logging(world->second, "trace",
                     {LogChannel::inbound, LogChannel::outbound, LogChannel::llm, LogChannel::agent, LogChannel::ui});
    }
    void TearDown() override {
        delete world;
        world = nullptr;
    }
};

// Runs during static initialisation, before the test main starts the cases, so SetUp is called in
// time. GoogleTest owns and deletes the environment; the pointer just gives the call a place to
// run.
[[maybe_unused]] ::testing::Environment* const kSetUp = ::testing::AddGlobalTestEnvironment(new LoggingSetUp);

// The stamp folders of "bak" (everything but the given names).
std::vector<fs::path> stamp_folders(const fs::path& logs) {
    std::vector<fs::path> found;
    for (const auto& entry : fs::directory_iterator(logs / "bak"))
        if (entry.path().filename() != "manual") found.push_back(entry.path());
    return found;
}

// The stamp depends on the clock, and two files of one init may fall into different seconds, so
// all stamp folders are searched for the name with exactly this content.
bool file_in_backups(const fs::path& logs, const std::string& name, const std::string& content) {
    for (const auto& folder : stamp_folders(logs))
        if (fs::exists(folder / name) && read_text_file(folder / name) == content) return true;
    return false;
}

TEST(LoggingInit, FirstStartRotatesPrunesAndOpensFiles) {
    EXPECT_FALSE(world->published_before_init);
    EXPECT_EQ(world->first_stderr, "");
    const fs::path& logs = world->first;
    for (const char* name : {"serve.log", "inbound.log", "outbound.log", "llm.log", "agent.log"})
        EXPECT_TRUE(fs::exists(logs / name)) << name;
    EXPECT_FALSE(fs::exists(logs / "ui.log"));  // channel not enabled
    EXPECT_FALSE(fs::exists(logs / "qorva.log"));

    EXPECT_FALSE(fs::exists(logs / "bak" / "2000-01-01_00-00-00"));
    EXPECT_TRUE(fs::exists(logs / "bak" / "manual"));
    EXPECT_TRUE(file_in_backups(logs, "outbound.log", "previous outbound\n"));
    // The content of qorva.log turns up as serve.log: it was renamed first and then rotated like
    // an ordinary main log.
    EXPECT_TRUE(file_in_backups(logs, "serve.log", "old main log\n"));
    EXPECT_FALSE(file_in_backups(logs, "inbound.log", ""));  // empty files stay in place
    EXPECT_EQ(read_text_file(logs / "outbound.log").find("previous"), std::string::npos);
}

// A repeated init_logging still rotates the files in its own folder, yet channel lines keep going
// to the files and by the channel list of the first call.
TEST(LoggingInit, SecondStartRotatesItsFolderButFirstStateStays) {
    EXPECT_TRUE(file_in_backups(world->second, "serve.log", "second previous\n"));
    EXPECT_TRUE(file_in_backups(world->second, "inbound.log", "second inbound\n"));

    write_channel_log(LogChannel::llm, "model call", Json{{"model", "m1"}, {"apiKey", "sk-1"}});
    write_channel_log(LogChannel::ui, "console", "ignored");  // not enabled by the first set-up
    published_channel_log_state()->flush();  // written behind by the writer thread
    const std::string llm = read_text_file(world->first / "llm.log");
    EXPECT_NE(llm.find(R"("apiKey":"[REDACTED]","channel":"llm","event":"model call","level":"info")"),
              std::string::npos);
    EXPECT_EQ(llm.find("sk-1"), std::string::npos);
    ASSERT_FALSE(llm.empty());
    EXPECT_EQ(llm.back(), '\n');
    EXPECT_EQ(read_text_file(world->second / "llm.log"), "");
    EXPECT_FALSE(fs::exists(world->first / "ui.log"));
}

// Loggers got before and after set-up and spdlog's default one must share the first serve.log and
// the filter made from "warn", which also lets the middleware target through at info. Had the
// second call's "trace" taken hold, the messages marked hidden would show up.
TEST(LoggingInit, EveryTargetWritesToTheFirstMainLogThroughItsFilter) {
    world->early->warn("early event code={}", "x.y");
    world->early->info("hidden info");
    logger(kHttpMiddlewareLogTarget)->info("middleware info");
    logger("qorva::test::late")->error("late event");
    logger("qorva::test::late")->debug("hidden debug");
    spdlog::warn("default logger event");

    // No flush comes before this read, so the case also requires an event to be in the file by the
    // time the logging call returns.
    const std::string serve = read_text_file(world->first / "serve.log");
    EXPECT_NE(serve.find("qorva::test::early: early event code=x.y"), std::string::npos);
    EXPECT_NE(serve.find(std::string(kHttpMiddlewareLogTarget) + ": middleware info"), std::string::npos);
    EXPECT_NE(serve.find("qorva::test::late: late event"), std::string::npos);
    EXPECT_NE(serve.find("qorva: default logger event"), std::string::npos);
    EXPECT_EQ(serve.find("hidden"), std::string::npos);
    EXPECT_EQ(serve.find('\x1b'), std::string::npos);
    EXPECT_EQ(read_text_file(world->second / "serve.log"), "");
}

TEST(LoggingInit, InternalErrorsLogTheCodeAndTheRedactedCause) {
    // internal_error_from both logs and returns: the caller gets a plain 500, while the
    // exception's text goes to the main log as the cause. The replacement must end at the space,
    // so the path stays readable.
    const ApiError error = internal_error_from(std::runtime_error("password=hunter2 at /secret/path"));
    EXPECT_EQ(error.status(), 500);
    const std::string serve = read_text_file(world->first / "serve.log");
    EXPECT_NE(serve.find("qorva::error: request failed code=internal.error description=Internal error."),
              std::string::npos);
    EXPECT_NE(serve.find("cause=password=[REDACTED] at /secret/path"), std::string::npos);
    EXPECT_EQ(serve.find("hunter2"), std::string::npos);
}

// A route failing with a detail answers exactly as without it, while the main
// log gets the code with the detail (secrets replaced), so the failure can be
// understood afterwards.
TEST(LoggingInit, RouteFailuresAnswerWithoutTheDetailAndLogIt) {
    struct Case {
        std::string route;
        // A function and not a stored error, because the internal case throws a std::runtime_error
        // instead of giving an ApiError. The return after its throw is needed all the same:
        // without it the lambda would return void and not fit this type.
        std::function<ApiError()> thrown;
        ApiError answer;      // what the client gets: the detail-less form
        std::string logged;   // part of the log line
        std::string hidden;   // never in the log ("" for none)
    };
    // Details are cut to 2000 characters followed by an ellipsis. Of these 5000, the log must show
    // 2000, and a run of 2001 must be absent.
    const std::string long_detail(5000, 'x');
    const std::vector<Case> cases = {
        {"bad-request", [] { return bad_request_with_detail("model.testFailed", "model request failed: connection refused"); },
         bad_request("model.testFailed"),
         "request failed code=model.testFailed status=400 detail=model request failed: connection refused", ""},
        {"not-found", [] { return not_found_with_detail("project.assetUnavailable", "图片不存在"); },
         not_found("project.assetUnavailable"), "code=project.assetUnavailable status=404 detail=图片不存在", ""},
        {"conflict",
         [] { return conflict_with_detail("exploration.identifierEditConflict", "before occurs 2 times in App.tsx"); },
         conflict("exploration.identifierEditConflict"),
         "code=exploration.identifierEditConflict status=409 detail=before occurs 2 times in App.tsx", ""},
        {"forbidden", [] { return forbidden("screenshot.outsideProject", "path /etc/passwd"); },
         ApiError(403, "screenshot.outsideProject"), "code=screenshot.outsideProject status=403 detail=path /etc/passwd",
         ""},
        // Agent output spans lines; the event stays on one.
        {"bad-gateway", [] { return bad_gateway_with_detail("outline.codexFailed", "exit 1\nstream disconnected\r\n"); },
         bad_gateway("outline.codexFailed"),
         "code=outline.codexFailed status=502 detail=exit 1 stream disconnected", ""},
        {"secret",
         [] { return bad_gateway_with_detail("chat.planFailed", "provider said api_key=sk-live-991 is invalid"); },
         bad_gateway("chat.planFailed"), "code=chat.planFailed status=502 detail=provider said api_key=[REDACTED] is invalid",
         "sk-live-991"},
        {"long", [&] { return bad_gateway_with_detail("demo.downloadFailed", long_detail); },
         bad_gateway("demo.downloadFailed"), "detail=" + std::string(2000, 'x') + "…", std::string(2001, 'x')},
        // Not a client's fault and no detail: the failure itself is the cause.
        {"internal", [] { throw std::runtime_error("disk full at /data token=abc123"); return ApiError(500, ""); },
         ApiError(500, "internal.error"), "code=internal.error description=Internal error. cause=disk full at /data token=[REDACTED]",
         "abc123"},
    };

    RouteTable api;
    for (const auto& c : cases) {
        // The function is copied into the handler, which therefore doesn't depend on the loop
        // variable. In the internal case thrown() itself throws, so the outer throw isn't reached
        // and the router meets an exception that is no ApiError.
        api.get("/" + c.route, [thrown = c.thrown](const AppState&, HttpRequest&) -> HttpResponse { throw thrown(); });
    }
    RouterSettings settings;
    settings.exchange_log.write = [](std::string_view, const Json&) {};
    Router router(AppState{}, std::move(api), std::move(settings));
    router.set_bound_port(9001);

    // Client errors are logged at debug level.
    const auto error_log = logger("qorva::error");
    // The logger belongs to the whole process, so its level is kept and put back after the loop.
    // At the "warn" from set-up, debug events would be dropped and the searches for the 4xx codes
    // would fail.
    const auto level = error_log->level();
    error_log->set_level(spdlog::level::debug);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.route);
        HttpRequest request;
        request.method = "GET";
        request.target = "/api/v1/" + c.route;
        request.headers = {{"host", "127.0.0.1:9001"}};
        const HttpResponse response = router.handle(request);
        EXPECT_EQ(response.status, c.answer.status());
        EXPECT_EQ(response.body, c.answer.body());

        // The file keeps growing across the cases, so each entry's expected text has to be
        // distinct; otherwise a line left by an earlier route could satisfy the search.
        const std::string serve = read_text_file(world->first / "serve.log");
        EXPECT_NE(serve.find(c.logged), std::string::npos) << serve;
        if (!c.hidden.empty()) {
            EXPECT_EQ(serve.find(c.hidden), std::string::npos);
        }
    }
    error_log->set_level(level);
}

// The parent of the wanted folder is a plain file, so neither the folder nor the log file in it
// can be made. init_logging must report both on stderr and return; an exception would fail the
// case.
TEST(LoggingInit, UnusableLogsFolderWarnsAndGoesOn) {
    TempDir dir;
    write_text_file(dir / "blocker", "a file where the logs folder should be");
    ::testing::internal::CaptureStderr();
    init_logging(dir / "blocker" / "logs", "info", {LogChannel::inbound});
    const std::string warnings = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(warnings.find("code=server.logDirectoryInitializationFailed description=" +
                            message_from_code("server.logDirectoryInitializationFailed") + "\n"),
              std::string::npos);
    EXPECT_NE(warnings.find("code=server.logFileInitializationFailed description="), std::string::npos);
}

}  // namespace
}  // namespace qorva
