/*
 * Checks how a JSON value is found in a model's free-form answer, which may be bare, fenced or
 * surrounded by prose. Each row gives the answer and either the compact value or the start of the
 * failure text.
 */
#include "services/llm/json_answer.hpp"

#include <gtest/gtest.h>

namespace qorva {
namespace {

struct AnswerCase {
    std::string name;
    std::string answer;
    std::string expected;  // compact JSON, or the failure text's start prefixed with "!"
};

TEST(JsonAnswer, FindsTheValueOrFails) {
    const std::string fence = "```";
    // Braces inside strings do not end an object, even after an escaped quote, and the first
    // complete object wins over later ones. That choice is final: {"a":1,} fails as invalid JSON
    // although {"b":2} follows it.
    const std::vector<AnswerCase> cases = {
        {"whole object", R"({"a":1})", R"({"a":1})"},
        {"white space and BOM", "\n \xEF\xBB\xBF\xEF\xBB\xBF {\"a\":1}  ", R"({"a":1})"},
        {"bare array", "[1,2]", "[1,2]"},
        {"bare string", R"("x")", R"("x")"},
        {"fenced with language", "Here:\n" + fence + "json\n{\"a\":1}\n" + fence + "\nDone.", R"({"a":1})"},
        {"fenced without language", fence + "\n{\"a\":1}\n" + fence, R"({"a":1})"},
        {"fenced on one line", fence + "{\"a\":1}" + fence, R"({"a":1})"},
        {"prose around", "Sure! {\"a\":\"}\"} hope it helps", R"({"a":"}"})"},
        {"escaped quote in string", R"(x {"a":"\"}"} y)", R"({"a":"\"}"})"},
        {"two objects", R"({"a":1} {"b":2})", R"({"a":1})"},
        {"nested", R"(ok {"a":{"b":[1,{"c":2}]}} end)", R"({"a":{"b":[1,{"c":2}]}})"},
        {"trailing comma", R"(text {"a":1,} more {"b":2})", "!invalid JSON: "},
        {"no brace", "just prose", "!response does not contain a JSON object"},
        {"unclosed", "x {\"a\": {", "!response does not contain a JSON object"},
        {"fences inside a string", "note {\"a\":\"" + fence + "x" + fence + "\"} end",
         "!response does not contain a JSON object"},
        {"empty", "", "!response does not contain a JSON object"},
    };
    for (const auto& c : cases) {
        // No JSON text starts with "!", so the mark cannot be mistaken for a value.
        if (c.expected.front() == '!') {
            try {
                parse_model_json_object(c.answer);
                ADD_FAILURE() << c.name << ": expected a failure";
            } catch (const JsonAnswerError& error) {
                // Searching backwards from position 0 tests for a prefix, which leaves the
                // parser's own detail after "invalid JSON: " open.
                EXPECT_EQ(std::string(error.what()).rfind(c.expected.substr(1), 0), 0u) << c.name << ": " << error.what();
            }
        } else {
            EXPECT_EQ(parse_model_json_object(c.answer).dump(), c.expected) << c.name;
        }
    }
}

}  // namespace
}  // namespace qorva
