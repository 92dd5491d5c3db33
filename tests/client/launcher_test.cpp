// The launcher without a window: the health wait against loopback stand-ins,
// the login shell's PATH, and the server process through the child layer.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "client/child_runner.hpp"
#include "client/local_service.hpp"
#include "client/login_shell_path.hpp"
#include "client/sidecar.hpp"
#include "loopback_stand_in.hpp"
#include "support/test_support.hpp"

namespace qorva::client {
namespace {

using namespace std::chrono_literals;
using qorva::testing::EnvGuard;
using qorva::testing::StandIn;
using qorva::testing::TempDir;
using qorva::testing::read_text_file;
using qorva::testing::write_text_file;
namespace fs = std::filesystem;

// The tests below show that this exact body text matters: the same two keys in another order or
// with spaces are refused.
constexpr char kHealthy[] =
    "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n\r\n{\"service\":\"qorva\",\"status\":\"ok\"}";

// Each refused answer departs from the healthy one in a single way: no service name, no status,
// code 503, HTTP/1.0, reordered and spaced JSON, or a status line cut off after "20". The
// reordered case pins a comparison of text rather than of parsed JSON, so changing how the server
// writes this body also means changing the check.
TEST(HealthAnswer, OnlyTheServersOwnOkCounts) {
    struct Case {
        std::string answer;
        bool healthy;
    };
    const std::vector<Case> cases = {
        {kHealthy, true},
        {"HTTP/1.1 200 OK\r\n\r\n{\"status\":\"ok\"}", false},
        {"HTTP/1.1 200 OK\r\n\r\n{\"service\":\"qorva\"}", false},
        {"HTTP/1.1 503 Service Unavailable\r\n\r\n{\"service\":\"qorva\",\"status\":\"ok\"}", false},
        {"HTTP/1.0 200 OK\r\n\r\n{\"service\":\"qorva\",\"status\":\"ok\"}", false},
        {"HTTP/1.1 200 OK\r\n\r\n{\"status\": \"ok\", \"service\": \"qorva\"}", false},
        {"HTTP/1.1 20", false},
    };
    for (const auto& c : cases) EXPECT_EQ(is_healthy_answer(c.answer), c.healthy) << c.answer;
}

// The impostor answers with status 200, so only the missing service name can make the wait run out
// its full second. One failure value must yield both wordings, each with the time limit and the
// address.
TEST(HealthWait, AServerAnsweringOkWithoutItsNameIsNeverAccepted) {
    const LocalAddress address{qorva::testing::free_loopback_port()};
    StandIn impostor(address.port, "HTTP/1.1 200 OK\r\n\r\n{\"status\":\"ok\"}");
    const auto failure = wait_for_local_service(address, 1s);
    ASSERT_TRUE(failure.has_value());
    EXPECT_EQ(word(*failure, ClientLanguage::Chinese), "本地服务未能在 1 秒内启动（" + address.text() + "）");
    EXPECT_EQ(word(*failure, ClientLanguage::English), "The local server did not start within 1 s (" + address.text() + ")");
}

TEST(HealthWait, AcceptsAServerThatStartsAnsweringLater) {
    const LocalAddress address{qorva::testing::free_loopback_port()};
    StandIn late(address.port, kHealthy, 1500ms);
    EXPECT_EQ(wait_for_local_service(address, 20s), std::nullopt);
}

TEST(HealthWait, AnAnswerLeftOpenFailsTheAttempt) {
    const LocalAddress address{qorva::testing::free_loopback_port()};
    StandIn open(address.port, kHealthy, 0ms, true);
    std::this_thread::sleep_for(200ms);
    EXPECT_FALSE(probe_local_service(address));
}

// The stop is requested before the wait begins, so the token is already set on entry. A stopped
// wait still returns a failure, so callers can't take it for a running server. The 5 s bound
// leaves room for a slow machine yet stays far below the 20 s limit.
TEST(HealthWait, AStopRequestEndsTheWaitEarly) {
    std::stop_source stop;
    stop.request_stop();
    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(wait_for_local_service(LocalAddress{qorva::testing::free_loopback_port()}, 20s, stop.get_token()));
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
}

TEST(LocalAddressChoice, IsAFreeLoopbackPort) {
    const auto address = select_local_address();
    // Port 0 would ask the system to pick a port at bind time, so it could not be given to the
    // server and probed by the client as one agreed address.
    EXPECT_NE(address.port, 0);
    EXPECT_EQ(address.text(), "127.0.0.1:" + std::to_string(address.port));
}

// The last marker wins, so a greeting that happens to contain one does no harm: in the second case
// "/x" is passed over and " /a:/b " is trimmed to "/a:/b". A value that is blank after trimming
// counts as none, and a byte that is not UTF-8 becomes U+FFFD, the three bytes EF BF BD.
TEST(LoginShellPath, ValueAfterTheLastMarker) {
    struct Case {
        std::string output;
        std::optional<std::string> value;
    };
    const std::vector<Case> cases = {
        {"__QORVA_PATH__/a:/b", "/a:/b"},
        {"Welcome!\n__QORVA_PATH__/x\n__QORVA_PATH__ /a:/b \n", "/a:/b"},
        {"no marker here", std::nullopt},
        {"__QORVA_PATH__   \n", std::nullopt},
        {"__QORVA_PATH__/bad\xff", "/bad\xEF\xBF\xBD"},
    };
    for (const auto& c : cases) EXPECT_EQ(path_after_marker(c.output), c.value) << c.output;
}

// No value means the client's PATH can stay as it is. Entries are compared in a normalised form
// but kept as first spelled: "/usr//bin/" from the shell suppresses the client's "/usr/bin" and
// gives "/usr//bin/:/bin". Empty entries are dropped, and case matters, so "/Usr/bin" and
// "/usr/bin" both stay.
TEST(LoginShellPath, MergeKeepsShellEntriesFirstWithoutRepeats) {
    struct Case {
        std::optional<std::string> shell;
        std::string client;
        std::optional<std::string> merged;
    };
    const std::vector<Case> cases = {
        {"/opt/tool/bin:/usr/bin", "/usr/bin:/bin", "/opt/tool/bin:/usr/bin:/bin"},
        {"/usr/bin:/bin", "/usr/bin:/bin", std::nullopt},
        {std::nullopt, "/usr/bin:/bin", std::nullopt},
        {std::nullopt, "/usr/bin::/usr/bin/:/bin", "/usr/bin:/bin"},
        {"/usr//bin/", "/usr/bin:/bin", "/usr//bin/:/bin"},
        {"/Usr/bin", "/usr/bin", "/Usr/bin:/usr/bin"},
        {"/usr/./bin", "/usr/bin", "/usr/./bin"},
        {std::nullopt, "", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(merge_path_values(c.shell, c.client), c.merged) << c.shell.value_or("<none>") << " | " << c.client;
    }
}

class LoginShell : public ::testing::Test {
protected:
    // The script is run as a program through SHELL, so it needs its execute bit. The file name is
    // fixed, so a second call in one test would replace the first script.
    fs::path fake_shell(const std::string& body) {
        const auto path = dir_ / "shell";
        write_text_file(path, "#!/bin/sh\n" + body);
        fs::permissions(path, fs::perms::owner_all);
        return path;
    }
    TempDir dir_;
    // A known, already clean client PATH, from which the merged values expected below are worked
    // out.
    EnvGuard path_{"PATH", "/usr/bin:/bin"};
};

// The script drops its first argument and evaluates the second, so login_shell_path() has to pass
// the command text as the second argument.
TEST_F(LoginShell, GreetingBeforeTheMarkerIsSkipped) {
    // Like a login shell: its start-up files extend PATH and print a greeting.
    EnvGuard shell("SHELL", fake_shell("echo 'Welcome back'\nPATH=/opt/tool/bin:$PATH\nshift\neval \"$1\"\n").string());
    // The script's PATH becomes /opt/tool/bin:/usr/bin:/bin, and the client's own two entries are
    // already in it, so the merge adds nothing.
    EXPECT_EQ(login_shell_path(), "/opt/tool/bin:/usr/bin:/bin");
}

// The marker line is printed before the hang, so output from a shell that had to be killed must be
// thrown away. The exec makes the sleep take over the shell's own process instead of running as
// its child. The lower bound sits just under three seconds, and the upper one proves that the 60 s
// sleep was cut short.
TEST_F(LoginShell, AHangingShellIsKilledAfterAboutThreeSeconds) {
    EnvGuard shell("SHELL", fake_shell("echo __QORVA_PATH__/never\nexec sleep 60\n").string());
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(login_shell_path(), std::nullopt);
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_GE(took, 2900ms);
    EXPECT_LT(took, 15s);
}

// A usable marker line is not enough: the exit status has to be zero too.
TEST_F(LoginShell, AFailingShellGivesNoValue) {
    EnvGuard shell("SHELL", fake_shell("echo __QORVA_PATH__/opt/x\nexit 1\n").string());
    EXPECT_EQ(login_shell_path(), std::nullopt);
}

// A shell that can't be run is no error. With the fixture's clean PATH there is nothing to change,
// hence no value; with the messy one, the empty and the repeated entry go and the cleaned value
// comes back.
TEST_F(LoginShell, WithoutAShellOnlyTheCleaningRemains) {
    EnvGuard shell("SHELL", (dir_ / "no-such-shell").string());
    EXPECT_EQ(login_shell_path(), std::nullopt);
    EnvGuard messy("PATH", "/usr/bin::/usr/bin/:/bin");
    EXPECT_EQ(login_shell_path(), "/usr/bin:/bin");
}

TEST(SidecarProgram, IsQorvaBesideTheClient) {
    // Here the running executable is the test binary, so the expected directory is read from
    // /proc/self/exe and does not depend on the working directory.
    const auto program = sidecar_program_path();
    EXPECT_EQ(program.filename(), "qorva");
    EXPECT_EQ(program.parent_path(), fs::read_symlink("/proc/self/exe").parent_path());
}

// Collects the events of one server run.
struct Events {
    std::mutex mutex;
    std::vector<SidecarEvent> seen;
    // The returned function keeps a pointer to this object, so Events must outlive the process
    // that reports to it. The tests declare it before the process handle, which is therefore
    // destroyed first.
    std::function<void(const SidecarEvent&)> sink() {
        return [this](const SidecarEvent& event) {
            std::lock_guard lock(mutex);
            seen.push_back(event);
        };
    }
    // Returns a copy made under the lock, so a test can look through it while further events are
    // still arriving.
    std::vector<SidecarEvent> snapshot() {
        std::lock_guard lock(mutex);
        return seen;
    }
};

// The command holds only the script's path, so the TempDir has to stay alive for as long as the
// process may need the file.
SidecarCommand script_command(const TempDir& dir, const std::string& body) {
    const auto path = dir / "qorva";
    write_text_file(path, "#!/bin/sh\n" + body);
    fs::permissions(path, fs::perms::owner_all);
    SidecarCommand command;
    command.program = path;
    return command;
}

TEST(Sidecar, OutputLinesComeInOrderAndTheExitLast) {
    TempDir dir;
    Events events;
    auto command = script_command(dir, "echo \"bind=$QORVA_BIND\"\necho oops >&2\nprintf 'two\\r\\n'\nexit 3\n");
    command.env["QORVA_BIND"] = "127.0.0.1:4321";
    auto process = spawn_sidecar(command, events.sink());
    // Polls for up to 500 × 20 ms, about 10 s. The emptiness check comes first because back() on
    // an empty vector is undefined.
    for (int i = 0; i < 500 && (events.snapshot().empty() ||
                                events.snapshot().back().kind != SidecarEvent::Kind::Terminated);
         ++i) {
        std::this_thread::sleep_for(20ms);
    }
    const auto seen = events.snapshot();
    // The two streams are separated because only the order within each one is checked, not how
    // their lines interleave.
    std::vector<std::string> out, err;
    for (const auto& event : seen) {
        if (event.kind == SidecarEvent::Kind::StdoutLine) out.push_back(event.text);
        if (event.kind == SidecarEvent::Kind::StderrLine) err.push_back(event.text);
    }
    // "two\r\n" arrives as "two", so both the carriage return and the newline are removed.
    EXPECT_EQ(out, (std::vector<std::string>{"bind=127.0.0.1:4321", "two"}));
    EXPECT_EQ(err, std::vector<std::string>{"oops"});
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.back().kind, SidecarEvent::Kind::Terminated);
    EXPECT_EQ(exit_status_text(seen.back()), "code=3 signal=none");
    process->stop();  // already ended: returns at once
}

// The background child ignores TERM as well and inherits the output streams. If stop() killed only
// the shell, the child could hold them open for its 60 s, far past the 10 s allowed here.
TEST(Sidecar, StopKillsAServerThatIgnoresTermAfterTheGrace) {
    TempDir dir;
    Events events;
    auto command = script_command(dir, "trap '' TERM\n(trap '' TERM; sleep 60) &\necho ready\nwait\n");
    command.stop_grace = 500ms;
    auto process = spawn_sidecar(command, events.sink());
    // "ready" is printed after the trap is set. Stopping earlier could let TERM end the shell,
    // giving signal 15 instead of 9.
    for (int i = 0; i < 500 && events.snapshot().empty(); ++i) std::this_thread::sleep_for(20ms);
    const auto start = std::chrono::steady_clock::now();
    process->stop();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
    // Read straight after stop() with no polling, so the exit event must have been delivered by
    // the time stop() returns.
    const auto seen = events.snapshot();
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(exit_status_text(seen.back()), "code=none signal=9");
}

// A failed start is thrown to the caller of spawn_sidecar() rather than reported through the sink.
TEST(Sidecar, AMissingProgramCannotStart) {
    SidecarCommand command;
    command.program = "/nonexistent/qorva";
    Events events;
    EXPECT_THROW(spawn_sidecar(command, events.sink()), std::runtime_error);
}

TEST(Sidecar, TheRealServerShutsDownCleanlyOnStop) {
    TempDir dir;
    Events events;
    const LocalAddress address{qorva::testing::free_loopback_port()};
    SidecarCommand command;
    command.program = qorva::testing::built_program("app/qorva");
    // The work directory, data root and HOME all lie in the temporary directory, which keeps the
    // run away from the user's own files.
    command.env = {{"QORVA_BIND", address.text()},
                   {"QORVA_WORKDIR", dir.path().string()},
                   {"QORVA_DATA_ROOT", (dir / "data").string()},
                   {"HOME", dir.path().string()}};
    auto process = spawn_sidecar(command, events.sink());
    ASSERT_EQ(wait_for_local_service(address, 20s), std::nullopt);
    process->stop();
    const auto seen = events.snapshot();
    ASSERT_FALSE(seen.empty());
    // Code 0 with no signal shows that the server ended by itself within the grace period and was
    // not killed.
    EXPECT_EQ(exit_status_text(seen.back()), "code=0 signal=none");
    EXPECT_NE(read_text_file(dir / "logs/serve.log").find("shutdown requested"), std::string::npos);
    bool printed = false;
    for (const auto& event : seen) printed = printed || event.kind == SidecarEvent::Kind::StdoutLine;
    EXPECT_TRUE(printed);
}

TEST(Forwarding, EachEventBecomesItsLogLine) {
    TempDir dir;
    const auto path = dir / "client.log";
    {
        // The inner block ends the logger's life before the log file is read back.
        ClientLogger logger(dir.path(), std::fopen(path.c_str(), "a"));
        forward_sidecar_output(logger, {SidecarEvent::Kind::StdoutLine, "listening \xff", {}, {}});
        forward_sidecar_output(logger, {SidecarEvent::Kind::StderrLine, "warned", {}, {}});
        forward_sidecar_output(logger, {SidecarEvent::Kind::ProcessError, "pipe broke", {}, {}});
        forward_sidecar_output(logger, {SidecarEvent::Kind::Terminated, "", std::nullopt, 15});
    }
    const auto text = read_text_file(path);
    // Each expected text starts at the level, leaving whatever precedes it on the line unchecked.
    // An ordinary exit is logged as info, even when a signal caused it.
    for (const std::string expected : {" info  sidecar.stdout listening \xEF\xBF\xBD\n", " warn  sidecar.stderr warned\n",
                                       " error sidecar process error: pipe broke\n",
                                       " info  sidecar exited: code=none signal=15\n"}) {
        EXPECT_NE(text.find(expected), std::string::npos) << expected << "\n" << text;
    }
}

// Lines are remembered as they are recorded, but there is no failure until the exit event arrives.
// Blank lines don't replace a remembered one: in the second case the later "  " leaves "code=x
// description=y" as the reason, and it also beats the output line.
TEST(SidecarWatchReason, TheServersLastErrorLineThenItsLastOutputLine) {
    using Kind = SidecarEvent::Kind;
    const auto out = [](std::string text) { return SidecarEvent{Kind::StdoutLine, std::move(text), {}, {}}; };
    const auto err = [](std::string text) { return SidecarEvent{Kind::StderrLine, std::move(text), {}, {}}; };
    const SidecarEvent exit2{Kind::Terminated, "", 2, std::nullopt};
    struct Case {
        const char* name;
        std::vector<SidecarEvent> events;
        std::optional<std::string> failure;
    };
    const std::vector<Case> cases = {
        {"still running", {out("listening"), err("warned")}, std::nullopt},
        {"error line wins", {err("first"), out("later output"), err("code=x description=y"), err("  "), exit2},
         "本地服务已退出（code=2 signal=none）：code=x description=y"},
        {"output when no error line", {out("bye"), out(""), exit2}, "本地服务已退出（code=2 signal=none）：bye"},
        {"nothing said", {exit2}, "本地服务已退出（code=2 signal=none）"},
        {"killed", {out("x"), {Kind::Terminated, "", std::nullopt, 9}}, "本地服务已退出（code=none signal=9）：x"},
        {"bytes that are not text", {err("bad \xff"), exit2}, "本地服务已退出（code=2 signal=none）：bad \xEF\xBF\xBD"},
    };
    for (const auto& c : cases) {
        SidecarWatch watch;
        for (const auto& event : c.events) watch.record(event);
        const auto failure = watch.exit_failure();
        EXPECT_EQ(failure ? std::optional(word(*failure, ClientLanguage::Chinese)) : std::nullopt, c.failure) << c.name;
        // The stop signal and the failure must appear together, so code that waits on ended()
        // finds a reason once it is woken.
        EXPECT_EQ(watch.ended().stop_requested(), c.failure.has_value()) << c.name;
    }
}

// A stand-in server handle that counts its stops.
struct CountingProcess : SidecarProcess {
    explicit CountingProcess(std::atomic<int>& stops) : stops(stops) {}
    void stop() override { ++stops; }
    // Held by reference because the handle is given away to ClientState, while the test still
    // needs the count. It is atomic because stop() runs on another thread.
    std::atomic<int>& stops;
};

// A server stored after the end is refused, yet its handle is still stopped, which brings the
// count from 1 to 2. Otherwise a start-up that finishes late would leave a server running with no
// client.
TEST(ClientStateSlot, StopsOnceAndRefusesAServerStoredAfterTheEnd) {
    TempDir dir;
    const auto path = dir / "client.log";
    ClientLogger logger(dir.path(), std::fopen(path.c_str(), "a"));
    ClientState state;
    std::atomic<int> stops{0};
    ASSERT_TRUE(state.store(std::make_unique<CountingProcess>(stops), LocalAddress{4000}));
    EXPECT_EQ(state.address()->port, 4000);
    state.stop(logger, false);
    state.stop(logger, true);
    // The stop runs on a thread of its own, so the window never waits on it.
    EXPECT_TRUE(state.wait_stopped(std::chrono::seconds(10)));
    EXPECT_EQ(stops, 1);
    EXPECT_FALSE(state.address());
    // The start-up task finishing after the client began to end.
    EXPECT_FALSE(state.store(std::make_unique<CountingProcess>(stops), LocalAddress{4001}));
    EXPECT_TRUE(state.wait_stopped(std::chrono::seconds(10)));
    EXPECT_EQ(stops, 2);
    const auto text = read_text_file(path);
    // The first and last positions are equal only if the message does not occur a second time, so
    // the repeated stop() must not log again.
    EXPECT_EQ(text.find("stopping sidecar"), text.rfind("stopping sidecar"));
}

}  // namespace
}  // namespace qorva::client
