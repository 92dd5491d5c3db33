// The time-outs the tests shorten through QORVA_TEST_TIMEOUTS_MS: each name
// reaches its own field, and what is not a name and a whole positive number
// leaves the default.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "http/connection_timeouts.hpp"

namespace qorva {
namespace {

using ms = ConnectionTimeouts::ms;

// Every time-out by the name the text gives it.
struct Named {
    const char* name;
    // A pointer to member lets one loop read the same time-out from both the parsed and the
    // default object.
    ConnectionTimeouts::ms ConnectionTimeouts::*field;
};
// The tests below loop over this table, so a time-out without a row here is not checked by those
// loops.
const Named kTimeouts[] = {
    {"header", &ConnectionTimeouts::header},
    {"body", &ConnectionTimeouts::body},
    {"keep_alive", &ConnectionTimeouts::keep_alive},
    {"write", &ConnectionTimeouts::write},
    {"drain", &ConnectionTimeouts::drain},
    {"ws_message", &ConnectionTimeouts::ws_message},
    {"ws_message_total", &ConnectionTimeouts::ws_message_total},
    {"db_busy", &ConnectionTimeouts::db_busy},
    {"gate", &ConnectionTimeouts::gate},
    {"runner_command", &ConnectionTimeouts::runner_command},
};

TEST(ConnectionTimeouts, EachNameSetsOnlyItsOwnTimeOut) {
    const ConnectionTimeouts defaults;
    for (const auto& c : kTimeouts) {
        SCOPED_TRACE(c.name);
        const std::string text = std::string(c.name) + "=1234";
        const auto parsed = parse_connection_timeouts(text.c_str());
        for (const auto& other : kTimeouts) {
            // Comparing member pointers picks the expected value: for "gate=1234" the gate field
            // must be 1234 ms and each other listed field its default. A name wired to the wrong
            // field fails twice, once for each field.
            EXPECT_EQ(parsed.*other.field, other.field == c.field ? ms(1234) : defaults.*other.field) << other.name;
        }
    }
}

TEST(ConnectionTimeouts, DefaultsHoldWithoutATextAndForWhatIsNotAWholePositiveNumber) {
    const ConnectionTimeouts defaults;
    // These literals pin the defaults themselves; the comparisons further down would follow a
    // changed default without failing.
    EXPECT_EQ(defaults.gate, ms(10'000));
    EXPECT_EQ(defaults.drain, ms(10'000));
    EXPECT_EQ(defaults.runner_command, ms(60'000));
    // The cast gives the list one element type, as a bare nullptr next to string literals would
    // not deduce.
    for (const char* text : {static_cast<const char*>(nullptr), "", "gate", "gate=", "gate=0", "gate=-5",
                             "gate=3s", "gate=1.5", "Gate=300", "gates=300", ",,gate"}) {
        SCOPED_TRACE(text == nullptr ? "(none)" : text);
        const auto parsed = parse_connection_timeouts(text);
        for (const auto& t : kTimeouts) EXPECT_EQ(parsed.*t.field, defaults.*t.field) << t.name;
    }
}

TEST(ConnectionTimeouts, ASubsetSetsThoseNamedAndTheLastOfANameWins) {
    // The unknown name and the header without a number are skipped without ending the parse: gate
    // is first 3000, and the 2500 after both of them still replaces it.
    const auto parsed = parse_connection_timeouts("drain=1000,bogus=7,gate=3000,header=x,gate=2500");
    const ConnectionTimeouts defaults;
    EXPECT_EQ(parsed.drain, ms(1000));
    EXPECT_EQ(parsed.gate, ms(2500));
    EXPECT_EQ(parsed.header, defaults.header);
    EXPECT_EQ(parsed.body, defaults.body);
}

}  // namespace
}  // namespace qorva
