// The requirement material of a folder on a share that stops answering: the
// reads wait in the share's own lane, so however many requests ask, at most
// the lane's threads wait on it, and each request is told that the folder
// does not answer instead of waiting as long as the share does.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "core/app_state.hpp"
#include "core/error.hpp"
#include "project_folder/folder_lane.hpp"
#include "services/products/folders/real_folders.hpp"
#include "services/requirements/requirement_items.hpp"
#include "support/slow_folder.hpp"
#include "support/test_app.hpp"
#include "support/test_support.hpp"

namespace qorva {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

TEST(RequirementMaterialLane, AHungShareHoldsItsLaneOnlyAndEveryRequestIsToldSo) {
    // Read once per process, before the first wait.
    ::setenv("QORVA_TEST_TIMEOUTS_MS", "folder=700", 1);
    qorva::testing::TempDir dir;
    const AppState state = qorva::testing::test_app_state(dir);
    fs::create_directories(dir.path() / "slow");
    qorva::testing::SlowFolder share(dir.path() / "slow");
    if (!share.available()) GTEST_SKIP() << "no FUSE here: " << share.why();
    for (int n = 1; n <= 3; ++n) {
        share.write("material/spec-" + std::to_string(n) + ".md", "# Spec " + std::to_string(n) + "\n\nText.\n");
    }
    const std::string folder = (dir.path() / "slow" / "material").string();
    EXPECT_EQ(spawn_requirement_scan(state, folder).get().size(), 3u) << "the share answering";

    share.hold(qorva::testing::SlowFolder::Step::open);
    constexpr int kAsking = 6;
    std::vector<std::string> outcomes(kAsking);
    std::vector<std::thread> asking;
    const auto started = std::chrono::steady_clock::now();
    for (int i = 0; i < kAsking; ++i) {
        asking.emplace_back([&, i] {
            try {
                outcomes[i] = std::to_string(spawn_requirement_scan(state, folder).get().size()) + " sections";
            } catch (const ApiError& error) {
                outcomes[i] = std::to_string(error.status()) + " " + error.code();
            }
        });
    }
    ASSERT_TRUE(share.held(1, 20s));
    // No more reads wait on the share than its lane has threads.
    EXPECT_FALSE(share.held(static_cast<int>(kFolderLaneThreads) + 1, 2s));
    for (auto& thread : asking) thread.join();
    EXPECT_LT(std::chrono::steady_clock::now() - started, 30s);
    for (const auto& outcome : outcomes) EXPECT_EQ(outcome, "504 docs.folderNotAnswering");
    share.release();
    // The reads given up end once the share answers: before this test's
    // folders and the program's logs go.
    EXPECT_TRUE(folder_lane_work_ended(20s)) << "reads given up still run 20 s after the share answered";
}

}  // namespace
}  // namespace qorva
