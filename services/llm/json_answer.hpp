// Taking the JSON value out of a model's or agent's free-text answer.
#pragma once

#include <optional>
#include <stdexcept>
#include <string_view>

#include "core/json.hpp"

namespace qorva {

// what() is "response does not contain a JSON object" or "invalid JSON: …".
class JsonAnswerError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The whole text as JSON, else the content of the first fenced block, else
// the first balanced brace span. Throws JsonAnswerError.
Json parse_model_json_object(std::string_view answer);

// The first "{" through its matching "}", strings and escapes respected;
// none when the braces never balance.
std::optional<std::string_view> first_brace_span(std::string_view text);

}  // namespace qorva
