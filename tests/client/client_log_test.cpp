// The client log: line splitting and format, where the file goes, and
// logging that stops for good after a failed write.
#include <gtest/gtest.h>

#include <csignal>
#include <regex>

#include <sys/resource.h>

#include "client/client_log.hpp"
#include "support/test_support.hpp"

namespace qorva::client {
namespace {

using qorva::testing::EnvGuard;
using qorva::testing::TempDir;
using qorva::testing::read_text_file;
namespace fs = std::filesystem;

TEST(ClientLogLines, SplitsAtEveryKindOfLineEnd) {
    struct Case {
        std::string message;
        std::vector<std::string> lines;
    };
    // "\r\n" counts as one line end and a lone "\r" as another. A line end closes a line and opens
    // none after it, so "one\n" gives one line and "\n" gives one empty line, while an empty
    // message gives none.
    const std::vector<Case> cases = {
        {"a\r\nb\rc", {"a", "b", "c"}},
        {"", {}},
        {"one\n", {"one"}},
        {"\n", {""}},
        {"a\n\nb", {"a", "", "b"}},
        {"\r\n\r\n", {"", ""}},
        {"tail\r", {"tail"}},
    };
    for (const auto& c : cases) EXPECT_EQ(split_log_lines(c.message), c.lines) << c.message;
}

// Returns the text that a series of level, target and message calls leaves in a new log.
std::string write_and_read(const std::vector<std::array<std::string, 3>>& calls) {
    TempDir dir;
    const auto path = dir / "client.log";
    {
        // The handle is not closed here; it passes to the logger. The inner block destroys the
        // logger before the file is read, so the result does not hang on what a live logger may
        // still hold back.
        ClientLogger logger(dir.path(), std::fopen(path.c_str(), "a"));
        for (const auto& [level, target, message] : calls) logger.write(level, target, message);
    }
    return read_text_file(path);
}

TEST(ClientLogLines, EachLineCarriesOneTimestampPaddedLevelAndTarget) {
    const auto text = write_and_read({{"info", "app", "starting Qorva client"},
                                      {"error", "sidecar", "a\r\nb\rc"},
                                      {"warn", "sidecar.stderr", ""},
                                      {"warn", "sidecar.stderr", "w"}});
    const std::string stamp = R"((\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3}))";
    // The whole text must match, so the empty message between "c" and "w" may leave no line at
    // all. Levels are padded to five characters. The stamp is a capture group, which makes groups
    // 2 to 4 the three lines of the error message.
    const std::regex pattern("^" + stamp + " info  app starting Qorva client\n" + stamp + " error sidecar a\n" + stamp +
                             " error sidecar b\n" + stamp + " error sidecar c\n" + stamp + " warn  sidecar.stderr w\n$");
    std::smatch match;
    ASSERT_TRUE(std::regex_match(text, match, pattern)) << text;
    // The three lines of one message share their timestamp.
    EXPECT_EQ(match[2], match[3]);
    EXPECT_EQ(match[3], match[4]);
}

TEST(ClientLogFile, FailedWriteTurnsLoggingOffForGood) {
    TempDir dir;
    const auto path = dir / "client.log";
    ClientLogger logger(dir.path(), std::fopen(path.c_str(), "a"));
    // A file size limit makes the next write fail part way, as a full disk would.
    std::signal(SIGXFSZ, SIG_IGN);
    // The limit holds for the whole process, so the old one is kept to be put back. With SIGXFSZ
    // ignored, a write past the limit returns an error instead of ending the test.
    rlimit previous{};
    ::getrlimit(RLIMIT_FSIZE, &previous);
    rlimit small = previous;
    // Lowering the soft limit alone leaves the hard one in place, so the old value can be restored
    // without privileges.
    small.rlim_cur = 40;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    // Timestamp, level and target take 34 bytes, which leaves room for 6 bytes of the message
    // before the limit is hit.
    logger.write("info", "app", "this line is longer than the forty bytes allowed\nsecond line");
    // The limit is lifted before the next write, which could then succeed; its absence from the
    // file shows that the logger itself has stopped.
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &previous), 0);
    logger.write("info", "app", "after the failure");
    const auto text = read_text_file(path);
    EXPECT_LE(text.size(), 40u);
    EXPECT_EQ(text.find("second line"), std::string::npos);
    EXPECT_EQ(text.find("after the failure"), std::string::npos);
}

TEST(ClientLogFile, LandsInTheLogsFolderOfTheWorkingFolderAndAppends) {
    TempDir dir;
    EnvGuard workdir("QORVA_WORKDIR", (dir / "work").string());
    // Both configuration variables are cleared so that a file named in the caller's environment
    // cannot move the log elsewhere.
    EnvGuard config("QORVA_CONFIG_FILE", std::nullopt);
    EnvGuard legacy("QORVA_CONFIG", std::nullopt);
    init_client_logger()->write("info", "app", "run one");
    init_client_logger()->write("info", "app", "run two");
    const auto text = read_text_file(dir / "work/logs/client.log");
    EXPECT_NE(text.find("info  app client logger initialized at " + (dir / "work/logs").string() + "\n"),
              std::string::npos);
    // "run one" still being there, ahead of "run two", shows that the second start did not
    // truncate the file.
    EXPECT_LT(text.find("run one"), text.find("run two"));
}

TEST(ClientLogFile, UnreadableConfigurationFallsBackToTheProfileFolder) {
    TempDir dir;
    EnvGuard config("QORVA_CONFIG_FILE", (dir / "missing.toml").string());
    // With these two cleared, HOME is what decides the fallback folder.
    EnvGuard workdir("QORVA_WORKDIR", std::nullopt);
    EnvGuard profile("USERPROFILE", std::nullopt);
    EnvGuard home("HOME", dir.path().string());
    init_client_logger();
    const auto text = read_text_file(dir / "qorva/logs/client.log");
    // The configuration fails before the log's folder is known, so the error has to be kept until
    // the file is open, and then comes ahead of the initialized line.
    const auto first_line = text.substr(0, text.find('\n'));
    EXPECT_NE(first_line.find(" error config failed to read serve logging config: "), std::string::npos) << text;
    EXPECT_NE(first_line.find("missing.toml"), std::string::npos) << text;
    EXPECT_NE(text.find("client logger initialized at " + (dir / "qorva/logs").string()), std::string::npos);
}

TEST(ClientLogFile, FallbackFolderOrder) {
    EnvGuard profile("USERPROFILE", "/profile");
    EnvGuard home("HOME", "/home/someone");
    {
        // The block ends this guard before the next step. From there on one more variable is
        // cleared each time, so the next choice in the order shows: the working folder,
        // USERPROFILE, HOME, then a relative "logs".
        EnvGuard workdir("QORVA_WORKDIR", "/work");
        EXPECT_EQ(fallback_logs_dir(), fs::path("/work/logs"));
    }
    EnvGuard workdir("QORVA_WORKDIR", std::nullopt);
    EXPECT_EQ(fallback_logs_dir(), fs::path("/profile/qorva/logs"));
    EnvGuard no_profile("USERPROFILE", std::nullopt);
    EXPECT_EQ(fallback_logs_dir(), fs::path("/home/someone/qorva/logs"));
    EnvGuard no_home("HOME", std::nullopt);
    EXPECT_EQ(fallback_logs_dir(), fs::path("logs"));
}

TEST(ClientLogFile, UnopenableFolderRunsWithoutLog) {
    TempDir dir;
    // A regular file in the folder's place makes creating logs below it fail for root too, which
    // permission bits would not do.
    qorva::testing::write_text_file(dir / "blocker", "a file where the folder should be");
    EnvGuard workdir("QORVA_WORKDIR", (dir / "blocker").string());
    EnvGuard config("QORVA_CONFIG_FILE", std::nullopt);
    const auto logger = init_client_logger();
    // A logger must still come back, and writing to it must do nothing rather than crash.
    logger->write("info", "app", "nothing happens");
    EXPECT_FALSE(fs::exists(dir / "blocker/logs"));
}

}  // namespace
}  // namespace qorva::client
