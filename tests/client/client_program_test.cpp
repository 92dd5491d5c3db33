// The real qorva_client program on a private Xvfb display, with the real
// server beside it and a fresh working folder: start-up, the log, the page in
// the window, a second start, the close, failed starts, and that nothing is
// left running afterwards.
#include <gtest/gtest.h>

#include <fstream>
#include <mutex>
#include <random>
#include <regex>
#include <sstream>
#include <thread>

#include <signal.h>
#include <unistd.h>

#include "client/local_service.hpp"
#include "os/child_process.hpp"
#include "support/server_process.hpp"
#include "support/share_product.hpp"
#include "support/slow_folder.hpp"
#include "support/test_support.hpp"
#include "x_display.hpp"

namespace qorva::client {
namespace {

using namespace std::chrono_literals;
using qorva::testing::TempDir;
using qorva::testing::read_text_file;
using qorva::testing::write_text_file;
namespace fs = std::filesystem;

// Dialog title expected under a zh_CN locale. Tests find the dialog by it, so a change of the
// client's wording has to be made here too.
constexpr char kFailureTitle[] = "Qorva 启动失败";

template <class Done>
bool poll_until(Done done, std::chrono::seconds limit) {
    // The steady clock keeps the limit right even if the system time is set while a test waits.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    // The condition is tested before the deadline, so something already true passes without a
    // sleep, and a change during the last 100 ms sleep still counts.
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(100ms);
    }
    return true;
}

// Splits the environ file at its zero bytes, one "NAME=value" entry each. A process that has gone,
// or whose file cannot be read, gives an empty list rather than an error, and callers rely on
// that.
std::vector<std::string> environment_of(const fs::path& process) {
    std::ifstream file(process / "environ", std::ios::binary);
    std::vector<std::string> entries;
    std::string entry;
    while (std::getline(file, entry, '\0')) entries.push_back(entry);
    return entries;
}

std::size_t count_of(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    // The search resumes one character after each hit, so overlapping hits count too: "aa" is
    // found twice in "aaa". The whole log lines passed in here cannot overlap themselves.
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
    return count;
}

// A folder for copies of the client beside a stand-in server; inside the
// build folder so the client can be hard-linked instead of copied.
class ProgramFolder {
public:
    ProgramFolder() {
        std::random_device random;
        // Process id and random number together keep the folder apart from those of parallel runs
        // and from one left by an earlier run.
        path_ = fs::path(QORVA_TEST_BINARY_DIR) / "tests/client/programs" /
                (std::to_string(::getpid()) + "-" + std::to_string(random()));
        fs::create_directories(path_);
        const auto client = qorva::testing::built_program("client/qorva_client");
        std::error_code error;
        fs::create_hard_link(client, path_ / "qorva_client", error);
        // Linking fails, for instance, when the two paths lie on different file systems. The copy
        // uses the throwing overload, so a folder without a client never reaches a test.
        if (error) fs::copy_file(client, path_ / "qorva_client");
    }
    ~ProgramFolder() {
        std::error_code ignored;
        // The overload with an error code keeps the destructor from throwing, even if a file
        // cannot be removed.
        fs::remove_all(path_, ignored);
    }
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

// Each test gets its own root_ folder while all share one display. Clients go through
// start_client, which points their folders into root_ and marks them with QORVA_WORKDIR; TearDown
// uses that mark to find whatever outlived the test.
class ClientProgram : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // The display comes first because the session connects to it by name. The tear-down
        // deletes them the other way round, so the session never outlives its display.
        xvfb = new qorva::testing::Xvfb();
        x = new qorva::testing::XSession(xvfb->name());
    }
    static void TearDownTestSuite() {
        delete x;
        delete xvfb;
    }

    void SetUp() override {
        fs::create_directories(root_ / "work");
        fs::create_directories(root_ / "run");
        // A runtime folder has to be open to its owner alone. The call replaces the mode, giving
        // 0700 whatever the umask left.
        fs::permissions(root_ / "run", fs::perms::owner_all);
    }

    void TearDown() override {
        clients_.clear();  // ends any client still running, with its group
        // Helpers and the server may need a moment to go after their client has ended, so the list
        // is polled until it is empty instead of being read once.
        EXPECT_TRUE(poll_until([&] { return left_over_processes().empty(); }, 60s))
            << "left running: " << left_over_processes().front();
    }

    fs::path workdir() const { return root_ / "work"; }
    std::string client_log() const {
        const auto path = workdir() / "logs/client.log";
        // No log yet reads as an empty text, so tests can poll from the moment the client is
        // started.
        return fs::exists(path) ? read_text_file(path) : std::string();
    }

    // `lang` is the user's locale, which the client's own dialogs follow.
    process::Child& start_client(const fs::path& program, const std::string& bus = {},
                                 const std::string& lang = "zh_CN.UTF-8") {
        process::Options options;
        options.argv = {program.string()};
        options.working_dir = workdir().string();
        // Display, home and all XDG folders are set explicitly, so the developer's own settings
        // and a running desktop copy of the client have no influence on the test, and the client
        // leaves nothing in the real home.
        options.env_set = {{"DISPLAY", xvfb->name()},
                           {"HOME", root_.path().string()},
                           {"XDG_RUNTIME_DIR", (root_ / "run").string()},
                           {"XDG_DATA_HOME", (root_ / "data").string()},
                           {"XDG_CONFIG_HOME", (root_ / "config").string()},
                           {"XDG_CACHE_HOME", (root_ / "cache").string()},
                           {"QORVA_WORKDIR", workdir().string()},
                           {"SHELL", "/bin/sh"},
                           {"PATH", "/usr/bin:/bin"},
                           {"NO_AT_BRIDGE", "1"},
                           {"GSETTINGS_BACKEND", "memory"},
                           {"GIO_USE_VFS", "local"},
                           {"LANG", lang}};
        // The same name also stands in the removal list below. A start with a bus therefore
        // depends on set values winning over removed ones.
        if (!bus.empty()) options.env_set.emplace_back("DBUS_SESSION_BUS_ADDRESS", bus);
        // Without a session bus the lock file and socket decide the single instance.
        options.env_remove = {"LC_ALL", "LC_MESSAGES",
                              "DBUS_SESSION_BUS_ADDRESS", "WAYLAND_DISPLAY", "QORVA_BIND",        "QORVA_HOST",
                              "QORVA_PORT",               "QORVA_CONFIG_FILE", "QORVA_CONFIG",    "QORVA_DATA_ROOT",
                              "QORVA_DATABASE_PATH",      "QORVA_UI_ROOT",     "USERPROFILE"};
        options.term_grace = 15s;
        // Each child sits behind a unique_ptr, so the reference returned here stays valid when a
        // later start makes the vector grow. Several tests hold a first and a second client at
        // once.
        clients_.push_back(std::make_unique<process::Child>(std::move(options)));
        return *clients_.back();
    }

    // Searches the whole log, including lines of earlier starts in the same folder. After a second
    // start, a test has to count the lines instead, or the first client's line would satisfy it at
    // once.
    bool wait_for_log(const std::string& part, std::chrono::seconds limit = 60s) {
        return poll_until([&] { return client_log().find(part) != std::string::npos; }, limit);
    }

    // Every live process that carries this test's working folder in its
    // environment: the client, the server, the web view's helpers.
    std::vector<std::string> left_over_processes() const {
        // Compared below with whole entries, so a folder whose path merely begins with this one
        // does not match.
        const std::string marker = "QORVA_WORKDIR=" + workdir().string();
        std::vector<std::string> found;
        for (const auto& entry : fs::directory_iterator("/proc")) {
            const auto name = entry.path().filename().string();
            // Names in /proc that are not all digits are no processes. The test program itself is
            // left out as well.
            if (name.find_first_not_of("0123456789") != std::string::npos || name == std::to_string(::getpid())) {
                continue;
            }
            std::ifstream stat_file(entry.path() / "stat");
            std::string stat;
            // A stat line looks like "123 (qorva) S 1 ...". The command name may itself hold
            // spaces or brackets, so the last ')' is taken; two places on stands the state letter,
            // here S. Zombies (Z) have ended already, and a line that cannot be read means the
            // process went away during the walk.
            if (!std::getline(stat_file, stat) || stat.substr(stat.rfind(')') + 2, 1) == "Z") continue;
            for (const auto& variable : environment_of(entry.path())) {
                // The stat text begins with the process id, so an entry reads "123 123 (qorva)".
                // Callers cut the id at the first space and recognise the program by the name in
                // brackets.
                if (variable == marker) found.push_back(name + " " + stat.substr(0, stat.rfind(')') + 1));
            }
        }
        return found;
    }

    // A second start while the first runs: it hands over and ends with 0,
    // and the first brings its window forward.
    void second_start_focuses_the_first(const std::string& bus) {
        auto& first = start_client(qorva::testing::built_program("client/qorva_client"), bus);
        ASSERT_TRUE(wait_for_log(" info  app main window opened\n")) << client_log() << first.result().err;
        const auto window = x->wait_for_window("Qorva", 30s);
        ASSERT_TRUE(window);
        // A freshly opened window may hold the focus already. Without taking it away first, the
        // later check would pass even if the second start had done nothing.
        x->clear_focus();
        ASSERT_FALSE(x->has_focus(*window));

        auto& second = start_client(qorva::testing::built_program("client/qorva_client"), bus);
        const auto exit = second.wait_for(30s);
        ASSERT_TRUE(exit);
        EXPECT_EQ(exit->code, 0);
        // The focus change can reach the X server after the second client has ended, so it is
        // polled for.
        EXPECT_TRUE(poll_until([&] { return x->has_focus(*window); }, 10s));
        EXPECT_FALSE(first.finished());

        const auto log = client_log();
        // The hand-over was answered: a first instance that did not answer
        // within the second's wait was never asked to come forward.
        EXPECT_EQ(log.find("second start could not reach the running instance"), std::string::npos) << log;
        // Both clients write to the same log. The second logs its start before it hands over,
        // hence two start lines, but only one server and one window.
        EXPECT_EQ(count_of(log, " info  app starting Qorva client\n"), 2u);
        EXPECT_EQ(count_of(log, " info  sidecar qorva sidecar spawned\n"), 1u);
        EXPECT_EQ(count_of(log, " info  app main window opened\n"), 1u);

        x->close_window(*window);
        const auto first_exit = first.wait_for(60s);
        ASSERT_TRUE(first_exit);
        EXPECT_EQ(first_exit->code, 0);
    }

    static inline qorva::testing::Xvfb* xvfb = nullptr;
    static inline qorva::testing::XSession* x = nullptr;
    TempDir root_;
    std::vector<std::unique_ptr<process::Child>> clients_;
};

TEST_F(ClientProgram, StartsTheServerShowsItsPageAndStopsEverythingOnClose) {
    auto& client = start_client(qorva::testing::built_program("client/qorva_client"));
    ASSERT_TRUE(wait_for_log(" info  app main window opened\n")) << client_log() << client.result().err;

    const auto log = client_log();
    std::smatch address;
    // The captured digits are the port the client picked for this run. The tests need it to ask
    // the server directly.
    ASSERT_TRUE(std::regex_search(log, address, std::regex(R"( info  app selected local service address 127\.0\.0\.1:(\d+)\n)")));
    const LocalAddress local{static_cast<unsigned short>(std::stoi(address[1]))};
    // The start-up lines, in their order.
    std::size_t at = 0;
    // Each search begins where the last hit ended, so a line that appears only before its
    // predecessor fails the test. The stdout entry has no line end because whatever the server
    // prints first is accepted.
    for (const std::string& line : {" info  app client logger initialized at " + (workdir() / "logs").string() + "\n",
                                   std::string(" info  app starting Qorva client\n"),
                                   std::string(" info  app application setup complete\n"),
                                   " info  app selected local service address " + local.text() + "\n",
                                   std::string(" info  sidecar qorva sidecar spawned\n"),
                                   std::string(" info  sidecar.stdout "),
                                   std::string(" info  sidecar local service health check passed\n"),
                                   std::string(" info  app main window opened\n")}) {
        const auto found = log.find(line, at);
        ASSERT_NE(found, std::string::npos) << line << "\n" << log;
        at = found + line.size();
    }

    // The server listens exactly where QORVA_BIND told it to.
    EXPECT_TRUE(probe_local_service(local));
    bool server_seen = false;
    for (const auto& process : left_over_processes()) {
        const auto pid = process.substr(0, process.find(' '));
        // The brackets belong to the match: "(qorva)" is not contained in "(qorva_client)", so the
        // client itself is passed over.
        if (process.find("(qorva)") == std::string::npos) continue;
        server_seen = true;
        const auto env = environment_of(fs::path("/proc") / pid);
        EXPECT_NE(std::find(env.begin(), env.end(), "QORVA_BIND=" + local.text()), env.end());
    }
    EXPECT_TRUE(server_seen);

    // The window shows the server's page: text on the page gives many colours
    // where an empty or failed view gives a handful.
    const auto window = x->wait_for_window("Qorva", 30s);
    ASSERT_TRUE(window);
    const auto shot = fs::path(QORVA_TEST_BINARY_DIR) / "tests/client/client_main_window.png";
    qorva::testing::ScreenshotStats stats;
    // The page may be drawn some time after the window appears, so new pictures are taken until
    // one has enough colours. The assignment inside the condition keeps the last count for the
    // failure message.
    EXPECT_TRUE(poll_until([&] { return (stats = x->screenshot(shot)).distinct >= 16; }, 60s))
        << "distinct colours: " << stats.distinct << ", see " << shot;

    x->close_window(*window);
    const auto exit = client.wait_for(60s);
    ASSERT_TRUE(exit);
    EXPECT_EQ(exit->code, 0);
    const auto final_log = client_log();
    // From here on the position of the close request is the starting point, so stop and exit lines
    // only count if they come after it.
    at = final_log.find(" info  app main window close requested\n");
    ASSERT_NE(at, std::string::npos) << final_log;
    EXPECT_NE(final_log.find(" info  sidecar stopping sidecar\n", at), std::string::npos);
    // The server ran its own clean shut-down rather than being killed.
    EXPECT_NE(final_log.find(" info  sidecar exited: code=0 signal=none\n", at), std::string::npos) << final_log;
    // Nothing may answer on the port any more once the client has returned.
    EXPECT_FALSE(probe_local_service(local));
}

TEST_F(ClientProgram, ASecondStartFocusesTheFirstAndEnds) { second_start_focuses_the_first({}); }

// Closed while its server's requests wait in a share that does not answer
// (where no signal reaches them): the window goes at once, and a start right
// after opens a window of its own, whatever the old server still waits for.
TEST_F(ClientProgram, ClosedBesideAHungShareItsWindowGoesAtOnceAndTheNextStartOpens) {
    fs::create_directories(root_ / "share");
    qorva::testing::SlowFolder share(root_ / "share");
    if (!share.available()) GTEST_SKIP() << "no FUSE here: " << share.why();
    share.read_directly();
    // The product is stored before the client starts, so the server finds it in its data folder.
    // The id returned is used for the requests below.
    const std::int64_t far = qorva::testing::insert_web_product_on_share(share, root_ / "share", workdir() / "data");

    auto& first = start_client(qorva::testing::built_program("client/qorva_client"));
    ASSERT_TRUE(wait_for_log(" info  app main window opened\n")) << client_log() << first.result().err;
    std::smatch address;
    const auto log = client_log();
    ASSERT_TRUE(std::regex_search(log, address, std::regex(R"( info  app selected local service address 127\.0\.0\.1:(\d+)\n)")));
    const auto port = static_cast<unsigned short>(std::stoi(address[1]));
    const auto window = x->wait_for_window("Qorva", 30s);
    ASSERT_TRUE(window);

    // Reads are held only now, with the window already open, so the start itself is not slowed by
    // the share.
    share.hold(qorva::testing::SlowFolder::Step::read);
    std::vector<std::thread> waiting;
    // Declared after the share and the threads, so it is destroyed before them. If an assertion
    // returns early, the threads are still released and joined; destroying a joinable std::thread
    // would end the whole test program.
    const qorva::testing::ReleaseAndJoin let_go{share, waiting};
    for (int n = 0; n < 2; ++n) {
        waiting.emplace_back([port, far] {
            qorva::testing::http_exchange(port, "GET", "/api/v1/generation/products/" + std::to_string(far) + "/chapters/1",
                                          {}, {}, 120s);
        });
    }
    // Closing earlier could win the race against the requests, and the server would then have
    // nothing to wait for.
    ASSERT_TRUE(share.held(1, 30s));

    const auto closed = std::chrono::steady_clock::now();
    x->close_window(*window);
    EXPECT_TRUE(poll_until([&] { return !x->find_window("Qorva"); }, 10s));
    // The 10 s above only bound the polling; this is the real demand. The polling step of 100 ms
    // is part of the measured time.
    EXPECT_LT(std::chrono::steady_clock::now() - closed, 2s) << "the window stayed while its server waited";

    auto& second = start_client(qorva::testing::built_program("client/qorva_client"));
    // The first client's line is still in the log, so the new window shows only as a second
    // occurrence.
    ASSERT_TRUE(poll_until([&] { return count_of(client_log(), " info  app main window opened\n") == 2; }, 90s))
        << client_log() << second.result().err;
    const auto reopened = x->wait_for_window("Qorva", 30s);
    ASSERT_TRUE(reopened);
    // A start that had merely handed over would have ended by now. This one runs on with its own
    // window.
    EXPECT_FALSE(second.finished());

    // Let go before the exits are awaited, since the first client's server may still be stuck in a
    // read.
    share.release();
    x->close_window(*reopened);
    const auto second_exit = second.wait_for(60s);
    ASSERT_TRUE(second_exit);
    EXPECT_EQ(second_exit->code, 0);
    const auto first_exit = first.wait_for(60s);
    ASSERT_TRUE(first_exit);
    EXPECT_EQ(first_exit->code, 0);
}

TEST_F(ClientProgram, ASecondStartOnASessionBusFocusesTheFirstAndEnds) {
    // A private session bus, as a desktop session has.
    std::mutex mutex;
    std::string address;
    process::Options options;
    // Without forking, the daemon stays the direct child and ends with it. The address is printed
    // to descriptor 1, the output read below.
    options.argv = {"dbus-daemon", "--session", "--nofork", "--print-address=1"};
    // The callback and the polling test share the text under the mutex. Only the first line is
    // kept, which is the address.
    options.out.on_line = [&](std::string_view line) {
        std::lock_guard lock(mutex);
        if (address.empty()) address = std::string(line);
    };
    // Declared after the mutex and the text its callback uses, so it is destroyed before them.
    process::Child bus(std::move(options));
    ASSERT_TRUE(poll_until([&] {
        std::lock_guard lock(mutex);
        return !address.empty();
    }, 30s));
    // No lock is needed here: the callback writes only while the text is empty, and it no longer
    // is.
    second_start_focuses_the_first(address);
    // GtkApplication, not the lock file, decided.
    EXPECT_FALSE(fs::exists(root_ / "run/com.qorva.desktop.lock"));
}

TEST_F(ClientProgram, AFailingServerShowsTheFailureDialogAndEndsWithOne) {
    ProgramFolder folder;
    // The blank error line and the later line on stdout are there on purpose: the reason shown
    // must be the last error line with text in it, "fake trouble", and neither of those.
    write_text_file(folder.path() / "qorva",
                    "#!/bin/sh\necho 'fake server starting'\necho 'fake trouble' >&2\necho >&2\necho 'last words'\nexit 3\n");
    fs::permissions(folder.path() / "qorva", fs::perms::owner_all);
    auto& client = start_client(folder.path() / "qorva_client");

    // The server's exit ends the health wait; its last error line is the reason shown.
    const auto dialog = x->wait_for_window(kFailureTitle, 120s);
    ASSERT_TRUE(dialog) << client_log();
    x->screenshot(fs::path(QORVA_TEST_BINARY_DIR) / "tests/client/client_failure_dialog.png");
    // The client waits for the user before it ends.
    std::this_thread::sleep_for(500ms);
    EXPECT_FALSE(client.finished());

    const std::string failure = "本地服务已退出（code=3 signal=none）：fake trouble";
    const auto log = client_log();
    for (const std::string& line : {std::string(" info  sidecar.stdout fake server starting\n"),
                                   std::string(" warn  sidecar.stderr fake trouble\n"),
                                   std::string(" info  sidecar exited: code=3 signal=none\n"),
                                   " error app local service startup failed: " + failure + "\n",
                                   " error app startup failed: " + failure + "\n"}) {
        // Only presence is checked here, not order.
        EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
    }
    // These characters belong to the message about the start limit. Their absence shows that the
    // exit, not the clock, ended the wait.
    EXPECT_EQ(log.find("秒内启动"), std::string::npos) << log;

    x->close_window(*dialog);
    const auto exit = client.wait_for(60s);
    ASSERT_TRUE(exit);
    EXPECT_EQ(exit->code, 1);
    EXPECT_NE(client.result().err.find("Qorva client startup failed: " + failure), std::string::npos);
}

// A server left holding the working folder (as one orphaned by a killed
// client did): the client's own server gives up at once, and the dialog
// says why in the server's words instead of after the 20-second limit.
TEST_F(ClientProgram, AServerThatGivesUpAtStartIsReportedWithItsOwnReason) {
    qorva::testing::ServerProcess holder(workdir(), 0);
    // The holder must have the folder before the client starts, otherwise the client's own server
    // could take it first.
    ASSERT_TRUE(holder.wait_until_serving()) << holder.stderr_text();

    auto& client = start_client(qorva::testing::built_program("client/qorva_client"));
    const auto dialog = x->wait_for_window(kFailureTitle, 120s);
    ASSERT_TRUE(dialog) << client_log();
    // The holder's process id is part of the expected text, so the dialog has to name the process
    // that really holds the folder.
    const std::string failure =
        "本地服务已退出（code=2 signal=none）：code=server.dataDirectoryInitializationFailed "
        "description=Server data directory initialization failed. reason=the data folder is held by process " +
        std::to_string(holder.pid()) + " (qorva)";
    const auto log = client_log();
    EXPECT_NE(log.find(" error app startup failed: " + failure + "\n"), std::string::npos) << log;
    EXPECT_EQ(log.find("秒内启动"), std::string::npos) << log;

    x->close_window(*dialog);
    const auto exit = client.wait_for(60s);
    ASSERT_TRUE(exit);
    EXPECT_EQ(exit->code, 1);
    // The failed start must leave the other server alone.
    EXPECT_FALSE(holder.has_exited());
}

TEST_F(ClientProgram, AKilledClientTakesItsServerAlongAndTheNextStartWorks) {
    auto& first = start_client(qorva::testing::built_program("client/qorva_client"));
    ASSERT_TRUE(wait_for_log(" info  app main window opened\n")) << client_log() << first.result().err;
    std::string server;
    for (const auto& process : left_over_processes()) {
        if (process.find("(qorva)") != std::string::npos) server = process.substr(0, process.find(' '));
    }
    ASSERT_FALSE(server.empty());

    // No chance for the client to stop anything itself.
    ASSERT_EQ(::kill(first.pid(), SIGKILL), 0);
    ASSERT_TRUE(first.wait_for(60s));
    // Either sign counts as ended: the /proc entry is gone, or its environment reads as empty, as
    // it does for a zombie that nobody has collected yet.
    EXPECT_TRUE(poll_until([&] { return !fs::exists(fs::path("/proc") / server / "environ") ||
                                        environment_of(fs::path("/proc") / server).empty(); },
                           60s))
        << "server " << server << " still runs";
    // The server was asked to end rather than killed: it ran its own shut-down.
    EXPECT_TRUE(poll_until([&] {
        return read_text_file(workdir() / "logs/serve.log").find("shutdown requested") != std::string::npos;
    }, 30s));

    auto& second = start_client(qorva::testing::built_program("client/qorva_client"));
    ASSERT_TRUE(poll_until([&] { return count_of(client_log(), " info  app main window opened\n") == 2; }, 60s))
        << client_log() << second.result().err;
    const auto window = x->wait_for_window("Qorva", 30s);
    ASSERT_TRUE(window);
    x->close_window(*window);
    const auto exit = second.wait_for(60s);
    ASSERT_TRUE(exit);
    EXPECT_EQ(exit->code, 0);
}

// In the language of the user's locale: no page is there yet to say the interface's.
TEST_F(ClientProgram, AMissingServerProgramShowsTheFailureDialogAndEndsWithOne) {
    struct Case {
        std::string lang;
        std::string title;
        std::string failure;
    };
    // Only the beginning of each failure text is compared; what follows the colon is left open.
    const Case cases[] = {
        {"zh_CN.UTF-8", kFailureTitle, "无法启动本地服务："},
        {"en_US.UTF-8", "Qorva could not start", "Cannot start the local server: "},
    };
    for (const auto& c : cases) {
        ProgramFolder folder;  // the client alone, without "qorva" beside it
        auto& client = start_client(folder.path() / "qorva_client", {}, c.lang);
        const auto dialog = x->wait_for_window(c.title, 60s);
        ASSERT_TRUE(dialog) << c.lang << "\n" << client_log();
        // The two prefixes differ by language, so the second round cannot be satisfied by the line
        // the first round left in the shared log.
        EXPECT_TRUE(wait_for_log(" error app startup failed: " + c.failure)) << client_log();
        x->close_window(*dialog);
        const auto exit = client.wait_for(60s);
        ASSERT_TRUE(exit);
        EXPECT_EQ(exit->code, 1);
        EXPECT_EQ(client_log().find("qorva sidecar spawned"), std::string::npos);
    }
}

TEST_F(ClientProgram, WithoutADisplayTheShellCannotBeBuilt) {
    // Built without start_client, which would set the private display. The run is awaited to its
    // end, with a limit in case the client hangs.
    process::Options options;
    options.argv = {qorva::testing::built_program("client/qorva_client").string()};
    options.working_dir = workdir().string();
    options.env_set = {{"DISPLAY", ""}, {"HOME", root_.path().string()}, {"QORVA_WORKDIR", workdir().string()},
                       {"XDG_RUNTIME_DIR", (root_ / "run").string()}};
    options.env_remove = {"DBUS_SESSION_BUS_ADDRESS", "WAYLAND_DISPLAY"};
    options.timeout = 60s;
    const auto result = process::run(std::move(options));
    EXPECT_NE(result.exit.code, 0);
    EXPECT_NE(result.err.find("failed to build Qorva"), std::string::npos) << result.err;
    // The server must not be started when the window cannot be made. A log that was never created
    // passes as well.
    EXPECT_EQ(client_log().find("sidecar"), std::string::npos);
}

}  // namespace
}  // namespace qorva::client
