// Recognising provider refusals caused by balance, quota or plan problems.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/error.hpp"
#include "services/llm/model_config.hpp"

namespace qorva {

// True for status 402, or when the ASCII-lowered text holds a billing phrase.
bool is_billing_error(std::string_view text, std::optional<std::uint16_t> status = std::nullopt);

// The 502 "model.billingRequired" error. It carries the provider and model of
// the configuration as details (never shown in the error body) when at least
// one of them is not blank.
class ModelBillingRequiredError : public ApiError {
public:
    ModelBillingRequiredError(std::optional<std::pair<std::string, std::string>> details);
    const std::optional<std::pair<std::string, std::string>>& details() const noexcept { return details_; }

private:
    std::optional<std::pair<std::string, std::string>> details_;
};

ModelBillingRequiredError model_billing_required_error(const ModelConfig& config);

}  // namespace qorva
