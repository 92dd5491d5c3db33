// The agent's final answer read as JSON: the answer as given, its fenced
// block or its first brace span, each also after two mechanical repairs
// (stray non-ASCII text and missing commas outside strings, trailing commas),
// and the prompt of the one repair run when none of them reads.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/json.hpp"

namespace qorva::exploration {

struct JsonAnswerFault {
    std::string text;  // "输出为空" or the reader's error for the last candidate
};

std::variant<Json, JsonAnswerFault> extract_json_object(std::string_view answer);

// From the first "{" to the "}" that closes it, strings respected.
std::optional<std::string> first_balanced_json_object(std::string_view text);

// Appends unless blank or already present.
void push_unique_candidate(std::vector<std::string>& list, std::string_view text);

// The outside-string repair of one candidate (both passes).
std::string repair_json_text(std::string_view text);

std::string retry_prompt_after_invalid_json(std::string_view previous_output, std::string_view parse_error);

}  // namespace qorva::exploration
