#include "core/text.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <cstdint>
#include <utility>

#include <gtest/gtest.h>

namespace qorva::text {
namespace {

TEST(LlmText, PrefixAndSuffixCountScalarValues) {
    EXPECT_EQ(scalar_prefix("中文ab", 3), "中文a");
    EXPECT_EQ(scalar_prefix("ab", 5), "ab");
    EXPECT_EQ(scalar_suffix("ab中文", 3), "b中文");
    EXPECT_EQ(scalar_suffix("ab", 0), "");
    EXPECT_EQ(scalar_count("中文ab"), 4u);
}

// Counts read back out of a text: digits only, no sign, no blank, not empty.
TEST(DecimalDigits, OnlyAsciiDigits) {
    for (const char* digits : {"0", "425", "007"}) EXPECT_TRUE(is_decimal_digits(digits)) << digits;
    for (const char* other : {"", "-1", "+1", " 1", "1 ", "1.5", "x", "\xef\xbc\x91"}) EXPECT_FALSE(is_decimal_digits(other)) << other;
}

}  // namespace
}  // namespace qorva::text

namespace qorva {
namespace {

TEST(EqualsIgnoringAsciiCase, OnlyAsciiLettersFoldTheirCase) {
    struct Case {
        std::string_view a, b;
        bool same;
    };
    const Case cases[] = {
        {"WebSocket", "websocket", true}, {"Cross-Site", "cross-site", true}, {"", "", true},
        {"localhost", "localhos", false}, {"a-b", "a_b", false},
        // Bytes outside A-Z keep their value: "@" is not "`", and UTF-8 stays as it is.
        {"@", "`", false}, {"\xC3\x89", "\xC3\xA9", false}, {"[", "{", false},
    };
    for (const auto& c : cases) EXPECT_EQ(text::equals_ignoring_ascii_case(c.a, c.b), c.same) << c.a << " / " << c.b;
}

TEST(TrimmedNonEmpty, RemovesUnicodeWhiteSpaceOnly) {
    const std::pair<std::optional<std::string>, std::optional<std::string>> cases[] = {
        {std::nullopt, std::nullopt},
        {"", std::nullopt},
        {" \t\r\n\v\f", std::nullopt},
        {"\u3000\u00a0\u2028\u0085x y\u202f\u205f\u1680\u2009", "x y"},
        {"\u200bx\u200b", "\u200bx\u200b"},  // zero-width space is not white space
        {"  \xe4\xb8\xad  ", "\xe4\xb8\xad"},
        {"a\xa0", "a\xa0"},  // a lone continuation byte is not trimmed
    };
    for (const auto& [input, expected] : cases) EXPECT_EQ(trimmed_non_empty(input), expected) << input.value_or("<none>");
}

TEST(IsValidUtf8, RefusesMalformedSequences) {
    EXPECT_TRUE(is_valid_utf8("plain \xe4\xb8\xad \xf0\x9f\x98\x80"));
    for (const std::string_view bad : {"\xff", "\xc0\xaf", "\xe0\x80\xaf", "\xed\xa0\x80", "\xf4\x90\x80\x80", "\xe4\xb8",
                                       "\x80"}) {
        EXPECT_FALSE(is_valid_utf8(bad)) << bad;
    }
}

TEST(AppendUtf8, WritesEachCodePointAsValidUtf8) {
    // Each length's first and last code point, and the values that have no
    // UTF-8 form of their own.
    const std::pair<char32_t, std::string_view> cases[] = {
        {U'\0', std::string_view("\0", 1)},
        {0x7F, "\x7f"},
        {0x80, "\xc2\x80"},
        {0x7FF, "\xdf\xbf"},
        {0x800, "\xe0\xa0\x80"},
        {0x4E2D, "\xe4\xb8\xad"},
        {0xD7FF, "\xed\x9f\xbf"},
        {0xD800, "\xef\xbf\xbd"},
        {0xDFFF, "\xef\xbf\xbd"},
        {0xE000, "\xee\x80\x80"},
        {0xFFFF, "\xef\xbf\xbf"},
        {0x10000, "\xf0\x90\x80\x80"},
        {0x1F600, "\xf0\x9f\x98\x80"},
        {0x10FFFF, "\xf4\x8f\xbf\xbf"},
        {0x110000, "\xef\xbf\xbd"},
        {0xFFFFFFFF, "\xef\xbf\xbd"},
    };
    for (const auto& [code_point, expected] : cases) {
        std::string out = "a";
        text::append_utf8(out, code_point);
        EXPECT_EQ(out, "a" + std::string(expected)) << std::hex << static_cast<std::uint32_t>(code_point);
        EXPECT_TRUE(is_valid_utf8(out));
        // What the reader takes back is the code point, or U+FFFD where it had no form.
        text::Utf8Reader reader(std::string_view(out).substr(1));
        const char32_t back = reader.next();
        EXPECT_TRUE(reader.done());
        const bool encodable = code_point <= 0x10FFFF && (code_point < 0xD800 || code_point > 0xDFFF);
        EXPECT_EQ(back, encodable ? code_point : char32_t{0xFFFD});
    }
}

}  // namespace
TEST(EscapeHtml, WritesEveryMarkupCharacterAsAReference) {
    const struct {
        const char* in;
        const char* out;
    } cases[] = {
        {"", ""},
        {"plain 文本", "plain 文本"},
        {"<script>alert(1)</script>", "&lt;script&gt;alert(1)&lt;/script&gt;"},
        {"a\" onerror=\"x", "a&quot; onerror=&quot;x"},
        {"it's & more", "it&#39;s &amp; more"},
        {"&amp;", "&amp;amp;"},
    };
    for (const auto& c : cases) EXPECT_EQ(text::escape_html(c.in), c.out) << c.in;
}

}  // namespace qorva

namespace qorva::text {
namespace {

// Screenshot answers, product icons and sealed secrets all go through this
// one decoder, so it must refuse everything but canonical padded base64.
TEST(Base64, OnlyCanonicalStandardPaddedBase64Decodes) {
    EXPECT_EQ(decode_base64("iVBORw0KGgo="), std::string("\x89PNG\r\n\x1a\n", 8));
    EXPECT_EQ(decode_base64("QQ=="), std::string("A"));
    EXPECT_EQ(decode_base64(""), std::string());
    for (const char* bad : {"iVBORw0KGgo", "iVBORw0K Ggo=", "iVBO-w0KGgo=", "a===", "@@@@", "QQ=", "QQ===", "QR==",
                            "QQ==\n", "_w=="}) {
        EXPECT_FALSE(decode_base64(bad).has_value()) << bad;
    }
}

}  // namespace
}  // namespace qorva::text
