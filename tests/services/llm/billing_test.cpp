/*
 * Checks when a failed model call counts as a billing problem, judged by answer text and optional
 * HTTP status, and what the resulting error exposes. A table drives the first test; the second
 * compares the error's internal details with its public body.
 */
#include "services/llm/billing.hpp"

#include <gtest/gtest.h>

namespace qorva {
namespace {

struct BillingCase {
    std::string text;
    std::optional<std::uint16_t> status;
    bool expected;
};

TEST(BillingTest, RecognisesStatusAndPhrases) {
    // Either signal is enough: 402 matches with empty text, and a phrase matches with no status or
    // with 429 or 500. The word 余额 alone must not match, while 余额不足 inside a longer sentence must.
    const std::vector<BillingCase> cases = {
        {"", 402, true},
        {"", std::nullopt, false},
        {"", 429, false},
        {"InSuFfIcIeNt BaLaNcE", std::nullopt, true},
        {R"({"error":{"code":"insufficient_quota"}})", 429, true},
        {"your account: Payment Required before continuing", 500, true},
        {"账户余额不足，请充值", std::nullopt, true},
        {"余额", std::nullopt, false},
        {"欠费停机", std::nullopt, true},
        {"套餐额度已用尽", std::nullopt, true},
        {"Account suspended for non-payment", std::nullopt, true},
        {"rate limit reached", 429, false},
        {"invalid api key", 401, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(is_billing_error(c.text, c.status), c.expected) << c.text << " status " << c.status.value_or(0);
    }
}

TEST(BillingTest, ErrorCarriesTrimmedProviderAndModelOnlyWhenOneIsSet) {
    ModelConfig config;
    config.provider = "  deepseek ";
    config.model = "";
    const auto with_provider = model_billing_required_error(config);
    EXPECT_EQ(with_provider.status(), 502);
    EXPECT_EQ(with_provider.code(), "model.billingRequired");
    EXPECT_EQ(with_provider.message(), "Model billing required.");
    ASSERT_TRUE(with_provider.details());
    EXPECT_EQ(with_provider.details()->first, "deepseek");
    EXPECT_EQ(with_provider.details()->second, "");
    // the details never reach the error body
    EXPECT_EQ(with_provider.body(), R"({"code":"model.billingRequired","message":"Model billing required."})");

    // Spaces trim to nothing and model is still empty, so neither value is set and no details are
    // attached.
    config.provider = "   ";
    EXPECT_FALSE(model_billing_required_error(config).details());
}

}  // namespace
}  // namespace qorva
