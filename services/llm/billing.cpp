/*
 * Tells refusals about money from other failures and builds the error for them. send_llm_request
 * passes a refused answer's text and status to is_billing_error, and llm_error_to_api_error later
 * calls model_billing_required_error for the resulting BillingRequired failure.
 */
#include "services/llm/billing.hpp"

#include <array>

#include "core/text.hpp"

namespace qorva {
namespace {

// Tested in this order; some phrases are covered by earlier ones and stay on
// purpose so the list matches what providers are known to send.
constexpr std::array<std::string_view, 31> kBillingPhrases = {
    "insufficient balance",
    "insufficient_balance",
    "insufficient credit",
    "insufficient_credit",
    "insufficient quota",
    "insufficient_quota",
    "billing hard limit",
    "billing_hard_limit",
    "payment required",
    "payment_required",
    "credit balance",
    "credit_balance",
    "no available credit",
    "no available credits",
    "spending limit reached",
    "spend limit reached",
    "balance exhausted",
    "quota exhausted",
    "plan expired",
    "subscription expired",
    "account in arrears",
    "account suspended for non-payment",
    "余额不足",
    "账户余额不足",
    "账户欠费",
    "欠费",
    "额度不足",
    "配额不足",
    "套餐已用完",
    "套餐已过期",
    "套餐额度已用尽",
};

}  // namespace

bool is_billing_error(std::string_view text, std::optional<std::uint16_t> status) {
    // The status decides by itself, so a 402 with an empty body still counts.
    if (status && *status == 402) return true;
    if (text.empty()) return false;
    // Only the text is lowered, so a phrase added to the list must be in lower case already or it
    // can never match. "Insufficient Balance" is found as "insufficient balance".
    const std::string lowered = text::ascii_lower(text);
    for (std::string_view phrase : kBillingPhrases) {
        if (lowered.find(phrase) != std::string::npos) return true;
    }
    return false;
}

ModelBillingRequiredError::ModelBillingRequiredError(std::optional<std::pair<std::string, std::string>> details)
    : ApiError(502, "model.billingRequired"), details_(std::move(details)) {}

ModelBillingRequiredError model_billing_required_error(const ModelConfig& config) {
    std::string provider(trim_white_space(config.provider));
    std::string model(trim_white_space(config.model));
    // One blank name is kept as an empty string: provider " p1 " with a blank model gives the pair
    // "p1" and "".
    if (provider.empty() && model.empty()) return ModelBillingRequiredError(std::nullopt);
    return ModelBillingRequiredError(std::make_pair(std::move(provider), std::move(model)));
}

}  // namespace qorva
