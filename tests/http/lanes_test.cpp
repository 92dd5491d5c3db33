// The server's lanes without a network: who holds a worker, who waits, and
// who is handed the worker when a holder goes.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "http/lanes.hpp"

namespace qorva::server_detail {
namespace {

bool woken(const std::shared_ptr<Lanes::Waiter>& waiter) {
    std::lock_guard lock(waiter->wake->mutex);
    return waiter->wake->woken;
}

// A lane of two: the third and later wait in line. Each holder that goes
// hands its worker to the oldest waiter still in line, and wakes it; a
// waiter that gave up is passed over; the lane's count of holders stays at
// its bound while anyone waits, and the lane is gone once the last leaves.
TEST(Lanes, AHolderThatGoesHandsItsWorkerToTheOldestWaiter) {
    Lanes lanes(2);
    std::vector<std::optional<Lanes::Pass>> holders;
    for (int n = 0; n < 2; ++n) {
        ASSERT_EQ(lanes.enter("fs:1"), nullptr);
        holders.emplace_back(Lanes::Pass(&lanes, "fs:1"));
    }
    const auto first = lanes.enter("fs:1");
    const auto second = lanes.enter("fs:1");
    const auto third = lanes.enter("fs:1");
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    ASSERT_NE(third, nullptr);
    EXPECT_EQ(lanes.count("fs:1"), std::make_pair(std::size_t{2}, std::size_t{3}));

    holders[0].reset();
    EXPECT_TRUE(woken(first)) << "the oldest waiter was not woken";
    EXPECT_FALSE(woken(second));
    EXPECT_FALSE(woken(third));
    ASSERT_TRUE(lanes.stop_waiting("fs:1", first)) << "the oldest was not handed the worker";
    holders[0].emplace(Lanes::Pass(&lanes, "fs:1"));
    EXPECT_EQ(lanes.count("fs:1"), std::make_pair(std::size_t{2}, std::size_t{2}));

    // The second gives up: the next worker goes past it to the third.
    EXPECT_FALSE(lanes.stop_waiting("fs:1", second));
    holders[1].reset();
    EXPECT_FALSE(woken(second));
    EXPECT_TRUE(woken(third));
    ASSERT_TRUE(lanes.stop_waiting("fs:1", third));
    holders[1].emplace(Lanes::Pass(&lanes, "fs:1"));

    holders.clear();
    EXPECT_EQ(lanes.count("fs:1"), std::make_pair(std::size_t{0}, std::size_t{0}));
    EXPECT_EQ(lanes.enter("fs:1"), nullptr) << "a free lane lets the next in at once";
    Lanes::Pass last(&lanes, "fs:1");
}

// A lane's bound is its own: one of one worker and one of the default
// beside it, and a busy lane keeps nobody of another lane waiting.
TEST(Lanes, EachLaneCountsItsOwnWorkersUpToItsOwnBound) {
    Lanes lanes(2);
    ASSERT_EQ(lanes.enter("platform", 1), nullptr);
    Lanes::Pass platform(&lanes, "platform");
    const auto waits = lanes.enter("platform", 1);
    EXPECT_NE(waits, nullptr) << "a lane of one let a second in";
    for (int n = 0; n < 2; ++n) EXPECT_EQ(lanes.enter("fs:2"), nullptr) << n;
    Lanes::Pass a(&lanes, "fs:2");
    Lanes::Pass b(&lanes, "fs:2");
    EXPECT_NE(lanes.enter("fs:2"), nullptr);
    EXPECT_EQ(lanes.enter("fs:3"), nullptr) << "another lane waited for a busy one";
    Lanes::Pass c(&lanes, "fs:3");
    EXPECT_FALSE(lanes.stop_waiting("platform", waits));
}

}  // namespace
}  // namespace qorva::server_detail
