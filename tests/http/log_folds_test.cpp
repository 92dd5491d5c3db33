// Warnings a flood would repeat are written once per cause and interval,
// with a count of the ones folded into them.
#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "http/log_folds.hpp"
#include "support/log_capture.hpp"

namespace qorva {
namespace {

using namespace std::chrono_literals;

// Sends scripted bursts and pauses through FoldedWarnings and checks in the captured log which
// warnings came out whole and which went into a count. Every table case gets its own capture and
// its own warnings object with a 100 ms interval, so no count carries over between cases. The
// steps run in order, and the log is then read either before any flush or after an explicit one.
// count_of turns the log text into the numbers that are compared.
std::size_t count_of(const std::string& text, std::string_view words) {
    std::size_t count = 0;
    for (auto at = text.find(words); at != std::string::npos; at = text.find(words, at + 1)) ++count;
    return count;
}

TEST(FoldedWarnings, EachCauseIsWrittenOnceAnIntervalWithTheCountOfTheRest) {
    struct Step {
        const char* cause;
        int times;
        bool pause_after = false;  // past the interval
    };
    // An interval's count leaves out the warning written whole: 10 warnings, a pause and 5 more
    // give two whole lines and the counts 9 and 4.
    const struct {
        const char* name;
        std::vector<Step> steps;
        bool flush;
        std::size_t lines_a;       // whole lines of cause "a"
        std::size_t lines_b;
        std::vector<std::string> counts;  // "<n> more like this" lines, in any order
    } cases[] = {
        {"a flood of one cause", {{"a", 1000}}, true, 1, 0, {"999 more"}},
        {"two causes at once", {{"a", 50}, {"b", 20}}, true, 1, 1, {"49 more", "19 more"}},
        {"a flood, a pause, the same again", {{"a", 10, true}, {"a", 5}}, true, 2, 0, {"9 more", "4 more"}},
        {"single warnings far apart", {{"a", 1, true}, {"a", 1, true}, {"a", 1}}, true, 3, 0, {}},
        {"the count of the last interval waits for the flush", {{"a", 3}}, false, 1, 0, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Declared outside the inner block so that it outlives the warnings object, whose
        // destructor can still write.
        qorva::testing::LogCapture log("folds-test");
        {
            FoldedWarnings warnings("folds-test", 100ms);
            for (const auto& step : c.steps) {
                for (int n = 0; n < step.times; ++n) {
                    // The text differs in n from one warning to the next, so folding has to go by
                    // the cause and not by the whole message.
                    warnings.warn(step.cause, std::string("refused cause=") + step.cause + " n=" + std::to_string(n));
                }
                if (step.pause_after) std::this_thread::sleep_for(150ms);
            }
            const std::string before_flush = log.text();
            if (!c.flush) {
                EXPECT_EQ(count_of(before_flush, "more like this"), 0u) << before_flush;
                continue;  // the destructor flushes; not looked at here
            }
            warnings.flush();
        }
        const std::string text = log.text();
        EXPECT_EQ(count_of(text, "more like this"), c.counts.size()) << text;
        for (const auto& counted : c.counts) EXPECT_NE(text.find(counted + " like this"), std::string::npos) << text;
        // A count line quotes the last folded warning after "the last: ", so that hit is taken off
        // again. In the flood of 1000 the phrase occurs twice, once whole and once quoted, which
        // leaves 1.
        const std::size_t whole_a = count_of(text, "refused cause=a") - count_of(text, "the last: refused cause=a");
        const std::size_t whole_b = count_of(text, "refused cause=b") - count_of(text, "the last: refused cause=b");
        EXPECT_EQ(whole_a, c.lines_a) << text;
        EXPECT_EQ(whole_b, c.lines_b) << text;
    }
}

}  // namespace
}  // namespace qorva
