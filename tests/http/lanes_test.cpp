// The server's lanes without a network: who holds a worker, who waits, and
// who is handed the worker when a holder goes.
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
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

// A share mounted over a folder after its requests were let in: once the
// keys move, the requests that hold the local lane (stuck in the share)
// are counted in the share's lane, the local lane's waiter is let in and
// woken, and a later local request gets in at once; a waiter whose lane
// moved waits in its new lane, and leaves it when it gives up.
TEST(Lanes, RequestsFollowTheirLaneWhenTheKeysMove) {
    std::map<std::string, std::string> where = {{"a", "fs:local"}, {"b", "fs:local"}, {"c", "fs:local"},
                                                {"d", "fs:local"}, {"e", "fs:local"}};
    std::uint64_t epoch = 0;
    Lanes lanes(2);
    lanes.set_epoch([&] { return epoch; });
    const auto rekey = [&](const std::string& request) -> Lanes::Rekey {
        return [&where, request] { return std::optional<std::string>(where.at(request)); };
    };
    std::vector<Lanes::Pass> held;
    for (const auto* request : {"a", "b"}) {
        ASSERT_EQ(lanes.enter("fs:local", 0, rekey(request)), nullptr) << request;
        held.emplace_back(&lanes, "fs:local", rekey(request));
    }
    const auto local_waiter = lanes.enter("fs:local", 0, rekey("c"));
    const auto moving_waiter = lanes.enter("fs:local", 0, rekey("d"));
    ASSERT_NE(local_waiter, nullptr);
    ASSERT_NE(moving_waiter, nullptr);

    // The share is mounted over a and b's folder, and d's.
    where["a"] = where["b"] = where["d"] = "fs:share";
    ++epoch;
    ASSERT_EQ(lanes.enter("fs:other"), nullptr) << "any entry counts the lanes again";
    Lanes::Pass other(&lanes, "fs:other");
    EXPECT_EQ(lanes.count("fs:share"), std::make_pair(std::size_t{2}, std::size_t{1}));
    EXPECT_TRUE(woken(local_waiter)) << "the local waiter stayed behind requests that left its lane";
    ASSERT_TRUE(lanes.stop_waiting("fs:local", local_waiter));
    Lanes::Pass local = lanes.take(local_waiter);
    EXPECT_EQ(lanes.count("fs:local"), std::make_pair(std::size_t{1}, std::size_t{0}));
    EXPECT_EQ(lanes.enter("fs:local", 0, rekey("e")), nullptr) << "a later local request waited for the share";
    Lanes::Pass later(&lanes, "fs:local", rekey("e"));

    EXPECT_FALSE(woken(moving_waiter)) << "a waiter moved into a full lane was let in";
    EXPECT_FALSE(lanes.stop_waiting("fs:local", moving_waiter));
    EXPECT_EQ(lanes.count("fs:share"), std::make_pair(std::size_t{2}, std::size_t{0}));

    // The share's holders end: their places are the share's.
    held.clear();
    EXPECT_EQ(lanes.count("fs:share"), std::make_pair(std::size_t{0}, std::size_t{0}));
    EXPECT_EQ(lanes.count("fs:local"), std::make_pair(std::size_t{2}, std::size_t{0}));
}

}  // namespace
}  // namespace qorva::server_detail
