/*
 * Checks how language settings select the "en" or "cn" key. A list yields its first exactly
 * matching language, skipping unknown ones and falling back to zh-CN, while a single language is
 * matched more loosely.
 */
#include <gtest/gtest.h>

#include "services/products/folders/language_key.hpp"

namespace qorva {
namespace {

struct LanguageCase {
    const char* input;
    const char* primary;
    const char* key_for;
};

TEST(LanguageKey, PrimaryLanguageAndKeyOfAList) {
    const LanguageCase cases[] = {
        {"zh-CN,en", "zh-CN", "cn"},
        {"fr, en", "en", "en"},
        {"zh-cn,EN", "zh-CN", "cn"},  // matching is exact; nothing matched
        {"", "zh-CN", "cn"},
        {"en,zh-CN", "en", "en"},
        {" en ", "en", "en"},
        {"de", "zh-CN", "cn"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(primary_document_language(c.input), c.primary) << c.input;
        EXPECT_EQ(language_alternate_key_for(c.input), c.key_for) << c.input;
    }
}

TEST(LanguageKey, KeyOfOneLanguage) {
    // After trimming, the first two letters decide, in either case: "english" gives en, while "e"
    // is too short and falls back to cn.
    const std::pair<const char*, const char*> cases[] = {
        {"EN", "en"}, {"zh-CN", "cn"}, {"e", "cn"}, {"", "cn"}, {"en-GB", "en"}, {"english", "en"}, {"  En  ", "en"},
        {"fr", "cn"},
    };
    for (const auto& [input, key] : cases) EXPECT_EQ(language_alternate_key(input), key) << input;
}

}  // namespace
}  // namespace qorva
