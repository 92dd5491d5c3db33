/*
 * Drives a display sleep guard through a factory that the test supplies. Enabling calls the
 * factory and keeps the handle it returns, enabling again while active changes nothing, and
 * releasing destroys the handle so that a later enable calls the factory anew.
 */
#include "services/host/display_sleep.hpp"

#include <atomic>
#include <stdexcept>

#include <gtest/gtest.h>

#include "core/error.hpp"

namespace qorva {
namespace {

struct CountingHandle : KeepAwakeHandle {
    // Counts construction against destruction, so zero proves that the handle was destroyed.
    explicit CountingHandle(std::atomic<int>& live) : live_(live) { ++live_; }
    ~CountingHandle() override { --live_; }
    std::atomic<int>& live_;
};

TEST(DisplaySleepGuard, FirstEnableStartsOnceAndReleaseEndsIt) {
    std::atomic<int> starts{0};
    std::atomic<int> live{0};
    DisplaySleepGuard guard([&] {
        ++starts;
        return std::make_unique<CountingHandle>(live);
    });
    EXPECT_FALSE(guard.active());
    enable_display_sleep_guard(guard);
    enable_display_sleep_guard(guard);
    EXPECT_EQ(starts, 1);
    EXPECT_EQ(live, 1);
    EXPECT_TRUE(guard.active());
    release_display_sleep_guard(guard);
    EXPECT_EQ(live, 0);
    EXPECT_FALSE(guard.active());
    release_display_sleep_guard(guard);  // nothing to release
    enable_display_sleep_guard(guard);
    EXPECT_EQ(starts, 2);
}

TEST(DisplaySleepGuard, UnavailableOrFailingKeepAwake) {
    // A null handle means keep-awake is unavailable, which is not an error.
    DisplaySleepGuard missing([] { return std::unique_ptr<KeepAwakeHandle>(); });
    EXPECT_NO_THROW(missing.enable());
    EXPECT_FALSE(missing.active());

    // The return type is spelled out because a body that just throws would deduce void.
    DisplaySleepGuard failing([]() -> std::unique_ptr<KeepAwakeHandle> { throw std::runtime_error("no thread"); });
    try {
        failing.enable();
        ADD_FAILURE();
    } catch (const ApiError& error) {
        EXPECT_EQ(error.code(), "internal.error");
    }
    EXPECT_FALSE(failing.active());
}

}  // namespace
}  // namespace qorva
