// Reading the agent's final answer as JSON: the cut-outs tried in order,
// the two repairs, and the prompt of the repair run.
#include <gtest/gtest.h>

#include "services/exploration/agent_codex/answer_json.hpp"

namespace qorva::exploration {
namespace {

// Raw model answers go through extract_json_object, which returns either the parsed value or a
// fault with a text. Successes are compared by their compact dump, so spacing in the answer plays
// no part. The balanced-brace cut and the candidate list are also tested on their own, as is the
// prompt that sends a failed answer back with its error.
struct AnswerCase {
    const char* name;
    std::string answer;
    std::string expected;  // the value's dump
};

TEST(AgentAnswerJson, ReadsWhatTheModelWrapsOrMangles) {
    // Repairs must not reach into strings: the full-width comma between members becomes ",", the
    // one in "甲，乙" stays, and "x,}" keeps its comma while those before "]" and "}" go. Likewise
    // the "}" inside "b" does not close the object.
    const std::vector<AnswerCase> cases{
        {"plain object", R"({"a":1})", R"({"a":1})"},
        {"fenced with language", "```json\n{\"a\":1}\n```", R"({"a":1})"},
        {"sentence around the object", "Here it is: {\"a\":{\"b\":\"}\"}} hope it helps", R"({"a":{"b":"}"}})"},
        {"full-width comma between members", "{\"a\":1，\"b\":2}", R"({"a":1,"b":2})"},
        {"missing comma after a number", "{\"a\":1\n\"b\":true\n\"c\":3}", R"({"a":1,"b":true,"c":3})"},
        {"trailing commas", "{\"a\":[1,2,],\"b\":\"x,}\",}", R"({"a":[1,2],"b":"x,}"})"},
        {"byte-order mark", "\xEF\xBB\xBF{\"a\":1}", R"({"a":1})"},
        {"bare array", "[1,2]", "[1,2]"},
        {"bare number", "42", "42"},
        {"Chinese punctuation inside strings kept", "{\"a\":\"甲，乙\"}", R"({"a":"甲，乙"})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto result = extract_json_object(c.answer);
        // The message is evaluated only on failure, when the result holds the fault, so std::get
        // does not throw. ASSERT also leaves the test before the next line could read a missing
        // Json.
        ASSERT_TRUE(std::holds_alternative<Json>(result)) << std::get<JsonAnswerFault>(result).text;
        EXPECT_EQ(std::get<Json>(result).dump(), c.expected);
    }
}

TEST(AgentAnswerJson, TwoFencedBlocksAreReadAsOneBody) {
    // From the first fence's line to the last fence: both blocks and the
    // text between them, which is no JSON; the braces of it are the first block.
    const auto result = extract_json_object("```json\n{\"a\":1}\n```\nand\n```json\n{\"b\":2}\n```");
    ASSERT_TRUE(std::holds_alternative<Json>(result));
    EXPECT_EQ(std::get<Json>(result).dump(), R"({"a":1})");
}

TEST(AgentAnswerJson, FailuresGiveTheReaderError) {
    // Whitespace alone counts as empty output.
    EXPECT_EQ(std::get<JsonAnswerFault>(extract_json_object(" \n\t")).text, "输出为空");
    const auto unbalanced = extract_json_object("{\"a\": 1");
    ASSERT_TRUE(std::holds_alternative<JsonAnswerFault>(unbalanced));
    EXPECT_FALSE(std::get<JsonAnswerFault>(unbalanced).text.empty());
    // Neither brace is closed, so there is no balanced object to cut out, not even a partial one.
    EXPECT_FALSE(first_balanced_json_object("{\"a\": {").has_value());
}

TEST(AgentAnswerJson, CandidatesAreUniqueAndNotBlank) {
    std::vector<std::string> list;
    push_unique_candidate(list, "a");
    push_unique_candidate(list, "a");
    push_unique_candidate(list, "  ");
    push_unique_candidate(list, "b");
    // The repeated "a" and the blank entry add nothing, and the order of arrival is kept.
    EXPECT_EQ(list, (std::vector<std::string>{"a", "b"}));
}

TEST(AgentAnswerJson, RepairPromptCarriesTheErrorAndTheFirstSixThousandCharacters) {
    // The two leading spaces must be trimmed before the cut. If they counted, 6,000 characters
    // would be 2 + 5,998 * 3 = 17,996 bytes, not the 18,000 expected below.
    std::string previous = "  ";
    for (int i = 0; i < 7000; ++i) previous += "字";
    const auto prompt = retry_prompt_after_invalid_json(previous, "bad at 3");
    EXPECT_TRUE(prompt.starts_with("上一次输出不是合法 JSON：bad at 3\n请重新输出。"));
    const std::string tail = "\n\n上一次输出：\n";
    const auto at = prompt.find(tail);
    // Has to stop the test here: npos plus the length of tail would wrap round to a small,
    // valid-looking offset.
    ASSERT_NE(at, std::string::npos);
    // The character 字 takes three bytes in UTF-8, so the limit counts characters, not bytes, and
    // none is cut in half.
    EXPECT_EQ(prompt.substr(at + tail.size()).size(), 6000u * 3);
}

}  // namespace
}  // namespace qorva::exploration
