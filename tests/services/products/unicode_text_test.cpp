#include <gtest/gtest.h>

#include "services/products/unicode_text.hpp"

namespace qorva {
namespace {

TEST(UnicodeText, TrimsUnicodeWhiteSpaceOnly) {
    EXPECT_EQ(trim_unicode_space(" \t\n\r\v\f x y \u00a0\u3000\u2028"), "x y");
    EXPECT_EQ(trim_unicode_space("\u0085x\u202f"), "x");
    // Not white space: the byte-order mark and the zero-width space.
    EXPECT_EQ(trim_unicode_space("\ufeffx"), "\ufeffx");
    EXPECT_EQ(trim_unicode_space("x\u200b"), "x\u200b");
    EXPECT_EQ(trim_unicode_space("   "), "");
    EXPECT_EQ(trim_unicode_space_start("  a "), "a ");
    EXPECT_EQ(trim_unicode_space_end(" a  "), " a");
    // Broken UTF-8 stops trimming instead of being cut into.
    EXPECT_EQ(trim_unicode_space(" \xe3\x80 "), "\xe3\x80");
}

TEST(UnicodeText, ValidatesUtf8) {
    EXPECT_TRUE(is_valid_utf8("plain \u4e2d\u6587 \U0001F600"));
    EXPECT_FALSE(is_valid_utf8("\xc0\xaf"));          // overlong
    EXPECT_FALSE(is_valid_utf8("\xed\xa0\x80"));      // surrogate
    EXPECT_FALSE(is_valid_utf8("\xe4\xb8"));          // cut short
    EXPECT_FALSE(is_valid_utf8("\xf4\x90\x80\x80"));  // beyond U+10FFFF
}

}  // namespace
}  // namespace qorva
