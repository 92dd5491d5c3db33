/*
 * Checks the localized messages that events carry: a code, named text parameters and an optional
 * fallback text. Each helper takes a message, changes it and returns it, so calls are chained by
 * moving the message in and assigning the result back. The tests compare the JSON text as well as
 * the fields, because member order and left-out members are part of the result.
 */
#include <gtest/gtest.h>

#include "realtime/localized_message.hpp"

namespace qorva {
namespace {

std::string text_of(const LocalizedMessage& message) { return to_json(message).dump(); }

// With no parameters and no fallback, neither member is written, not even as null or {}.
TEST(LocalizedMessage, WritesOnlyTheMembersItHas) {
    EXPECT_EQ(text_of(localized_message_new("outline.restoredExisting")), R"({"code":"outline.restoredExisting"})");

    auto message = localized_message_new("server.directWrite.completed");
    message = localized_message_count_param(std::move(message), "targets", 2);
    message = localized_message_count_param(std::move(message), "scenarios", 5);
    // Parameters come out sorted by name, not in the order they were set, and the counts 2 and 5
    // are written as strings.
    EXPECT_EQ(text_of(message), R"({"code":"server.directWrite.completed","params":{"scenarios":"5","targets":"2"}})");

    message = localized_message_fallback(std::move(message), "Done");
    EXPECT_EQ(text_of(message),
              R"({"code":"server.directWrite.completed","params":{"scenarios":"5","targets":"2"},"fallback":"Done"})");
}

// "count" is set twice through different helpers, so five calls leave four parameters and the
// later 0 replaces "1".
TEST(LocalizedMessage, ParametersAreTextAndTheLastValueWins) {
    auto message = localized_message_new("c");
    message = localized_message_param(std::move(message), "count", "1");
    message = localized_message_count_param(std::move(message), "count", 0);
    message = localized_message_signed_param(std::move(message), "delta", -12);
    // The largest 64-bit value; as text it keeps all its digits, which a double could not.
    message = localized_message_count_param(std::move(message), "max", 18446744073709551615ull);
    message = localized_message_param(std::move(message), "名称", "章节");
    EXPECT_EQ(message.params.size(), 4u);
    EXPECT_EQ(message.params.at("count"), "0");
    EXPECT_EQ(message.params.at("delta"), "-12");
    EXPECT_EQ(message.params.at("max"), "18446744073709551615");
    EXPECT_EQ(to_json(message)["params"]["名称"], "章节");
}

TEST(LocalizedMessage, BlankFallbackNeverSetsOrClears) {
    struct Case {
        const char* text;
        bool blank;
    };
    // Blank covers Unicode spaces too, such as the ideographic, no-break and em space, not just
    // ASCII ones. A lone invalid UTF-8 byte counts as text.
    const Case cases[] = {
        {"", true},
        {"   ", true},
        {"\u3000\u3000", true},
        {"\n\r\n\t", true},
        {"\u00a0\u2003", true},
        {"  ready  ", false},
        {"x", false},
        {"\xff", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(is_blank_text(c.text), c.blank) << c.text;
        // Each text is tried on a message without a fallback and on one that already has
        // "earlier", as a blank must neither set nor clear it.
        const auto fresh = localized_message_fallback(localized_message_new("c"), c.text);
        const auto kept = localized_message_fallback(localized_message_fallback(localized_message_new("c"), "earlier"), c.text);
        if (c.blank) {
            EXPECT_FALSE(fresh.fallback.has_value()) << c.text;
            EXPECT_EQ(kept.fallback, "earlier") << c.text;
        } else {
            EXPECT_EQ(fresh.fallback, c.text);  // stored with its surrounding spaces
            // A text that is not blank replaces the earlier fallback.
            EXPECT_EQ(kept.fallback, c.text);
        }
    }
}

}  // namespace
}  // namespace qorva
