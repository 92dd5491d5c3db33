#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <thread>
#include <vector>

#include "core/app_state.hpp"

namespace qorva {
namespace {

struct Counter {
    int value = 0;
};

TEST(FeatureState, OneObjectPerStateForEveryThreadAndEveryCopyOfTheState) {
    AppState state;
    Counter& first = make_feature_state<Counter>(state);
    first.value = 7;
    Counter* seen_elsewhere = nullptr;
    std::thread([&] { seen_elsewhere = &make_feature_state<Counter>(state); }).join();
    EXPECT_EQ(seen_elsewhere, &first);
    // A copy of the state (as requests get) finds the same object.
    const AppState copy = state;
    EXPECT_EQ(&make_feature_state<Counter>(copy), &first);
    EXPECT_EQ(make_feature_state<Counter>(copy).value, 7);
}

TEST(FeatureState, AnObjectPutInTheStateWinsOverOneMade) {
    AppState state;
    make_feature_state<Counter>(state).value = 1;
    auto put = std::make_shared<Counter>();
    put->value = 2;
    put_feature_state(state, put);
    EXPECT_EQ(&make_feature_state<Counter>(state), put.get());
    put_feature_state<Counter>(state, nullptr);
    EXPECT_EQ(make_feature_state<Counter>(state).value, 1);
}

// Each thread remembers the objects it found: a state made where an ended
// one was (the allocator hands the same memory back) must not be given the
// ended state's object.
TEST(FeatureState, AStateMadeWhereAnEndedOneWasGetsItsOwnObject) {
    std::set<const void*> places;
    for (int round = 0; round < 200; ++round) {
        auto state = std::make_unique<AppState>();
        places.insert(state->features.get());
        Counter& counter = make_feature_state<Counter>(*state);
        EXPECT_EQ(counter.value, 0) << "round " << round;
        counter.value = round + 1;
        EXPECT_EQ(make_feature_state<Counter>(*state).value, round + 1);
    }
    // The case only shows where memory was used again.
    EXPECT_LT(places.size(), 200u);
}

}  // namespace
}  // namespace qorva
