// A known secret is found as a screen or a history shows it: in any letter
// case, in part (three quarters of it, at least six characters), in its JSON
// spellings; plain text beside it is kept, and a masked JSON line stays one.
#include "core/secret_index.hpp"

#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <string>

#include "core/json.hpp"
#include "support/test_support.hpp"

namespace qorva {
namespace {

struct MaskCase {
    const char* name;
    std::vector<std::string> secrets;
    std::string text;
    std::string masked;
};

class SecretIndexMasks : public ::testing::TestWithParam<MaskCase> {};

TEST_P(SecretIndexMasks, TheTextAsExpected) {
    const auto& item = GetParam();
    const SecretIndex index(item.secrets);
    EXPECT_EQ(index.masked(item.text), item.masked);
    EXPECT_EQ(index.holds_any(item.text), item.text != item.masked);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SecretIndexMasks,
    ::testing::Values(
        MaskCase{"exact", {"Tr0ub4dor&3-x"}, "pw Tr0ub4dor&3-x end", "pw ************* end"},
        MaskCase{"capitals", {"Tr0ub4dor&3-x"}, "TR0UB4DOR&3-X", "*************"},
        MaskCase{"lower_case", {"Tr0ub4dor&3-x"}, "list: tr0ub4dor&3-x.", "list: *************."},
        // 13 characters: any 10 of them in a row are a part worth hiding.
        MaskCase{"three_quarters", {"Tr0ub4dor&3-x"}, "typed Tr0ub4dor&3 so far", "typed *********** so far"},
        MaskCase{"three_quarters_at_the_end", {"Tr0ub4dor&3-x"}, "ub4dor&3-x!", "**********!"},
        MaskCase{"less_than_three_quarters_kept", {"Tr0ub4dor&3-x"}, "typed Tr0ub4dor so far", "typed Tr0ub4dor so far"},
        MaskCase{"part_in_capitals", {"Tr0ub4dor&3-x"}, "TR0UB4DOR&3", "***********"},
        // Eight characters: six of them are three quarters.
        MaskCase{"eight_characters_five_kept", {"hunter22"}, "a hunte b", "a hunte b"},
        MaskCase{"eight_characters_six_of_them", {"hunter22"}, "a unter2 b", "a ****** b"},
        // Shorter than six characters: only the whole secret.
        MaskCase{"five_characters_part_kept", {"ab3Xy"}, "ab3X and b3Xy", "ab3X and b3Xy"},
        MaskCase{"five_characters_whole", {"ab3Xy"}, "AB3XY", "*****"},
        MaskCase{"too_short_to_look_for", {"abc"}, "abc abc", "abc abc"},
        MaskCase{"plain_text_beside_kept", {"s3cret-pass"}, "user alice, password s3cret-pass, page 2",
                 "user alice, password ***********, page 2"},
        MaskCase{"two_secrets_side_by_side", {"first-secret", "second-secret"}, "first-secretsecond-secret!",
                 "*************************!"},
        MaskCase{"escaped_once", {R"(pa"ss-word)"}, R"({"v":"pa\"ss-word"})", R"({"v":"***********"})"},
        MaskCase{"escaped_twice", {R"(pa"ss-word)"}, R"({"a":"{\"v\":\"pa\\\"ss-word\"}"})",
                 R"({"a":"{\"v\":\"*************\"}"})"},
        // A part that begins at the escaped quote takes the escape's backslash in.
        MaskCase{"part_after_an_escape", {R"(x"abcdefghij)"}, R"({"v":"\"abcdefghij"})", R"({"v":"************"})"},
        MaskCase{"non_ascii_case", {"Пароль-тайный"}, "ПАРОЛЬ-ТАЙНЫЙ", std::string(25, '*')},
        // A part of a secret in another script is cut at whole characters.
        MaskCase{"non_ascii_part", {"密码是一二三四五六七八"}, "说密码是一二三四五六七了", "说" + std::string(30, '*') + "了"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SecretIndex, AMaskedJsonLineStaysValidJsonOfTheSameLength) {
    // Secrets whose parts end on, or begin after, a JSON escape.
    const std::vector<std::string> secrets = {"abcdef\"ghij", "tab\tbed-line", "x\\yzuvwst", "\x01" "control-key"};
    for (const auto& secret : secrets) {
        // Every part of at least three quarters (ASCII: one byte a character).
        for (std::size_t cut = 0; 4 * (secret.size() - cut) >= 3 * secret.size(); ++cut) {
            const std::string part = secret.substr(cut, secret.size() - cut);
            const std::string line = Json{{"text", "before " + part + " after"}, {"args", Json{{"v", part}}.dump()}}.dump();
            const std::string masked = SecretIndex({secret}).masked(line);
            EXPECT_EQ(masked.size(), line.size());
            EXPECT_NO_THROW((void)parse_json_strict(masked)) << masked;
            EXPECT_NE(masked, line) << part;
        }
    }
    // A secret's own bytes met inside an escaped text: "abcdefgh\\" ends on
    // the backslash that escapes the quote of "abcdefgh\"tail".
    const struct {
        std::string secret;
        std::string value;
    } met[] = {{"abcdefgh\\", "abcdefgh\"tail"}, {"abcdefgh\\", "abcdefgh\\u0041"}, {"\"abcdefgh", "x\\\"abcdefgh"}};
    for (const auto& item : met) {
        const std::string line = Json{{"text", item.value}}.dump();
        const std::string masked = SecretIndex({item.secret}).masked(line);
        EXPECT_EQ(masked.size(), line.size());
        EXPECT_NO_THROW((void)parse_json_strict(masked)) << masked;
        EXPECT_EQ(masked.find("abcdefgh"), std::string::npos) << masked;
    }
}

TEST(SecretIndex, ALongTokenIsFoundByItsLongRunsAndStaysSmall) {
    std::string token;
    for (int i = 0; token.size() < 4000; ++i) token += "tk" + std::to_string(i * 7919 % 10007) + "-";
    const SecretIndex index({token});
    // Three quarters of it in capitals, and a run of 64 characters of it.
    std::string part = token.substr(500, 3000);
    for (auto& c : part) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    EXPECT_EQ(index.masked("<" + part + ">"), "<" + std::string(part.size(), '*') + ">");
    EXPECT_EQ(index.masked("[" + token.substr(100, 64) + "]"), "[" + std::string(64, '*') + "]");
    EXPECT_EQ(index.masked(token.substr(100, 63)), token.substr(100, 63));
    EXPECT_LE(index.longest(), 64u);
}

TEST(SecretIndex, TwentyThousandSecretsAreSearchedInTimeOfTheText) {
    std::vector<std::string> secrets;
    for (int i = 0; i < 20'000; ++i) secrets.push_back("Secret-" + std::to_string(1'000'000 + i) + "-pass");
    const auto built = testing::process_cpu_time();
    const SecretIndex index(secrets);
    std::string text;
    // Every line begins like every secret does, and holds none of them.
    for (int i = 0; i < 20'000; ++i) text += "{\"item\":" + std::to_string(i) + ",\"text\":\"Secret-10 is no secret\"}\n";
    text += "SECRET-1012345-PASS\n";
    const std::string masked = index.masked(text);
    // A search of every secret in every line takes minutes of processor
    // time, and one that checks every secret sharing a line's first bytes,
    // seconds.
    const auto took = testing::process_cpu_time() - built;
    EXPECT_LT(took, std::chrono::seconds(1)) << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms";
    EXPECT_EQ(masked.substr(masked.size() - 20), std::string(19, '*') + "\n");
    EXPECT_EQ(masked.substr(0, masked.size() - 20), text.substr(0, text.size() - 20));
}

}  // namespace
}  // namespace qorva
