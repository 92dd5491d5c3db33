// A job's closing write that does not land (a full disk) is kept and tried
// again until it does; meanwhile the job is told as ending with the code it
// will end with, and a start that settles it at once meets the same refusal.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>

#include "core/app_state.hpp"
#include "core/error.hpp"
#include "services/jobs/ends.hpp"
#include "services/jobs/task.hpp"
#include "support/test_support.hpp"

namespace qorva::jobs {
namespace {

constexpr JobKind kEndingJobs{.name = "ending", .table = {}, .log_target = "qorva::test::ending_jobs"};

TEST(JobEnds, AnEndThatDoesNotLandIsKeptAndTriedUntilItDoes) {
    JobEnds ends(std::chrono::milliseconds(10));
    std::atomic<int> tries = 0;
    std::atomic<bool> room = false;
    ends.keep(kEndingJobs, "e1", "storage.diskFull", [&] {
        ++tries;
        if (!room) throw disk_full_error();
    });
    EXPECT_EQ(ends.ending("ending", "e1"), "storage.diskFull");
    EXPECT_EQ(ends.ending("ending", "e2"), std::nullopt);
    EXPECT_EQ(ends.ending("other", "e1"), std::nullopt);
    // A start that settles it at once meets what the write meets.
    try {
        ends.settle_now("ending", "e1");
        ADD_FAILURE() << "the end landed on a full disk";
    } catch (const ApiError& error) {
        EXPECT_EQ(error.code(), "storage.diskFull");
    }
    ASSERT_TRUE(qorva::testing::wait_until([&] { return tries >= 3; })) << "the end was not tried again";
    EXPECT_TRUE(ends.ending("ending", "e1"));

    room = true;
    ASSERT_TRUE(qorva::testing::wait_until([&] { return !ends.ending("ending", "e1"); })) << "the end never landed";
    const int landed_after = tries;
    ends.settle_now("ending", "e1");  // nothing kept: nothing tried
    EXPECT_EQ(tries, landed_after);
}

TEST(JobEnds, AStopLeavesWhatIsKeptToTheNextStart) {
    JobEnds ends(std::chrono::milliseconds(10));
    std::atomic<int> tries = 0;
    ends.keep(kEndingJobs, "e1", "storage.diskFull", [&] {
        ++tries;
        throw disk_full_error();
    });
    ends.stop();
    EXPECT_EQ(ends.ending("ending", "e1"), std::nullopt);
    const int stopped_at = tries;
    ends.keep(kEndingJobs, "e2", "storage.diskFull", [&] { ++tries; });
    EXPECT_EQ(ends.ending("ending", "e2"), std::nullopt);
    EXPECT_EQ(tries, stopped_at);
}

// The floor's own use: steps that meet a full disk, an end that meets it
// too. The job is ending with the disk's code, and ends with it once the
// disk has room, through the kind's `fail`.
TEST(JobEnds, AJobWhoseEndMeetsAFullDiskEndsWithTheDisksCodeOnceThereIsRoom) {
    const AppState state;
    std::atomic<bool> room = false;
    std::string ended_with;
    JobTask task{.steps = [](const CancellationToken&) { throw disk_full_error(); },
                 .fail = [&](const CancellationToken&, const ApiError& error) {
                     if (!room) throw disk_full_error();
                     ended_with = error.code();
                 }};
    run_job(state, kEndingJobs, "j1", CancellationToken(), task);
    EXPECT_EQ(ending_code(state, kEndingJobs, "j1"), "storage.diskFull");
    room = true;
    ASSERT_TRUE(qorva::testing::wait_until([&] { return !ending_code(state, kEndingJobs, "j1"); }))
        << "the job's end was never written";
    EXPECT_EQ(ended_with, "storage.diskFull");
}

}  // namespace
}  // namespace qorva::jobs
