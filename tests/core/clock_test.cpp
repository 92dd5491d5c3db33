/*
 * Pins the text form of UTC times: fixed instants are compared exactly, the current time by its
 * shape alone.
 */
#include "core/clock.hpp"

#include <gtest/gtest.h>

namespace qorva {
namespace {

TEST(UtcTimeText, CutsMillisecondsAndZeroPads) {
    using namespace std::chrono;
    // 2025-01-31T08:05:09.0429Z
    const sys_days day = year{2025} / January / 31;
    // 42900 microseconds are 42.9 ms, so rounding would print .043 where cutting prints .042.
    const auto at = time_point_cast<system_clock::duration>(day + hours{8} + minutes{5} + seconds{9} + microseconds{42900});
    EXPECT_EQ(utc_time_text(at), "2025-01-31T08:05:09.042Z");
    // Division toward zero would leave this instant on 1970-01-01; it has to round down into the
    // previous day.
    const auto before_epoch = system_clock::time_point{} - milliseconds{1};
    EXPECT_EQ(utc_time_text(before_epoch), "1969-12-31T23:59:59.999Z");
}

TEST(UtcNowText, HasTheStoredShape) {
    const std::string text = utc_now_text();
    ASSERT_EQ(text.size(), 24u);
    EXPECT_EQ(text[10], 'T');
    EXPECT_EQ(text[19], '.');
    EXPECT_EQ(text.back(), 'Z');
}

}  // namespace
}  // namespace qorva
