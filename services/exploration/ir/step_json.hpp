// Steps, actions, locators and function calls read from JSON: a parsed JSON
// value (the agent's tool arguments) or a request body (the bridge routes).
// Both take objects and the positional array form; they differ only in
// the wording of two failures, as their readers do.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/json.hpp"
#include "services/exploration/ir/records.hpp"

namespace qorva::exploration {

enum class JsonCarrier { Value, Body };

// Each throws JsonShapeError "path: message" with the first failure.
IrStep deserialize_ir_step(const Json& value, JsonCarrier carrier = JsonCarrier::Value, const std::string& path = {});
IrAction deserialize_ir_action(const Json& value, JsonCarrier carrier = JsonCarrier::Value, const std::string& path = {});
IrLocator deserialize_ir_locator(const Json& value, JsonCarrier carrier = JsonCarrier::Value, const std::string& path = {});
// The JSON literal null gives none; anything else is read as the record.
// Malformed JSON throws JsonSyntaxError.
std::optional<IrFunctionCall> deserialize_ir_function_call(std::string_view json_text);

// {"type":"object","additionalProperties":false,"properties":{"strategy":…,"value":…},"required":[…]}
Json ir_locator_json_schema();

}  // namespace qorva::exploration
