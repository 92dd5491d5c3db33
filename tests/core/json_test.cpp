/*
 * Tests the strict JSON parser and the typed readers built on it. Text is parsed into a Json value
 * that keeps member order, RecordReader and json_value_as then take typed values from it, and
 * describe_json_fault adds a line and column to a shape error by going back to the source text.
 * Two error types divide the faults: JsonSyntaxError for text that is malformed or nested too
 * deeply, JsonShapeError for well-formed JSON with duplicate members or the wrong shape.
 */
#include "core/json.hpp"

#include <gtest/gtest.h>

#include <functional>

namespace qorva {
namespace {

TEST(ParseJsonStrict, AcceptsWellFormedDocumentsKeepingOrder) {
    const Json value = parse_json_strict(R"({"b":1,"a":[true,null,"x"],"c":{"d":-2}})");
    EXPECT_EQ(to_json_text(value), R"({"b":1,"a":[true,null,"x"],"c":{"d":-2}})");
    EXPECT_EQ(to_sorted_json_text(value), R"({"a":[true,null,"x"],"b":1,"c":{"d":-2}})");
}

TEST(ParseJsonStrict, RefusesMalformedText) {
    // Comments, single quotes, trailing commas and text after the document are all refused, as is
    // empty input.
    for (const char* text : {"", "{", "{\"a\":}", "[1,]", "{'a':1}", "{\"a\":1} x", "/* c */ {}"}) {
        EXPECT_THROW(parse_json_strict(text), JsonSyntaxError) << text;
    }
}

TEST(ParseJsonStrict, RefusesDuplicateMembersAtAnyDepth) {
    EXPECT_THROW(parse_json_strict(R"({"a":1,"a":2})"), JsonShapeError);
    // The nested empty object sits between the two members named a on purpose: closing it must not
    // make the parser forget the names already seen in the object around it.
    EXPECT_THROW(parse_json_strict(R"({"x":{"a":1,"b":{},"a":2}})"), JsonShapeError);
    EXPECT_THROW(parse_json_strict(R"([{"k":1},{"k":1,"k":1}])"), JsonShapeError);
    // The same name in sibling objects is fine.
    EXPECT_NO_THROW(parse_json_strict(R"([{"k":1},{"k":1}])"));
    // Names are tracked per object, so a member may repeat the name of the one that encloses it.
    EXPECT_NO_THROW(parse_json_strict(R"({"a":{"a":{"a":1}}})"));
}

TEST(ParseJsonStrict, NumbersBeyondADoubleAreMalformedText) {
    // nlohmann reports these as out_of_range, which callers that only expect
    // the two reader errors would pass on as an internal error.
    const struct {
        const char* text;
        const char* message;
    } cases[] = {
        {R"({"allowUiIdentifierEdits":1e400})", "number overflow parsing '1e400' at line 1 column 31"},
        {"-1e999", "number overflow parsing '-1e999' at line 1 column 6"},
        {"[1,\n 1.7976931348623157e309]", "number overflow parsing '1.7976931348623157e309' at line 2 column 23"},
    };
    for (const auto& c : cases) {
        try {
            parse_json_strict(c.text);
            ADD_FAILURE() << c.text;
        } catch (const JsonSyntaxError& error) {
            EXPECT_STREQ(error.what(), c.message);
        }
    }
    // The largest finite double is still accepted, so the limit lies exactly where a double
    // overflows.
    EXPECT_EQ(parse_json_strict("1.7976931348623157e308").get<double>(), 1.7976931348623157e308);
}

TEST(DescribeJsonFault, NamesTheLineAndColumnOfTheFaultyMember) {
    const struct {
        const char* text;
        std::function<void(const RecordReader&)> read;
        const char* message;
    } cases[] = {
        {R"({"key": 5})", [](const RecordReader& r) { r.required<std::string>("key"); },
         "key: invalid type: integer `5`, expected a string at line 1 column 9"},
        {"{\n  \"a\": {\"flag\": \"yes\"}\n}", [](const RecordReader& r) { r.nested("a", "A").required<bool>("flag"); },
         "a.flag: invalid type: string \"yes\", expected a boolean at line 2 column 21"},
        {R"({"list": [1, "x"]})", [](const RecordReader& r) { json_array_as<std::int64_t>(*r.find("list"), "list"); },
         "list[1]: invalid type: string \"x\", expected i64 at line 1 column 16"},
        {R"({"n": 70000})", [](const RecordReader& r) { r.required<std::uint16_t>("n"); },
         "n: invalid value: integer `70000`, expected u16 at line 1 column 11"},
        {R"({"a": {}, "b": 1})", [](const RecordReader& r) { r.nested("a", "A").required<bool>("flag"); },
         "a: missing field `flag` at line 1 column 8"},
        {"{}", [](const RecordReader& r) { r.required<bool>("flag"); }, "missing field `flag` at line 1 column 2"},
        {"[]", [](const RecordReader&) {}, "invalid type: sequence, expected struct R at line 1 column 2"},
    };
    for (const auto& c : cases) {
        const Json value = parse_json_strict(c.text);
        try {
            // The reader's constructor belongs inside the try: for the [] case it is the
            // constructor that throws, and the read function never runs.
            c.read(RecordReader(value, "R"));
            ADD_FAILURE() << c.text;
        } catch (const JsonShapeError& error) {
            EXPECT_EQ(describe_json_fault(c.text, error), c.message) << c.text;
        }
    }
    // A duplicate member is found while parsing and carries its position already.
    try {
        parse_json_strict(R"({"a":1,"a":2})");
        FAIL();
    } catch (const JsonShapeError& error) {
        // Column 10 is the end of the second name, not of its value, and describe_json_fault must
        // not add a second position.
        EXPECT_EQ(describe_json_fault(R"({"a":1,"a":2})", error), "duplicate field `a` at line 1 column 10");
    }
}

TEST(ParseJsonStrict, KeepsTheLastDuplicateWhenAsked) {
    const auto keep_last = [](std::string_view text) {
        return parse_json_strict(text, kDefaultJsonMaxDepth, DuplicateMembers::keep_last).dump();
    };
    // The later value takes the place of the first one, so a stays ahead of b.
    EXPECT_EQ(keep_last(R"({"a":1,"b":2,"a":3})"), R"({"a":3,"b":2})");
    EXPECT_EQ(keep_last(R"([{"k":{"x":1},"k":[2]}])"), R"([{"k":[2]}])");
    std::string deep(200, '[');
    // Keeping duplicates does not lift the depth limit: 200 levels are refused at 128.
    EXPECT_THROW(parse_json_strict(deep + std::string(200, ']'), 128, DuplicateMembers::keep_last), JsonSyntaxError);
}

TEST(ParseJsonStrict, LimitsNesting) {
    std::string deep(200, '[');
    deep += std::string(200, ']');
    // The default limit lies below 200 levels, and a caller can raise it for a single call.
    EXPECT_THROW(parse_json_strict(deep), JsonSyntaxError);
    EXPECT_NO_THROW(parse_json_strict(deep, 256));
}

TEST(JsonValueAs, ChecksIntegerRangesExactly) {
    // Each bound is tried on both sides. An unchecked cast would turn 65536 into 0, -1 into 65535
    // and 18446744073709551615 into -1, so these must throw instead of wrapping. Nothing is
    // converted either: 1.5 is not cut to 1, and the string "1" is not read as a number.
    EXPECT_EQ(json_value_as<std::uint16_t>(Json(65535), "port"), 65535);
    EXPECT_THROW(json_value_as<std::uint16_t>(Json(65536), "port"), JsonShapeError);
    EXPECT_THROW(json_value_as<std::uint16_t>(Json(-1), "port"), JsonShapeError);
    EXPECT_EQ(json_value_as<std::int32_t>(Json(-2147483648LL), "n"), INT32_MIN);
    EXPECT_THROW(json_value_as<std::int32_t>(Json(2147483648LL), "n"), JsonShapeError);
    EXPECT_THROW(json_value_as<std::int64_t>(Json(18446744073709551615ULL), "n"), JsonShapeError);
    EXPECT_THROW(json_value_as<std::int64_t>(Json(1.5), "n"), JsonShapeError);
    EXPECT_THROW(json_value_as<std::int64_t>(Json("1"), "n"), JsonShapeError);
}

TEST(RecordReader, ReportsFaultsWithPathAndExpectation) {
    const Json value = parse_json_strict(R"({"key":5,"name":"x","nested":{"flag":"yes"}})");
    RecordReader reader(value, "ModelInput");
    try {
        reader.required<std::string>("key");
        FAIL();
    } catch (const JsonShapeError& error) {
        EXPECT_STREQ(error.what(), "key: invalid type: integer `5`, expected a string");
    }
    try {
        // The nested reader carries the path of its parent, which is why the fault names
        // nested.flag and not just flag.
        reader.nested("nested", "Inner").required<bool>("flag");
        FAIL();
    } catch (const JsonShapeError& error) {
        EXPECT_STREQ(error.what(), "nested.flag: invalid type: string \"yes\", expected a boolean");
    }
    try {
        reader.required<std::string>("missing");
        FAIL();
    } catch (const JsonShapeError& error) {
        // A missing field has no value to point at, so the message names it in backticks, with no
        // path in front at the top level.
        EXPECT_STREQ(error.what(), "missing field `missing`");
    }
    try {
        RecordReader(Json::array(), "UiLogBatch");
        FAIL();
    } catch (const JsonShapeError& error) {
        EXPECT_STREQ(error.what(), "invalid type: sequence, expected struct UiLogBatch");
    }
    EXPECT_EQ(reader.required<std::string>("name"), "x");
    // Absence is a fault only for required: optional gives nullopt and value_or gives the
    // fallback.
    EXPECT_EQ(reader.optional<std::string>("absent"), std::nullopt);
    EXPECT_EQ(reader.value_or<std::int64_t>("absent", 7), 7);
}

TEST(RecordReader, DenyUnknownListsTheAcceptedNames) {
    const Json value = parse_json_strict(R"({"a":1,"zzz":2})");
    try {
        RecordReader(value, "R").deny_unknown({"a", "b", "c"});
        FAIL();
    } catch (const JsonShapeError& error) {
        // The accepted names appear in the order given to deny_unknown. Three are introduced with
        // "one of"; a pair is joined with "or", as the expected_list check below shows.
        EXPECT_STREQ(error.what(), "unknown field `zzz`, expected one of `a`, `b`, `c`");
    }
    EXPECT_EQ(expected_list({"a", "b"}), "`a` or `b`");
}

}  // namespace
}  // namespace qorva
