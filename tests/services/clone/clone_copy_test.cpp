// The clone's copy of the source product's folders waits on a share the way
// the export's copy does: in the lane of the share's file system, as long as
// the share answers and the job runs, and never on the job's own thread
// once it gives up.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "core/error.hpp"
#include "project_folder/folder_lane.hpp"
#include "services/clone/work_folder.hpp"
#include "services/products/folders/real_folders.hpp"
#include "support/slow_folder.hpp"
#include "support/test_support.hpp"

namespace qorva {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using qorva::testing::TempDir;

std::string outcome(const RealFolder& source, const fs::path& to, const FolderWait& wait) {
    try {
        return std::to_string(copy_source_folder(source, to, wait)) + " files";
    } catch (const ApiError& error) {
        return std::to_string(error.status()) + " " + error.code();
    }
}

TEST(CloneSourceCopy, AShareThatStopsAnsweringEndsTheCopyOnItsLimitOrTheJobsStop) {
    TempDir dir;
    fs::create_directories(dir.path() / "slow");
    qorva::testing::SlowFolder share(dir.path() / "slow");
    if (!share.available()) GTEST_SKIP() << "no FUSE here: " << share.why();
    share.write("project/qorva-docs/en/README.md", "# Home\n");
    share.write("project/qorva-docs/en/chapters/1.md", "# One\n");
    const RealFolder source = open_docs_folder(dir.path() / "slow" / "project" / "qorva-docs" / "en");
    ASSERT_TRUE(source);
    EXPECT_EQ(outcome(source, dir.path() / "answering", FolderWait{}), "2 files");

    share.hold(qorva::testing::SlowFolder::Step::read);
    struct Case {
        const char* name;
        std::chrono::milliseconds quiet_limit;
        bool stopped;
    };
    const Case cases[] = {
        {"quiet past its limit", 500ms, false},
        {"the job stopped", 600'000ms, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FolderWait wait;
        wait.quiet_limit = c.quiet_limit;
        wait.stopped = [&] { return c.stopped; };
        const auto started = std::chrono::steady_clock::now();
        EXPECT_EQ(outcome(source, dir.path() / c.name, wait), "504 docs.folderNotAnswering");
        EXPECT_LT(std::chrono::steady_clock::now() - started, 20s);
    }
    // The held reads are on the share's own lane: a copy of a folder of
    // another file system goes on meanwhile.
    qorva::testing::write_text_file(dir.path() / "local" / "qorva-docs" / "en" / "README.md", "# Local\n");
    const RealFolder local = open_docs_folder(dir.path() / "local" / "qorva-docs" / "en");
    EXPECT_EQ(outcome(local, dir.path() / "local-copy", FolderWait{}), "1 files");
    share.release();
    // The copy given up ends once the share answers: before this test's
    // folders and the program's logs go.
    EXPECT_TRUE(folder_lane_work_ended(std::chrono::seconds(20))) << "a copy given up still runs 20 s after the share answered";
}

}  // namespace
}  // namespace qorva
