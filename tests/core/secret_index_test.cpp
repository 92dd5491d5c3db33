// A known secret is found as a reader reads it: in any letter case as
// Unicode folds it, in groups, in a part hard to guess (three quarters of it,
// at least six characters), in its JSON spellings; the writer's own words
// beside it are kept, and a masked JSON line stays one. The table of cases
// the runner's tests read too is read here.
#include "core/secret_index.hpp"

#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <filesystem>
#include <string>

#include "core/json.hpp"
#include "core/text.hpp"
#include "support/test_support.hpp"
#include "tests/support/secret_cases.hpp"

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
        // Twelve characters once the dash is left out: any nine of them in a
        // row are a part worth hiding.
        MaskCase{"three_quarters", {"Tr0ub4dor&3-x"}, "typed Tr0ub4dor&3 so far", "typed *********** so far"},
        MaskCase{"three_quarters_at_the_end", {"Tr0ub4dor&3-x"}, "ub4dor&3-x!", "**********!"},
        MaskCase{"less_than_three_quarters_kept", {"Tr0ub4dor&3-x"}, "typed Tr0ub4do so far", "typed Tr0ub4do so far"},
        MaskCase{"part_in_capitals", {"Tr0ub4dor&3-x"}, "TR0UB4DOR&3", "***********"},
        // Eight characters: six of them are three quarters.
        MaskCase{"eight_characters_five_kept", {"k9#vq2xw"}, "a k9#vq b", "a k9#vq b"},
        MaskCase{"eight_characters_six_of_them", {"k9#vq2xw"}, "a 9#vq2x b", "a ****** b"},
        // Shorter than six characters: only the whole secret.
        MaskCase{"five_characters_part_kept", {"ab3Xy"}, "ab3X and b3Xy", "ab3X and b3Xy"},
        MaskCase{"five_characters_whole", {"ab3Xy"}, "AB3XY", "*****"},
        MaskCase{"too_short_to_look_for", {"abc"}, "abc abc", "abc abc"},
        MaskCase{"plain_text_beside_kept", {"s3cret-pass"}, "user alice, password s3cret-pass, page 2",
                 "user alice, password ***********, page 2"},
        MaskCase{"two_secrets_side_by_side", {"Xq7#first-9z", "Vb2$second-4k"}, "Xq7#first-9zVb2$second-4k!",
                 "*************************!"},
        MaskCase{"escaped_once", {R"(pa"ss-word)"}, R"({"v":"pa\"ss-word"})", R"({"v":"***********"})"},
        MaskCase{"escaped_twice", {R"(pa"ss-word)"}, R"({"a":"{\"v\":\"pa\\\"ss-word\"}"})",
                 R"({"a":"{\"v\":\"*************\"}"})"},
        // A part that begins at the escaped quote takes the escape's backslash in.
        MaskCase{"part_after_an_escape", {R"(x"k7Qp2mZ9wd)"}, R"({"v":"\"k7Qp2mZ9wd"})", R"({"v":"************"})"},
        MaskCase{"non_ascii_case", {"Пароль-тайный"}, "ПАРОЛЬ-ТАЙНЫЙ", std::string(25, '*')},
        // A part of a secret in another script is cut at whole characters.
        MaskCase{"non_ascii_part", {"密码是一二三四五六七八"}, "说密码是一二三四五六七了", "说" + std::string(30, '*') + "了"},
        // An easy secret is a whole word in its own case; a hard one is a
        // secret inside other words too.
        MaskCase{"easy_secret_inside_a_word_kept", {"Password1"}, "Password12 and xPassword1", "Password12 and xPassword1"},
        MaskCase{"easy_secret_as_a_word_after_an_escape", {"Password1"}, R"({"v":"a\nPassword1\t"})",
                 R"({"v":"a\n*********\t"})"},
        MaskCase{"hard_secret_inside_a_word", {"K7QPX2M9WD"}, "idK7QP-X2M9-WDend", "id************end"},
        MaskCase{"a_part_of_an_easy_secret_kept", {"welcome1"}, "welcom elcome lcome1", "welcom elcome lcome1"},
        MaskCase{"an_e_mail_inside_a_longer_one_kept", {"les@acme.com"}, "sales@acme.com", "sales@acme.com"},
        MaskCase{"an_e_mail_after_a_dot_of_another_kept", {"ann@acme.com"}, "mary.ann@acme.com, ANN@ACME.COM",
                 "mary.ann@acme.com, ************"},
        MaskCase{"four_digit_pin_as_a_word", {"4821"}, "PIN 4821, not 48210", "PIN ****, not 48210"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SecretIndex, AMaskedJsonLineStaysValidJsonOfTheSameLength) {
    // Secrets whose parts end on, or begin after, a JSON escape.
    const std::vector<std::string> secrets = {"k7Qp2m\"Z9wd", "tab\tbed-line", "x\\yzuvwst", "\x01" "c0ntr0l-K3y9"};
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
    // A secret's own bytes met inside an escaped text: "k7Qp2mZ9\\" ends on
    // the backslash that escapes the quote of "k7Qp2mZ9\"tail"; "nk7Qp2mZ9"
    // and "u0001k7Qp2mZ9" begin on the letter of an escape ("\n", "\u0001"),
    // right after its backslash, which no spelling of theirs holds.
    const struct {
        std::string secret;
        std::string value;
    } met[] = {{"k7Qp2mZ9\\", "k7Qp2mZ9\"tail"}, {"k7Qp2mZ9\\", "k7Qp2mZ9\\u0041"}, {"\"k7Qp2mZ9", "x\\\"k7Qp2mZ9"},
               {"nk7Qp2mZ9", "x\nk7Qp2mZ9"}, {"u0001k7Qp2mZ9", "x\x01k7Qp2mZ9"}};
    for (const auto& item : met) {
        const std::string line = Json{{"text", item.value}}.dump();
        const std::string masked = SecretIndex({item.secret}).masked(line);
        EXPECT_EQ(masked.size(), line.size());
        EXPECT_NO_THROW((void)parse_json_strict(masked)) << masked;
        EXPECT_EQ(masked.find("k7Qp2mZ9"), std::string::npos) << masked;
    }
}

TEST(SecretIndex, ALongTokenIsFoundByItsLongRunsAndStaysSmall) {
    std::string token;
    for (int i = 0; token.size() < 4000; ++i) token += "tk" + std::to_string(i * 7919 % 10007) + "_";
    const SecretIndex index({token});
    // Three quarters of it in capitals, and a run of 64 characters of it.
    std::string part = token.substr(500, 3000);
    for (auto& c : part) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    EXPECT_EQ(index.masked("<" + part + ">"), "<" + std::string(part.size(), '*') + ">");
    EXPECT_EQ(index.masked("[" + token.substr(100, 64) + "]"), "[" + std::string(64, '*') + "]");
    EXPECT_EQ(index.masked(token.substr(100, 63)), token.substr(100, 63));
    // What a chunked reader keeps of a chunk: a run of 64 characters and its separators.
    EXPECT_LE(index.longest(), 6u * 64u + 16u);
}

// The texts a JSON line holds after masking: the value itself, and the same
// value inside a JSON text inside the line (a tool call's arguments).
std::pair<std::string, std::string> masked_in_json(const SecretIndex& index, const std::string& text) {
    const std::string once = index.masked(Json{{"text", text}}.dump());
    const std::string twice = index.masked(Json{{"args", Json{{"v", text}}.dump()}}.dump());
    try {
        return {parse_json_strict(once).at("text").get<std::string>(),
                parse_json_strict(parse_json_strict(twice).at("args").get<std::string>()).at("v").get<std::string>()};
    } catch (const std::exception& error) {
        return {std::string("no JSON: ") + error.what() + " " + once, twice};
    }
}

TEST(SecretIndexSharedCases, EachShownFormIsMaskedAndTheTextBesideItKept) {
    const Json table = testing::shared_secret_table();
    ASSERT_FALSE(table.at("shown").empty());
    for (const auto& item : table.at("shown")) {
        const std::string name = item.at("name").get<std::string>();
        const std::string text = item.at("text").get<std::string>();
        const std::string hidden = item.at("hidden").get<std::string>();
        const SecretIndex index({item.at("secret").get<std::string>()});
        const std::string expected = testing::with_hidden(text, hidden, MaskStyle::SameLength);
        EXPECT_EQ(index.masked(text), expected) << name;
        EXPECT_EQ(index.masked(text, MaskStyle::Reading), testing::with_hidden(text, hidden, MaskStyle::Reading)) << name;
        const auto [once, twice] = masked_in_json(index, text);
        EXPECT_EQ(once, expected) << name;
        EXPECT_EQ(twice, expected) << name;
    }
}

TEST(SecretIndexSharedCases, TheWritersWordsBesideAnOrdinarySecretAreKept) {
    const Json table = testing::shared_secret_table();
    ASSERT_FALSE(table.at("kept").empty());
    for (const auto& item : table.at("kept")) {
        const std::string name = item.at("name").get<std::string>();
        const std::string text = item.at("text").get<std::string>();
        const SecretIndex index({item.at("secret").get<std::string>()});
        EXPECT_EQ(index.masked(text), text) << name;
        EXPECT_EQ(index.masked(text, MaskStyle::Reading), text) << name;
        const auto [once, twice] = masked_in_json(index, text);
        EXPECT_EQ(once, text) << name;
        EXPECT_EQ(twice, text) << name;
    }
}

// A test team's run knows all of them at once: the ordinary ones still keep
// every word of the writer, and the others are still found.
TEST(SecretIndexSharedCases, AllTheTablesSecretsTogether) {
    const Json table = testing::shared_secret_table();
    std::vector<std::string> secrets;
    for (const char* group : {"shown", "kept"}) {
        for (const auto& item : table.at(group)) secrets.push_back(item.at("secret").get<std::string>());
    }
    const SecretIndex index(secrets);
    for (const auto& item : table.at("kept")) {
        EXPECT_EQ(index.masked(item.at("text").get<std::string>()), item.at("text").get<std::string>())
            << item.at("name").get<std::string>();
    }
    for (const auto& item : table.at("shown")) {
        const std::string text = item.at("text").get<std::string>();
        EXPECT_EQ(index.masked(text), testing::with_hidden(text, item.at("hidden").get<std::string>(), MaskStyle::SameLength))
            << item.at("name").get<std::string>();
    }
}

TEST(SecretIndexSharedCases, EachSamePairFoldsToOneForm) {
    const Json table = testing::shared_secret_table();
    ASSERT_FALSE(table.at("same").empty());
    for (const auto& pair : table.at("same")) {
        EXPECT_EQ(text::match_text(pair.at(0).get<std::string>()), text::match_text(pair.at(1).get<std::string>()))
            << pair.dump();
    }
}

// Folding changes lengths: every byte of the form says which bytes of the
// text it came from, whole characters with their marks.
TEST(SecretIndexSharedCases, TheMatchFormMapsBackToWholeCharacters) {
    const std::string text = "Stra\u00dfe Cafe\u0301 \uff33!";
    const auto form = text::match_form(text);
    EXPECT_EQ(form.text, "strassecaf\u00e9s!");
    ASSERT_EQ(form.from.size(), form.text.size());
    // "ss" both come from the two bytes of the sharp s.
    EXPECT_EQ(form.from[4], 4u);
    EXPECT_EQ(form.to[5], 6u);
    // The composed e comes from the e and its combining accent.
    const auto e = form.text.find("\u00e9");
    EXPECT_EQ(form.from[e], text.find("e\u0301"));
    EXPECT_EQ(form.to[e + 1], text.find("e\u0301") + 3);
    // The full-width S is one byte of the form, three of the text.
    EXPECT_EQ(form.to[e + 2] - form.from[e + 2], 3u);
    EXPECT_EQ(text::match_text("ADMIN Stra\u00dfe", text::MatchCase::Keep), "ADMINStra\u00dfe");
    // One character that NFKC writes as eighteen (fifteen once the spaces are left out).
    const auto ligature = text::match_form("x\ufdfa");
    EXPECT_EQ(text::scalar_count(ligature.text), 1u + 15u) << ligature.text;
    EXPECT_EQ(ligature.from.back(), 1u);
    EXPECT_EQ(ligature.to.back(), 4u);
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
