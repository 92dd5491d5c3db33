#include "core/text.hpp"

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

}  // namespace
}  // namespace qorva::text
