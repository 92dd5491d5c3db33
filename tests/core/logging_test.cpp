/*
 * Checks the parts of logging one at a time: moving a log into a stamp folder, pruning and capping
 * those folders, opening the main log, parsing level filters, and choosing console and file
 * outputs. The folder functions leave their results on disk, so their cases write files into a
 * fresh TempDir, call one function and look at what is there. Rotation reports failure through its
 * return value, open_server_log through an error code. Cases on filters and colours set the
 * environment through guards that last for a scope.
 */
#include "core/logging.hpp"

#include <chrono>
#include <filesystem>
#include <cctype>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <spdlog/logger.h>

#include "support/test_support.hpp"

namespace qorva {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono;
using qorva::testing::EnvGuard;
using qorva::testing::read_text_file;
using qorva::testing::TempDir;
using qorva::testing::write_text_file;

// The folders under "bak" (stamp folders made by rotation).
std::vector<fs::path> backup_folders(const fs::path& logs) {
    std::vector<fs::path> folders;
    // Before the first rotation there is no "bak", and iterating over it would throw; an empty
    // list lets callers check that nothing was moved.
    if (!fs::exists(logs / "bak")) return folders;
    for (const auto& entry : fs::directory_iterator(logs / "bak")) folders.push_back(entry.path());
    return folders;
}

TEST(RotateLogFile, MissingOrEmptyFileStaysAndNonEmptyMovesIntoStampFolder) {
    TempDir dir;
    // The result says whether something went wrong, not whether a file moved: it is false here
    // with no file, false for the empty one, and false again for llm.log, which does move.
    EXPECT_FALSE(rotate_log_file(dir.path(), "inbound"));
    write_text_file(dir / "inbound.log", "");
    EXPECT_FALSE(rotate_log_file(dir.path(), "inbound"));
    EXPECT_TRUE(fs::exists(dir / "inbound.log"));
    EXPECT_TRUE(backup_folders(dir.path()).empty());

    write_text_file(dir / "llm.log", "line\n");
    ASSERT_FALSE(rotate_log_file(dir.path(), "llm"));
    EXPECT_FALSE(fs::exists(dir / "llm.log"));
    const auto folders = backup_folders(dir.path());
    ASSERT_EQ(folders.size(), 1u);
    const std::string stamp = folders[0].filename().string();
    ASSERT_EQ(stamp.size(), 19u);
    for (std::size_t i = 0; i < stamp.size(); ++i) {
        // The form is that of 2025-03-04_00-00-00: dashes at 4, 7, 13 and 16, an underscore at 10,
        // digits elsewhere. Pruning picks folders by this form, so the two must change together.
        const char expected = i == 10 ? '_' : (i == 4 || i == 7 || i == 13 || i == 16) ? '-' : '#';
        if (expected == '#') {
            EXPECT_TRUE(std::isdigit(static_cast<unsigned char>(stamp[i]))) << stamp;
        } else {
            EXPECT_EQ(stamp[i], expected) << stamp;
        }
    }
    EXPECT_EQ(read_text_file(folders[0] / "llm.log"), "line\n");
}

TEST(RotateLogFile, TakenNamesGetNumberedSuffixes) {
    TempDir dir;
    // Rotate until three moves landed in one stamp folder (a second boundary may split them).
    fs::path folder;
    // Stamps count whole seconds. If the clock ticks between the three moves, they land in two
    // folders, the variable stays empty and the next attempt starts afresh.
    for (int attempt = 0; attempt < 5 && folder.empty(); ++attempt) {
        fs::remove_all(dir / "bak");
        for (int i = 0; i < 3; ++i) {
            write_text_file(dir / "serve.log", "run " + std::to_string(i));
            ASSERT_FALSE(rotate_log_file(dir.path(), "serve"));
        }
        const auto folders = backup_folders(dir.path());
        if (folders.size() == 1) folder = folders[0];
    }
    ASSERT_FALSE(folder.empty());
    EXPECT_EQ(read_text_file(folder / "serve.log"), "run 0");
    // The first file keeps its name and later ones take the next number, so here a higher number
    // means a newer file.
    EXPECT_EQ(read_text_file(folder / "serve.1.log"), "run 1");
    EXPECT_EQ(read_text_file(folder / "serve.2.log"), "run 2");
}

TEST(RotateLogFile, UnwritableBackupRootIsReported) {
    TempDir dir;
    write_text_file(dir / "agent.log", "x");
    // With a file called bak in the way no stamp folder can be made; the log must then stay where
    // it was, unchanged.
    write_text_file(dir / "bak", "a plain file where the folder belongs");
    EXPECT_TRUE(rotate_log_file(dir.path(), "agent"));
    EXPECT_EQ(read_text_file(dir / "agent.log"), "x");
}

TEST(PruneLogBackups, DeletesOnlyDatedFoldersBeforeTheCutoff) {
    TempDir dir;
    const fs::path bak = dir / "bak";
    // With 10 March as today the days kept are 4 to 10 March, seven in all: 2025-03-03_23-59-59
    // goes, 2025-03-04_00-00-00, one second later, stays. The last four names are no full stamp of
    // a real date, so they stay however old they look.
    for (const char* name : {"2025-03-03_23-59-59", "2024-12-31_00-00-00", "2025-03-04_00-00-00", "2025-03-10_08-00-00",
                             "manual", "2025-03-01", "2025-03-01_10-00-00-old", "2025-02-30_10-00-00"}) {
        fs::create_directories(bak / name);
        write_text_file(bak / name / "serve.log", "x");
    }
    write_text_file(bak / "2025-01-01_00-00-00.log", "plain file");
    fs::create_directories(dir / "elsewhere" / "2025-01-01_00-00-00");
    // A link with an old stamp as its name. Deleting through it would reach a folder outside the
    // backups, so both the link and its target must remain.
    fs::create_directory_symlink(dir / "elsewhere" / "2025-01-01_00-00-00", bak / "2025-01-02_00-00-00");

    prune_log_backups(dir.path(), year_month_day{year(2025), March, day(10)});

    EXPECT_FALSE(fs::exists(bak / "2025-03-03_23-59-59"));
    EXPECT_FALSE(fs::exists(bak / "2024-12-31_00-00-00"));
    for (const char* kept : {"2025-03-04_00-00-00", "2025-03-10_08-00-00", "manual", "2025-03-01",
                             "2025-03-01_10-00-00-old", "2025-02-30_10-00-00", "2025-01-01_00-00-00.log"})
        EXPECT_TRUE(fs::exists(bak / kept)) << kept;
    EXPECT_TRUE(fs::is_symlink(bak / "2025-01-02_00-00-00"));
    EXPECT_TRUE(fs::exists(dir / "elsewhere" / "2025-01-01_00-00-00"));
}

// Past the cap the oldest backups go first, by their stamps, until the
// rest fit; the newest stays whatever its size, and what is no backup
// folder (another name, a link) is neither counted nor removed.
TEST(CapLogBackups, TheOldestGoFirstUntilTheRestFitAndTheNewestStays) {
    struct Case {
        const char* name;
        std::uint64_t cap;
        std::vector<const char*> kept;
    };
    // The three folders hold 300, 200 and 400 bytes, 900 together. A cap of 1000 removes nothing;
    // 700 removes the 300 and leaves 600; 100 removes 300 and 200, and the last 400 stay although
    // they exceed the cap.
    const Case cases[] = {
        {"all fit", 1000, {"2025-03-01_10-00-00", "2025-03-02_10-00-00", "2025-03-02_11-00-00"}},
        {"the oldest goes", 700, {"2025-03-02_10-00-00", "2025-03-02_11-00-00"}},
        {"the newest alone is too big", 100, {"2025-03-02_11-00-00"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const fs::path bak = dir / "bak";
        // Folder sizes, oldest first: 300, 200 (in a sub-folder), 400.
        write_text_file(bak / "2025-03-02_10-00-00" / "deep" / "llm.log", std::string(200, 'b'));
        // Written after the newer folder above, so going by file times instead of stamps would
        // remove the wrong one.
        write_text_file(bak / "2025-03-01_10-00-00" / "serve.log", std::string(300, 'a'));
        write_text_file(bak / "2025-03-02_11-00-00" / "serve.log", std::string(400, 'c'));
        // At 5000 bytes this and the linked file below would each break the largest cap if they
        // were counted.
        write_text_file(bak / "manual" / "big.log", std::string(5000, 'm'));
        fs::create_directories(dir / "elsewhere");
        write_text_file(dir / "elsewhere" / "x.log", std::string(5000, 'x'));
        fs::create_directory_symlink(dir / "elsewhere", bak / "2025-01-01_00-00-00");

        cap_log_backups(dir.path(), c.cap);

        std::vector<std::string> kept;
        for (const char* stamp : {"2025-03-01_10-00-00", "2025-03-02_10-00-00", "2025-03-02_11-00-00"}) {
            if (fs::exists(bak / stamp)) kept.emplace_back(stamp);
        }
        EXPECT_EQ(kept, std::vector<std::string>(c.kept.begin(), c.kept.end()));
        EXPECT_TRUE(fs::exists(bak / "manual" / "big.log"));
        EXPECT_TRUE(fs::exists(dir / "elsewhere" / "x.log"));
    }
}

TEST(PruneLogBackups, MissingBackupRootIsFine) {
    TempDir dir;
    prune_log_backups(dir.path());
    EXPECT_FALSE(fs::exists(dir / "bak"));
}

// What the last run rotated while it ran goes into the backup folder with it.
TEST(RotateLogFile, FilesRotatedWhileRunningMoveAlong) {
    TempDir dir;
    write_text_file(dir / "inbound.log", "newest\n");
    write_text_file(dir / "inbound.1.log", "older\n");
    // Number 2 is absent: the search for rotated files must not end at the first gap.
    write_text_file(dir / "inbound.3.log", "oldest\n");
    ASSERT_FALSE(rotate_log_file(dir.path(), "inbound"));
    for (const char* name : {"inbound.log", "inbound.1.log", "inbound.3.log"}) EXPECT_FALSE(fs::exists(dir / name)) << name;
    const auto folders = backup_folders(dir.path());
    ASSERT_EQ(folders.size(), 1u);
    EXPECT_EQ(read_text_file(folders[0] / "inbound.log"), "newest\n");
    // The "rotated-" keeps these names apart from those like serve.1.log, given when a name is
    // taken. Here the higher number is the older file, the reverse of that case.
    EXPECT_EQ(read_text_file(folders[0] / "inbound.rotated-1.log"), "older\n");
    EXPECT_EQ(read_text_file(folders[0] / "inbound.rotated-3.log"), "oldest\n");
}

// The main log rotates by size while the server runs, as the channel files do.
TEST(OpenServerLog, RotatesBySizeWhileRunning) {
    TempDir dir;
    std::error_code error;
    auto sink = open_server_log(dir.path(), error);
    ASSERT_TRUE(sink) << error.message();
    spdlog::logger log("rotation", sink);
    const std::string text(1024, 'x');
    // The texts alone add up to a quarter more than kLogRotateBytes, and whatever the sink puts
    // before each message comes on top, so the limit is passed while the sink is in use.
    for (std::uint64_t written = 0; written < kLogRotateBytes + kLogRotateBytes / 4; written += text.size()) {
        log.info("{}", text);
    }
    log.flush();
    ASSERT_TRUE(fs::exists(dir / "serve.1.log")) << fs::file_size(dir / "serve.log");
    EXPECT_LE(fs::file_size(dir / "serve.log"), kLogRotateBytes);
    EXPECT_LE(fs::file_size(dir / "serve.1.log"), kLogRotateBytes);
}

TEST(OpenServerLog, OldMainLogNameIsTakenOverAndRotated) {
    TempDir dir;
    // With no serve.log present, the old file takes that name and is then rotated as the previous
    // run's log, which leaves the new serve.log empty.
    write_text_file(dir / "qorva.log", "old run\n");
    std::error_code error;
    ASSERT_TRUE(open_server_log(dir.path(), error)) << error.message();
    EXPECT_FALSE(fs::exists(dir / "qorva.log"));
    EXPECT_EQ(read_text_file(dir / "serve.log"), "");
    const auto folders = backup_folders(dir.path());
    ASSERT_EQ(folders.size(), 1u);
    EXPECT_EQ(read_text_file(folders[0] / "serve.log"), "old run\n");
}

TEST(OpenServerLog, OldMainLogLeftAloneWhenServeLogExists) {
    TempDir dir;
    // This is the previous run's log. Renaming qorva.log over it would destroy it, so the old file
    // is neither touched nor backed up.
    write_text_file(dir / "qorva.log", "older\n");
    write_text_file(dir / "serve.log", "previous\n");
    std::error_code error;
    ASSERT_TRUE(open_server_log(dir.path(), error));
    EXPECT_EQ(read_text_file(dir / "qorva.log"), "older\n");
    const auto folders = backup_folders(dir.path());
    ASSERT_EQ(folders.size(), 1u);
    EXPECT_EQ(read_text_file(folders[0] / "serve.log"), "previous\n");
}

TEST(OpenServerLog, FailureIsReported) {
    TempDir dir;
    write_text_file(dir / "not-a-folder", "x");
    std::error_code error;
    EXPECT_FALSE(open_server_log(dir / "not-a-folder" / "logs", error));
    EXPECT_TRUE(error);
}

TEST(LogFilter, ParsesDirectivesAndRefusesAnyInvalidOne) {
    // Spaces around names and levels are dropped and the letter case of a level is ignored, so
    // "qorva::db = TRACE" works.
    const auto levels = parse_log_filter("debug, qorva::db = TRACE ,qorva::error=off");
    ASSERT_TRUE(levels);
    EXPECT_EQ(levels->global, spdlog::level::debug);
    EXPECT_EQ(levels->level_for("qorva::db"), spdlog::level::trace);
    EXPECT_EQ(levels->level_for("qorva::error"), spdlog::level::off);
    // Targets match by whole name: qorva::db::pool doesn't inherit trace from qorva::db and falls
    // back to the global debug.
    EXPECT_EQ(levels->level_for("qorva::db::pool"), spdlog::level::debug);

    const auto targets_only = parse_log_filter("qorva=warn");
    ASSERT_TRUE(targets_only);
    EXPECT_EQ(targets_only->global, spdlog::level::info);

    // One bad directive voids the whole text: in "debug,qorva=loud" the valid debug doesn't count
    // either.
    for (const char* bad : {"", " , ", "debug,qorva=loud", "verbose", "qorva=debug=x"})
        EXPECT_FALSE(parse_log_filter(bad)) << bad;
    EXPECT_FALSE(parse_log_filter(std::string(600, 'a')));
}

TEST(LogFilter, DefaultKeepsTheMiddlewareTargetAtInfo) {
    EXPECT_EQ(default_log_filter("warn"), "warn," + std::string(kHttpMiddlewareLogTarget) + "=info");

    EnvGuard unset("SPDLOG_LEVEL", std::nullopt);
    const LogLevels levels = log_levels_from_environment("error");
    EXPECT_EQ(levels.global, spdlog::level::err);
    EXPECT_EQ(levels.level_for(kHttpMiddlewareLogTarget), spdlog::level::info);
}

TEST(LogFilter, EnvironmentFilterWinsOnlyWhenValid) {
    {
        EnvGuard set("SPDLOG_LEVEL", "trace,qorva::api=error");
        const LogLevels levels = log_levels_from_environment("warn");
        EXPECT_EQ(levels.global, spdlog::level::trace);
        EXPECT_EQ(levels.level_for("qorva::api"), spdlog::level::err);
        // A valid environment filter replaces the default instead of adding to it: the middleware
        // exception is gone and the target follows the global trace.
        EXPECT_EQ(levels.level_for(kHttpMiddlewareLogTarget), spdlog::level::trace);
    }
    // The trace part is valid and nonsense is not, so the whole value is set aside and the
    // argument "warn" applies, also to qorva::api.
    EnvGuard invalid("SPDLOG_LEVEL", "trace,qorva::api=nonsense");
    const LogLevels levels = log_levels_from_environment("warn");
    EXPECT_EQ(levels.global, spdlog::level::warn);
    EXPECT_EQ(levels.level_for("qorva::api"), spdlog::level::warn);
}

TEST(ConsoleColors, NoColorMustBeNonEmptyToTurnThemOff) {
    {
        EnvGuard unset("NO_COLOR", std::nullopt);
        EXPECT_TRUE(console_colors_enabled());
    }
    {
        EnvGuard empty("NO_COLOR", "");
        EXPECT_TRUE(console_colors_enabled());
    }
    EnvGuard set("NO_COLOR", "1");
    EXPECT_FALSE(console_colors_enabled());
}

// Logs one event through fresh outputs and returns (console text, file text).
std::pair<std::string, std::string> log_through_sinks(bool with_file, bool colors, const TempDir& dir) {
    std::error_code error;
    spdlog::sink_ptr file = with_file ? open_server_log(dir.path(), error) : nullptr;
    // A null file gives console output alone. The colour choice comes from the argument: stdout is
    // captured here and no terminal, yet codes are expected when it is true.
    const auto sinks = make_log_sinks(file, colors);
    spdlog::logger log("qorva::services::sample", sinks.begin(), sinks.end());
    ::testing::internal::CaptureStdout();
    log.warn("chapter failed code={}", "chapter.failed");
    log.flush();
    std::string console = ::testing::internal::GetCapturedStdout();
    return {console, with_file ? read_text_file(dir / "serve.log") : std::string()};
}

TEST(LogOutputs, ConsoleOmitsTargetAndFileShowsItWithoutColours) {
    TempDir dir;
    const auto [console, file] = log_through_sinks(true, true, dir);
    EXPECT_NE(console.find("chapter failed code=chapter.failed"), std::string::npos);
    // The console leaves the target out while a file is there to record it; the last case shows it
    // returning once there is no file.
    EXPECT_EQ(console.find("qorva::services::sample"), std::string::npos);
    EXPECT_NE(console.find("\x1b["), std::string::npos);

    EXPECT_NE(file.find("qorva::services::sample: chapter failed code=chapter.failed"), std::string::npos);
    EXPECT_NE(file.find("warning"), std::string::npos);
    EXPECT_EQ(file.find('\x1b'), std::string::npos);
}

TEST(LogOutputs, ColoursOffAndConsoleOnlyShowsTarget) {
    TempDir dir;
    const auto [plain, unused] = log_through_sinks(true, false, dir);
    EXPECT_EQ(plain.find('\x1b'), std::string::npos);
    EXPECT_NE(plain.find("chapter failed"), std::string::npos);

    const auto [console_only, none] = log_through_sinks(false, false, dir);
    EXPECT_NE(console_only.find("qorva::services::sample"), std::string::npos);
}

}  // namespace
}  // namespace qorva
