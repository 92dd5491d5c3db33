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
#include <map>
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
        MaskCase{"plain_text_beside_kept", {"s3cret-pass"}, "user alice, password: s3cret-pass, page 2",
                 "user alice, password: ***********, page 2"},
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
        // An easy secret counts only as the credential's value (after a cue
        // naming it, bound to it); a hard one is a secret inside other
        // words too.
        MaskCase{"easy_secret_inside_a_word_kept", {"Password1"}, "Password12 and xPassword1", "Password12 and xPassword1"},
        MaskCase{"easy_secret_as_a_word_in_prose_kept", {"Password1"}, R"({"v":"a\nPassword1\t"})",
                 R"({"v":"a\nPassword1\t"})"},
        MaskCase{"easy_secret_after_a_cue_and_an_escape", {"Password1"}, R"({"v":"Password:\nPassword1\t"})",
                 R"({"v":"Password:\n*********\t"})"},
        // A whole string is a value only where a credential's name labels it.
        MaskCase{"easy_secret_as_a_whole_json_string_kept", {"support"}, R"({"text":"support","name":"Contact support"})",
                 R"({"text":"support","name":"Contact support"})"},
        MaskCase{"easy_secret_as_a_json_member_named_after_it", {"support"}, R"({"username":"support","name":"Contact support"})",
                 R"({"username":"*******","name":"Contact support"})"},
        // A field's value in an answer, or what an action typed into one, is
        // its field's; a node's label of the same word is the writer's.
        MaskCase{"easy_secret_as_a_fields_value_member", {"2025"}, R"({"label":"2025","value":"2025"})",
                 R"({"label":"2025","value":"****"})"},
        MaskCase{"easy_secret_as_a_member_that_only_ends_in_value_kept", {"2025"}, R"({"defaultvalue":"2025"})",
                 R"({"defaultvalue":"2025"})"},
        MaskCase{"easy_secret_quoted_in_prose_kept", {"support"}, R"(Type "support", then "support" again.)",
                 R"(Type "support", then "support" again.)"},
        MaskCase{"hard_secret_inside_a_word", {"K7QPX2M9WD"}, "idK7QP-X2M9-WDend", "id************end"},
        MaskCase{"a_part_of_an_easy_secret_kept", {"welcome1"}, "welcom elcome lcome1", "welcom elcome lcome1"},
        MaskCase{"an_e_mail_inside_a_longer_one_kept", {"les@acme.com"}, "sales@acme.com", "sales@acme.com"},
        MaskCase{"an_e_mail_after_a_dot_of_another_kept", {"ann@acme.com"}, "mary.ann@acme.com; log in as ANN@ACME.COM",
                 "mary.ann@acme.com; log in as ************"},
        MaskCase{"four_digit_pin_as_a_word", {"4821"}, "PIN: 4821, not 48210", "PIN: ****, not 48210"}),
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
    // What a chunked reader keeps of a chunk: a run of 64 characters and its
    // separators, and what the rules read before it.
    EXPECT_LE(index.longest(), 6u * 64u + 16u + 64u);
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

// Every word of the one list that names a credential, as the runner's
// tests fill the same texts: an easy secret right after it is the
// credential's value, after a word that only begins with it the writer's.
TEST(SecretIndexSharedCases, AnEasySecretAfterEachCredentialCue) {
    const auto cases = testing::credential_cue_cases();
    ASSERT_FALSE(cases.empty());
    std::map<std::string, SecretIndex> indexes;
    std::size_t shown = 0;
    for (const auto& item : cases) {
        auto it = indexes.find(item.secret);
        if (it == indexes.end()) it = indexes.emplace(item.secret, SecretIndex({item.secret})).first;
        EXPECT_EQ(it->second.masked(item.text), testing::with_hidden(item.text, item.hidden, MaskStyle::SameLength)) << item.name;
        if (!item.hidden.empty()) ++shown;
    }
    // Both verdicts are many: a rule that masks all or none fails the table.
    EXPECT_GT(shown, cases.size() / 5);
    EXPECT_LT(shown, cases.size() * 4 / 5);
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
    EXPECT_EQ(form.text, "strasse caf\u00e9 s!");
    ASSERT_EQ(form.from.size(), form.text.size());
    // "ss" both come from the two bytes of the sharp s.
    EXPECT_EQ(form.from[4], 4u);
    EXPECT_EQ(form.to[5], 6u);
    // The composed e comes from the e and its combining accent.
    const auto e = form.text.find("\u00e9");
    EXPECT_EQ(form.from[e], text.find("e\u0301"));
    EXPECT_EQ(form.to[e + 1], text.find("e\u0301") + 3);
    // The full-width S is one byte of the form, three of the text.
    EXPECT_EQ(form.to[e + 3] - form.from[e + 3], 3u);
    EXPECT_EQ(text::match_text("ADMIN Stra\u00dfe", text::MatchCase::Keep), "ADMIN Stra\u00dfe");
    // One character that NFKC writes as eighteen: four words and the blanks between them.
    const auto ligature = text::match_form("x\ufdfa");
    EXPECT_EQ(text::scalar_count(ligature.text), 1u + 18u) << ligature.text;
    EXPECT_EQ(ligature.from.back(), 1u);
    EXPECT_EQ(ligature.to.back(), 4u);
}

// White space joins the groups of a code or a number (a short group of
// letters among them), never the words of a sentence; the invisible marks
// of direction join anything.
TEST(SecretIndexSharedCases, BlanksAreLeftOutOnlyBetweenGroupsOfDigits) {
    EXPECT_EQ(text::match_text("735 194"), "735194");
    EXPECT_EQ(text::match_text("4111 1111\n1111\t1111"), "4111111111111111");
    EXPECT_EQ(text::match_text("let me in"), "let me in");
    EXPECT_EQ(text::match_text("Summer 2024 release"), "summer 2024 release");
    EXPECT_EQ(text::match_text("  K7QP X2M9  WD "), "k7qpx2m9wd");
    EXPECT_EQ(text::match_text("Contact support team"), "contact support team");
    EXPECT_EQ(text::match_text("K7QP\u2066-\u2069X2M9\u200fWD"), "k7qpx2m9wd");
    // A dot or a slash between two digits is the number's: a price, a date.
    for (const auto& [written, form] : std::vector<std::pair<std::string, std::string>>{
             {"20.25", "20.25"}, {"11/11", "11/11"}, {"K7QP.X2M9/WD", "k7qpx2m9wd"}, {"2024. Release", "2024 release"},
             {"v2./3", "v23"}, {"\uff12\uff10.\uff12\uff15", "2025"}}) {
        EXPECT_EQ(text::match_text(written), form) << written;
    }
    const auto form = text::match_form("a  b");
    ASSERT_EQ(form.text, "a b");
    EXPECT_EQ(form.from[1], 1u);  // the blank stands for both spaces
    EXPECT_EQ(form.to[1], 3u);
}

// Unicode's word rules: where Latin meets Han is a boundary, inside a word none.
TEST(SecretIndexSharedCases, WordsAreToldByUnicodesRules) {
    const std::string chinese = "\u60a8\u7684\u4e34\u65f6\u5bc6\u7801\u662fPassword1";
    const auto at = chinese.find("Password1");
    EXPECT_TRUE(text::is_word_run(chinese, at, chinese.size()));
    EXPECT_FALSE(text::is_word_run("Administrator", 0, 5));
    EXPECT_TRUE(text::is_word_run("Summer 2024 release", 7, 11));
}

// The verdicts the table hands the runner are what each piece must be: a
// piece judged easy is a word the writer may use, kept where it stands in
// prose; one judged hard is a secret's own, masked there too. Each is read
// through the server's index (not compared with the estimator's numbers), and
// every piece the server would hand for the table's secrets has one, so the
// runner judges none of them itself.
TEST(SecretIndexSharedCases, TheTablesVerdictsAreWhatEachPieceMustBe) {
    const Json table = testing::shared_secret_table();
    std::vector<std::string> secrets;
    for (const char* group : {"shown", "kept"}) {
        for (const auto& item : table.at(group)) secrets.push_back(item.at("secret").get<std::string>());
    }
    const Json& verdicts = table.at("verdicts");
    const Json handed = secret_verdicts(secrets);
    for (const auto& [piece, hard] : handed.items()) EXPECT_TRUE(verdicts.contains(piece)) << piece << " " << handed.dump();
    for (const auto& [piece, hard] : verdicts.items()) {
        if (piece.size() < kShortestMaskedSecret || piece.find('@') != std::string::npos) continue;
        const std::string prose = "We saw " + piece + " in the notes.";
        const std::string masked = SecretIndex({piece}).masked(prose);
        // A long code not made of letters alone counts in prose, however easy.
        const bool long_code = text::scalar_count(piece) >= 12 &&
                               std::any_of(piece.begin(), piece.end(), [](char c) { return c >= '0' && c <= '9'; });
        if (hard.get<bool>() || long_code) {
            EXPECT_EQ(masked.find(piece), std::string::npos) << piece << " must be a secret: " << masked;
        } else {
            EXPECT_EQ(masked, prose) << piece << " must be a word";
        }
    }
}

// The pieces of values only the runner knows, which it judges itself: the
// server's estimator gives each the table's verdict too, with the same list
// of other languages' common words the runner's reads.
TEST(SecretIndexSharedCases, TheRunnersOwnEstimatesAreTheServersToo) {
    const Json table = testing::shared_secret_table();
    ASSERT_FALSE(table.at("ownEstimates").empty());
    for (const auto& [piece, hard] : table.at("ownEstimates").items()) {
        EXPECT_EQ(hard_to_guess(text::match_text(piece)), hard.get<bool>()) << piece;
    }
}

// Where a guess is costly, the verdict: a million guesses is the line, each
// piece judged on its own (two with a common start are two verdicts), in
// the other languages a product's help is written in as well.
TEST(SecretIndex, EachPieceHasTheOneJudgesVerdict) {
    const Json verdicts = secret_verdicts({"passwoXq7Lm93", "password1", "8391047", "735194"});
    EXPECT_EQ(verdicts.at("passwoxq7lm93"), true);
    EXPECT_EQ(verdicts.at("password1"), false);
    EXPECT_EQ(verdicts.at("passwoxq7l"), true) << "a run of three quarters";
    EXPECT_EQ(verdicts.at("8391047"), true) << "about 1.7 million guesses";
    EXPECT_EQ(verdicts.at("735194"), false) << "about 740,000 guesses";
    for (const char* word : {"kennwort", "wachtwoord", "motdepasse", "mot de passe", "contrase\u00f1a1",
                             "\u043f\u0430\u0440\u043e\u043b\u044c", "letmein", "support"}) {
        EXPECT_FALSE(hard_to_guess(word)) << word;
    }
    EXPECT_TRUE(hard_to_guess("k7qpx2m9wd"));
}

// A password built on a common word of a language the writers write is
// easy, in each language of the word lists (so the word alone, in the
// writer's text, is no secret's part); one built on no word stays hard.
TEST(SecretIndex, APasswordBuiltOnACommonWordOfAnyLanguageIsEasy) {
    const struct {
        const char* language;
        const char* password;
        bool hard;
    } cases[] = {
        {"Portuguese", "obrigado1", false},  {"Japanese, romanised", "arigatou1", false},
        {"German", "willkommen1", false},    {"Spanish", "gracias12", false},
        {"French", "bonjour2024", false},    {"Italian", "grazie123", false},
        {"Dutch", "dankjewel1", false},      {"Polish", "dziekuje1", false},
        {"Czech", "dekuji123", false},       {"Finnish", "kiitos2024", false},
        {"Indonesian", "terimakasih1", false}, {"English", "sunshine1", false},
        {"no word", "k7qpx2m9wd", true},     {"a word among random letters", "obrigadoXq7#Lm9", true},
    };
    for (const auto& c : cases) EXPECT_EQ(hard_to_guess(text::match_text(c.password)), c.hard) << c.language << ": " << c.password;
}

// A verdict is the piece's for the process: an index built again over the
// same secrets, as a run builds one whenever it learns a secret, judges
// none of them again.
TEST(SecretIndex, ANewIndexOfTheSameSecretsJudgesNothingAgain) {
    const std::vector<std::string> secrets{"Rq8-unseen-Vw2", "unseen7Xk", "Mz4unseen9Lp"};
    const std::string text = "Rq8-unseen-Vw2 unseen7Xk Mz4unseen9Lp";
    const auto before = estimates_made();
    EXPECT_EQ(SecretIndex(secrets).find(text).size(), 3u);
    const auto first = estimates_made();
    EXPECT_GT(first, before);
    EXPECT_EQ(SecretIndex(secrets).find(text).size(), 3u);
    secret_verdicts(secrets);
    EXPECT_EQ(estimates_made(), first);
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
