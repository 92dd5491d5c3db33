// The platform module's small text rules.
#include <gtest/gtest.h>

#include "core/error.hpp"
#include "http/types.hpp"
#include "services/cloud/client/platform_text.hpp"

namespace qorva {
namespace {

// Lets the rows below write a missing result as plainly as a present one.
const std::optional<std::string> none;
std::optional<std::string> some(const char* text) { return std::string(text); }

TEST(HostFromUrlText, KeepsTheHostInLowerCase) {
    // A lower-case scheme is cut off, then the text up to the next slash is the host, with its
    // port. HTTPS in capitals is not seen as a scheme, so the cut at the first slash leaves https:
    // as the result. Only ASCII letters are lowered, which is why Ü stays.
    const std::vector<std::pair<const char*, std::optional<std::string>>> cases = {
        {"https://Docs.Example.COM/path/x", some("docs.example.com")},
        {" http://h:8080/a ", some("h:8080")},
        {"Example.com", some("example.com")},
        {"HTTPS://x.com/", some("https:")},  // the scheme test is case-sensitive
        {"https://", none},
        {"   ", none},
        {"https://Ünï.cn", some("Ünï.cn")},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(host_from_url_text(text), expected) << text;
}

TEST(BearerSessionToken, TakesOnlyAWellFormedBearerToken) {
    // The scheme must be spelled exactly Bearer. Blanks around the token are dropped and a tab
    // inside it is kept, but a byte outside ASCII or an empty token makes the header count as
    // absent.
    const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
        {"Bearer abc", some("abc")},
        {"Bearer   tok \t", some("tok")},
        {"bearer abc", none},
        {"Bearer ", none},
        {"Bearer    ", none},
        {"Basic abc", none},
        {"Bearer ab\x80", none},
        {"Bearer a\tb", some("a\tb")},
    };
    for (const auto& [value, expected] : cases) {
        HttpRequest request;
        // Stored in capitals and looked up in small letters, so each row also relies on header
        // names being compared without regard to case.
        request.headers.emplace("AUTHORIZATION", value);
        EXPECT_EQ(bearer_session_token(request.header("authorization")), expected) << value;
    }
    EXPECT_EQ(bearer_session_token(HttpRequest{}.header("authorization")), none);
    HttpRequest two;
    // With two such headers the first one added wins, and the values are not joined.
    two.headers.emplace("Authorization", "Bearer first");
    two.headers.emplace("authorization", "Bearer second");
    EXPECT_EQ(bearer_session_token(two.header("authorization")), some("first"));
}

TEST(SiteIds, AreNormalisedOrRefused) {
    // Ten characters are the limit: abcdefghij passes and one letter more is refused. Reserved
    // words are compared after lower-casing, so Health is refused too.
    const std::vector<std::pair<const char*, std::optional<std::string>>> cases = {
        {"  My-Site1 ", some("my-site1")},
        {"abcdefghij", some("abcdefghij")},
        {"abcdefghijk", none},
        {"-abc", none},
        {"abc-", none},
        {"a_b", none},
        {"Health", none},
        {"api", none},
        {"", none},
        {"\u00e9t\u00e9", none},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(trimmed_lowercase_or_none(text), expected) << text;
}

TEST(PercentEncoding, EncodesEveryByteButLettersAndDigits) {
    EXPECT_EQ(percent_encode_all("My Docs"), "My%20Docs");
    EXPECT_EQ(percent_encode_all("a_b-c"), "a%5Fb%2Dc");
    // The three bytes are the UTF-8 form of one character, and each byte gets its own escape.
    EXPECT_EQ(percent_encode_all("\xE4\xB8\xAD"), "%E4%B8%AD");
}

TEST(PathIds, RefuseAnythingThatCouldChangeThePath) {
    for (const std::string ok : {"project-9f0c1d2e-aaaa-4bbb-8ccc-0123456789ab", "A_b.c"}) {
        EXPECT_EQ(checked_path_id(ok), ok);
    }
    // The percent sign is refused along with the separators, because a%2Fb could be decoded to a/b
    // further on. A single or double dot would name a folder level.
    for (const std::string bad : {"", ".", "..", "a/b", "a?b", "a#b", "a%2Fb", "a b", "ü"}) {
        try {
            checked_path_id(bad);
            ADD_FAILURE() << bad;
        } catch (const ApiError& error) {
            EXPECT_EQ(error.status(), 400);
            EXPECT_EQ(error.code(), "platform.invalidRequest");
        }
    }
    EXPECT_EQ(checked_site_id("docs-1"), "docs-1");
    // This check does not normalise. The same text would become docs-1 under the trimming rule
    // above, but here it has to arrive in that form already.
    EXPECT_THROW(checked_site_id("Docs-1"), ApiError);
}

}  // namespace
}  // namespace qorva
