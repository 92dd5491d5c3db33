/*
 * Checks how JSON text is parsed strictly and how typed values are then read out of it. Malformed
 * text and nesting past the limit raise JsonSyntaxError, while repeated members, wrong types and
 * out-of-range numbers raise JsonShapeError. RecordReader works on an already parsed value, and
 * its messages are compared word for word, so a change of wording breaks these tests.
 */
#include "server/json.hpp"

#include <gtest/gtest.h>

namespace qorva {
namespace {

TEST(ParseJsonStrict, AcceptsWellFormedDocumentsKeepingOrder) {
    const Json value = parse_json_strict(R"({"b":1,"a":[true,null,"x"],"c":{"d":-2}})");
    EXPECT_EQ(to_json_text(value), R"({"b":1,"a":[true,null,"x"],"c":{"d":-2}})");
    // Sorting moves the object members only; the array elements keep their places.
    EXPECT_EQ(to_sorted_json_text(value), R"({"a":[true,null,"x"],"b":1,"c":{"d":-2}})");
}

TEST(ParseJsonStrict, RefusesMalformedText) {
    for (const char* text : {"", "{", "{\"a\":}", "[1,]", "{'a':1}", "{\"a\":1} x", "/* c */ {}"}) {
        EXPECT_THROW(parse_json_strict(text), JsonSyntaxError) << text;
    }
}

TEST(ParseJsonStrict, RefusesDuplicateMembersAtAnyDepth) {
    EXPECT_THROW(parse_json_strict(R"({"a":1,"a":2})"), JsonShapeError);
    // The inner object closes between the two "a" members, so the names of the outer object must
    // still be remembered after it.
    EXPECT_THROW(parse_json_strict(R"({"x":{"a":1,"b":{},"a":2}})"), JsonShapeError);
    // Equal values do not excuse a repeated name.
    EXPECT_THROW(parse_json_strict(R"([{"k":1},{"k":1,"k":1}])"), JsonShapeError);
    // The same name in sibling objects is fine.
    EXPECT_NO_THROW(parse_json_strict(R"([{"k":1},{"k":1}])"));
    EXPECT_NO_THROW(parse_json_strict(R"({"a":{"a":{"a":1}}})"));
}

TEST(ParseJsonStrict, KeepsTheLastDuplicateWhenAsked) {
    const auto keep_last = [](std::string_view text) {
        return parse_json_strict(text, kDefaultJsonMaxDepth, DuplicateMembers::keep_last).dump();
    };
    // The later value takes the place of the first: "a" becomes 3 but still stands before "b".
    EXPECT_EQ(keep_last(R"({"a":1,"b":2,"a":3})"), R"({"a":3,"b":2})");
    // The whole value is replaced, not merged, even when its type changes from object to array.
    EXPECT_EQ(keep_last(R"([{"k":{"x":1},"k":[2]}])"), R"([{"k":[2]}])");
    std::string deep(200, '[');
    // Keeping duplicates does not lift the depth limit: 200 levels against 128.
    EXPECT_THROW(parse_json_strict(deep + std::string(200, ']'), 128, DuplicateMembers::keep_last), JsonSyntaxError);
}

TEST(ParseJsonStrict, LimitsNesting) {
    std::string deep(200, '[');
    deep += std::string(200, ']');
    EXPECT_THROW(parse_json_strict(deep), JsonSyntaxError);
    EXPECT_NO_THROW(parse_json_strict(deep, 256));
}

TEST(JsonValueAs, ChecksIntegerRangesExactly) {
    EXPECT_EQ(json_value_as<std::uint16_t>(Json(65535), "port"), 65535);
    // A plain cast would turn 65536 into 0 and the -1 below into 65535, both looking like valid
    // results.
    EXPECT_THROW(json_value_as<std::uint16_t>(Json(65536), "port"), JsonShapeError);
    EXPECT_THROW(json_value_as<std::uint16_t>(Json(-1), "port"), JsonShapeError);
    EXPECT_EQ(json_value_as<std::int32_t>(Json(-2147483648LL), "n"), INT32_MIN);
    EXPECT_THROW(json_value_as<std::int32_t>(Json(2147483648LL), "n"), JsonShapeError);
    // The largest unsigned 64-bit number does not fit the signed type, where a cast would give -1.
    EXPECT_THROW(json_value_as<std::int64_t>(Json(18446744073709551615ULL), "n"), JsonShapeError);
    EXPECT_THROW(json_value_as<std::int64_t>(Json(1.5), "n"), JsonShapeError);
    EXPECT_THROW(json_value_as<std::int64_t>(Json("1"), "n"), JsonShapeError);
}

TEST(RecordReader, ReportsFaultsWithPathAndExpectation) {
    const Json value = parse_json_strict(R"({"key":5,"name":"x","nested":{"flag":"yes"}})");
    RecordReader reader(value, "ModelInput");
    try {
        reader.required<std::string>("key");
        // FAIL() returns from the test, so reaching it means that nothing was thrown.
        FAIL();
    } catch (const JsonShapeError& error) {
        EXPECT_STREQ(error.what(), "key: invalid type: integer `5`, expected a string");
    }
    try {
        reader.nested("nested", "Inner").required<bool>("flag");
        FAIL();
    } catch (const JsonShapeError& error) {
        // A nested reader puts the outer member's name before its own, joined by a dot.
        EXPECT_STREQ(error.what(), "nested.flag: invalid type: string \"yes\", expected a boolean");
    }
    try {
        reader.required<std::string>("missing");
        FAIL();
    } catch (const JsonShapeError& error) {
        EXPECT_STREQ(error.what(), "missing field `missing`");
    }
    try {
        RecordReader(Json::array(), "UiLogBatch");
        FAIL();
    } catch (const JsonShapeError& error) {
        // At the root there is no path to show, so the message starts with the fault and names the
        // struct.
        EXPECT_STREQ(error.what(), "invalid type: sequence, expected struct UiLogBatch");
    }
    EXPECT_EQ(reader.required<std::string>("name"), "x");
    EXPECT_EQ(reader.optional<std::string>("absent"), std::nullopt);
    EXPECT_EQ(reader.value_or<std::int64_t>("absent", 7), 7);
}

TEST(RecordReader, DenyUnknownListsTheAcceptedNames) {
    const Json value = parse_json_strict(R"({"a":1,"zzz":2})");
    try {
        RecordReader(value, "R").deny_unknown({"a", "b", "c"});
        FAIL();
    } catch (const JsonShapeError& error) {
        // Three names are listed after "one of"; two are joined by "or", as checked below.
        EXPECT_STREQ(error.what(), "unknown field `zzz`, expected one of `a`, `b`, `c`");
    }
    EXPECT_EQ(expected_list({"a", "b"}), "`a` or `b`");
}

}  // namespace
}  // namespace qorva
