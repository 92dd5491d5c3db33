// Character-count helpers of the model client (counts are Unicode scalar
// values; the inputs are valid UTF-8).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace qorva::llm_text {

std::size_t scalar_count(std::string_view text) noexcept;
// The first `max_scalars` scalar values.
std::string_view scalar_prefix(std::string_view text, std::size_t max_scalars) noexcept;
// The last `max_scalars` scalar values.
std::string_view scalar_suffix(std::string_view text, std::size_t max_scalars) noexcept;

// A..Z lowered; every other byte unchanged.
std::string ascii_lower(std::string_view text);

}  // namespace qorva::llm_text
