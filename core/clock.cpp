/*
 * Builds time texts from clock readings. The UTC functions all go through utc_time_text and so
 * share its shape; local_time_text leaves the shape to its caller.
 */
#include "core/clock.hpp"

#include <ctime>
#include <thread>

#include <fmt/format.h>

namespace qorva {

std::string utc_time_text(std::chrono::system_clock::time_point at) {
    using namespace std::chrono;
    const auto millis_total = duration_cast<milliseconds>(at.time_since_epoch()).count();
    // Floor division keeps times before 1970 correct too.
    auto seconds = millis_total / 1000;
    auto millis = millis_total % 1000;
    // Division truncates towards zero: one millisecond before 1970 gives 0 and -1, turned here
    // into second -1 and 999.
    if (millis < 0) {
        millis += 1000;
        seconds -= 1;
    }
    const std::time_t t = static_cast<std::time_t>(seconds);
    std::tm tm{};
    gmtime_r(&t, &tm);
    return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:03}Z", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                       tm.tm_hour, tm.tm_min, tm.tm_sec, millis);
}

std::string utc_now_text() { return utc_time_text(std::chrono::system_clock::now()); }

std::string utc_now_text_after(const std::string& previous) {
    auto now = utc_now_text();
    // Returns at once when `previous` is any other text, an empty one included.
    while (now == previous) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        now = utc_now_text();
    }
    return now;
}

std::string local_time_text(std::chrono::system_clock::time_point at, const char* format) {
    const std::time_t t = std::chrono::system_clock::to_time_t(at);
    std::tm tm{};
    localtime_r(&t, &tm);
    char buffer[128];
    // strftime returns 0 when the result does not fit the buffer, and the text is then empty.
    const std::size_t length = std::strftime(buffer, sizeof buffer, format, &tm);
    return std::string(buffer, length);
}

}  // namespace qorva
