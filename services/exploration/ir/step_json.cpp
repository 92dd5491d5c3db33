#include "services/exploration/ir/step_json.hpp"

#include <array>

namespace qorva::exploration {
namespace {

std::string join(const std::string& path, std::string_view name) {
    return path.empty() ? std::string(name) : path + "." + std::string(name);
}

[[noreturn]] void fail(const std::string& path, const std::string& message) {
    // The path lets the HTTP decoder say where in the body the fault is.
    throw JsonShapeError(path.empty() ? message : path + ": " + message, path);
}

[[noreturn]] void fail_type(const std::string& path, const Json& found, std::string_view expected) {
    fail(path, "invalid type: " + describe_json_value(found) + ", expected " + std::string(expected));
}

std::string read_text(const Json& value, const std::string& path) {
    if (!value.is_string()) fail_type(path, value, "a string");
    return value.get<std::string>();
}

std::optional<std::string> read_optional_text(const Json& value, const std::string& path) {
    if (value.is_null()) return std::nullopt;
    return read_text(value, path);
}

template <class Enum>
Enum read_enum(const Json& value, JsonCarrier carrier, const std::string& path,
               std::optional<Enum> (*parse)(std::string_view), const std::vector<std::string_view>& spellings) {
    std::string spelling;
    if (value.is_string()) {
        spelling = value.get<std::string>();
    } else if (value.is_object()) {
        if (value.size() != 1) {
            if (carrier == JsonCarrier::Value) fail_type(path, value, "map with a single key");
            fail(path, "expected value");
        }
        const auto member = value.begin();
        if (!member.value().is_null()) fail_type(path, member.value(), "unit variant");
        spelling = member.key();
    } else {
        if (carrier == JsonCarrier::Value) fail_type(path, value, "string or map");
        fail(path, "expected value");
    }
    const auto parsed = parse(spelling);
    if (!parsed) fail(path, "unknown variant `" + spelling + "`, expected " + expected_list(spellings));
    return *parsed;
}

[[noreturn]] void fail_too_many(JsonCarrier carrier, const std::string& path, std::size_t size) {
    if (carrier == JsonCarrier::Body) fail(path, "trailing characters");
    fail(path, "invalid length " + std::to_string(size) + ", expected fewer elements in array");
}

// Members of a record as (name, value): from an object, or by position from an array.
std::vector<std::pair<std::string, const Json*>> members_of(const Json& value, JsonCarrier carrier,
                                                            const std::string& path, std::string_view record,
                                                            const std::vector<std::string_view>& names,
                                                            std::size_t min_positional) {
    std::vector<std::pair<std::string, const Json*>> out;
    if (value.is_object()) {
        for (const auto& [key, item] : value.items()) {
            bool known = false;
            for (auto name : names) known = known || name == key;
            if (!known) fail(path, "unknown field `" + key + "`, expected " + expected_list(names));
            out.emplace_back(key, &item);
        }
        return out;
    }
    if (value.is_array()) {
        if (value.size() < min_positional) {
            fail(path, "invalid length " + std::to_string(value.size()) + ", expected struct " + std::string(record) +
                           " with " + std::to_string(names.size()) + " elements");
        }
        if (value.size() > names.size()) fail_too_many(carrier, path, value.size());
        for (std::size_t i = 0; i < value.size(); ++i) out.emplace_back(std::string(names[i]), &value[i]);
        return out;
    }
    fail_type(path, value, "struct " + std::string(record));
}

IrFunctionCall read_function_call(const Json& value, JsonCarrier carrier, const std::string& path) {
    static const std::vector<std::string_view> kNames{"scope", "name", "arguments"};
    IrFunctionCall out;
    bool scope = false;
    bool name = false;
    for (const auto& [key, item] : members_of(value, carrier, path, "IrFunctionCall", kNames, 2)) {
        const std::string at = join(path, key);
        if (key == "scope") {
            out.scope = read_text(*item, at);
            scope = true;
        } else if (key == "name") {
            out.name = read_text(*item, at);
            name = true;
        } else {
            out.arguments = doc_value_from_json(*item);
        }
    }
    if (!scope) fail(path, "missing field `scope`");
    if (!name) fail(path, "missing field `name`");
    return out;
}

}  // namespace

IrAction deserialize_ir_action(const Json& value, JsonCarrier carrier, const std::string& path) {
    return read_enum(value, carrier, path, parse_ir_action, ir_action_spellings());
}

IrLocator deserialize_ir_locator(const Json& value, JsonCarrier carrier, const std::string& path) {
    static const std::vector<std::string_view> kNames{"strategy", "value"};
    if (value.is_array() && value.size() != 2) {
        if (value.size() > 2) fail_too_many(carrier, path, value.size());
        fail(path, "invalid length " + std::to_string(value.size()) + ", expected struct IrLocator with 2 elements");
    }
    IrLocator out;
    bool strategy = false;
    bool text = false;
    for (const auto& [key, item] : members_of(value, carrier, path, "IrLocator", kNames, 2)) {
        const std::string at = join(path, key);
        if (key == "strategy") {
            out.strategy = read_enum(*item, carrier, at, parse_locator_strategy, locator_strategy_spellings());
            strategy = true;
        } else {
            out.value = read_text(*item, at);
            text = true;
        }
    }
    if (!strategy) fail(path, "missing field `strategy`");
    if (!text) fail(path, "missing field `value`");
    return out;
}

IrStep deserialize_ir_step(const Json& value, JsonCarrier carrier, const std::string& path) {
    static const std::vector<std::string_view> kNames{"action", "locator", "value", "expected", "functionCall",
                                                      "description", "sourceHint", "verification", "failureKind", "result"};
    if (value.is_array() && value.empty()) {
        fail(path, "invalid length 0, expected struct IrStep with 10 elements");
    }
    IrStep out;
    bool action = false;
    for (const auto& [key, item] : members_of(value, carrier, path, "IrStep", kNames, 1)) {
        const std::string at = join(path, key);
        const Json& v = *item;
        if (key == "action") {
            out.action = deserialize_ir_action(v, carrier, at);
            action = true;
        } else if (key == "locator") {
            if (!v.is_null()) out.locator = deserialize_ir_locator(v, carrier, at);
        } else if (key == "value") {
            out.value = read_optional_text(v, at);
        } else if (key == "expected") {
            out.expected = read_optional_text(v, at);
        } else if (key == "functionCall") {
            if (!v.is_null()) out.function_call = read_function_call(v, carrier, at);
        } else if (key == "description") {
            out.description = read_text(v, at);
        } else if (key == "sourceHint") {
            out.source_hint = read_optional_text(v, at);
        } else if (key == "verification") {
            if (!v.is_null()) out.verification = read_enum(v, carrier, at, parse_ir_verification, ir_verification_spellings());
        } else if (key == "failureKind") {
            if (!v.is_null()) out.failure_kind = read_enum(v, carrier, at, parse_ir_failure_kind, ir_failure_kind_spellings());
        } else {
            out.result = read_optional_text(v, at);
        }
    }
    if (!action) fail(path, "missing field `action`");
    return out;
}

std::optional<IrFunctionCall> deserialize_ir_function_call(std::string_view json_text) {
    const Json value = parse_json_strict(json_text);
    if (value.is_null()) return std::nullopt;
    return read_function_call(value, JsonCarrier::Value, "");
}

Json ir_locator_json_schema() {
    Json strategy = Json::object();
    strategy["type"] = "string";
    strategy["enum"] = Json::array({"css", "text", "ref", "testId", "accessibilityId", "id", "xPath", "hypium"});
    Json value = Json::object();
    value["type"] = "string";
    Json properties = Json::object();
    properties["strategy"] = strategy;
    properties["value"] = value;
    Json schema = Json::object();
    schema["type"] = "object";
    schema["additionalProperties"] = false;
    schema["properties"] = properties;
    schema["required"] = Json::array({"strategy", "value"});
    return schema;
}

}  // namespace qorva::exploration
