/*
 * Builds step, action, locator and function-call records from JSON and throws at the first member
 * that does not fit. A record first passes one frame check, which settles whether its object or
 * array form is acceptable, and is then read member by member through the reader that check
 * returns. The path gains the member's name at each level down, so a fault inside a step's locator
 * is still reported at its own place. The carrier travels along with the path and picks failure
 * wording, not what is accepted.
 */
#include "services/exploration/ir/step_json.hpp"

namespace qorva::exploration {
namespace {

// The path lets the HTTP decoder say where in the body the fault is.
[[noreturn]] void fail(const std::string& path, const std::string& message) { detail::throw_shape(path, message); }

[[noreturn]] void fail_type(const std::string& path, const Json& found, std::string_view expected) {
    detail::throw_type(path, found, expected);
}

std::string read_text(const Json& value, const std::string& path) { return json_value_as<std::string>(value, path); }

// Null is taken out before the text read, so an optional member given as null ends up the same as
// one left out.
std::optional<std::string> read_optional_text(const Json& value, const std::string& path) {
    if (value.is_null()) return std::nullopt;
    return read_text(value, path);
}

// Accepts a plain spelling or an object with that spelling as its single key and null as its
// value: "css" and {"css": null} read the same. `parse` alone decides what is known, while
// `spellings` only feeds the error text, so both must belong to the same enum.
template <class Enum>
Enum read_enum(const Json& value, JsonCarrier carrier, const std::string& path,
               std::optional<Enum> (*parse)(std::string_view), const std::vector<std::string_view>& spellings) {
    std::string spelling;
    if (value.is_string()) {
        spelling = value.get<std::string>();
    } else if (value.is_object()) {
        // The size check has to come before begin() is dereferenced, because an empty object has
        // no first member.
        if (value.size() != 1) {
            if (carrier == JsonCarrier::Value) fail_type(path, value, "map with a single key");
            fail(path, "expected value");
        }
        const auto member = value.begin();
        // The payload is judged before the key is looked up, so {"nope": 1} is reported for its
        // value and not as an unknown variant.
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

// Only the Value wording reports the size; a body is described as having text left over after the
// last member it could hold.
[[noreturn]] void fail_too_many(JsonCarrier carrier, const std::string& path, std::size_t size) {
    if (carrier == JsonCarrier::Body) fail(path, "trailing characters");
    fail(path, "invalid length " + std::to_string(size) + ", expected fewer elements in array");
}

// A record's frame: an object whose members all have known names, or the
// array of its leading member values, at least `min_length` of them.
// Members are named by their names in either form.
RecordReader record_of(const Json& value, JsonCarrier carrier, const std::string& path, std::string_view record,
                       std::initializer_list<std::string_view> names, std::size_t min_length) {
    // A short array is reported with the full member count, not the minimum: [] for a function
    // call says length 0, expected 3 elements, although 2 would be enough.
    if (value.is_array()) {
        if (value.size() < min_length) {
            fail(path, "invalid length " + std::to_string(value.size()) + ", expected struct " + std::string(record) +
                           " with " + std::to_string(names.size()) + " elements");
        }
        if (value.size() > names.size()) fail_too_many(carrier, path, value.size());
    }
    RecordReader reader(value, record, names, path, ArrayForm::leading);
    // Only objects carry names to check; for arrays the two length limits above do the same job.
    if (value.is_object()) reader.deny_unknown(names);
    return reader;
}

// The member's value and its path, when it is there (null included).
template <class Read>
void read_present(const RecordReader& reader, std::string_view name, Read&& read) {
    // An absent member never reaches the callback, so the record keeps its default. Null does
    // reach it, and each callback decides what null means.
    if (const Json* member = reader.find(name)) read(*member, reader.member_path(name));
}

// The name list is also the positional order: ["a", "b"] gives scope "a" and name "b" and leaves
// arguments at its default. Scope is read in full before name is looked for, so a bad scope is
// reported ahead of a missing name.
IrFunctionCall read_function_call(const Json& value, JsonCarrier carrier, const std::string& path) {
    const RecordReader reader = record_of(value, carrier, path, "IrFunctionCall", {"scope", "name", "arguments"}, 2);
    IrFunctionCall out;
    const Json* scope = reader.find("scope");
    if (!scope) fail(path, "missing field `scope`");
    out.scope = read_text(*scope, reader.member_path("scope"));
    const Json* name = reader.find("name");
    if (!name) fail(path, "missing field `name`");
    out.name = read_text(*name, reader.member_path("name"));
    // Arguments may be any JSON value, and null is converted like the rest instead of being
    // skipped as it is for a step's optional members.
    read_present(reader, "arguments", [&](const Json& v, const std::string&) { out.arguments = doc_value_from_json(v); });
    return out;
}

}  // namespace

IrAction deserialize_ir_action(const Json& value, JsonCarrier carrier, const std::string& path) {
    return read_enum(value, carrier, path, parse_ir_action, ir_action_spellings());
}

// Both members must be present before either is read, so {"strategy": "nope"} fails for the
// missing value and not for the unknown strategy.
IrLocator deserialize_ir_locator(const Json& value, JsonCarrier carrier, const std::string& path) {
    const RecordReader reader = record_of(value, carrier, path, "IrLocator", {"strategy", "value"}, 2);
    IrLocator out;
    const Json* strategy = reader.find("strategy");
    if (!strategy) fail(path, "missing field `strategy`");
    const Json* text = reader.find("value");
    if (!text) fail(path, "missing field `value`");
    out.strategy = read_enum(*strategy, carrier, reader.member_path("strategy"), parse_locator_strategy,
                             locator_strategy_spellings());
    out.value = read_text(*text, reader.member_path("value"));
    return out;
}

// The order of the names is the contract of the array form: in [action, null, "abc"] the null
// leaves the locator unset and "abc" becomes the value. A new member belongs at the end, since one
// inserted earlier would shift the meaning of existing arrays. Only action is required, hence the
// minimum of 1.
IrStep deserialize_ir_step(const Json& value, JsonCarrier carrier, const std::string& path) {
    const RecordReader reader = record_of(value, carrier, path, "IrStep",
                                          {"action", "locator", "value", "expected", "functionCall", "description",
                                           "sourceHint", "verification", "failureKind", "result"},
                                          1);
    IrStep out;
    const Json* action = reader.find("action");
    if (!action) fail(path, "missing field `action`");
    out.action = deserialize_ir_action(*action, carrier, reader.member_path("action"));
    read_present(reader, "locator", [&](const Json& v, const std::string& at) {
        // Null has to be caught here, because the frame check expects a record and the positional
        // form needs null to skip a place.
        if (!v.is_null()) out.locator = deserialize_ir_locator(v, carrier, at);
    });
    read_present(reader, "value", [&](const Json& v, const std::string& at) { out.value = read_optional_text(v, at); });
    read_present(reader, "expected",
                 [&](const Json& v, const std::string& at) { out.expected = read_optional_text(v, at); });
    read_present(reader, "functionCall", [&](const Json& v, const std::string& at) {
        if (!v.is_null()) out.function_call = read_function_call(v, carrier, at);
    });
    // Description has no null case of its own, unlike the members around it: whatever is present
    // goes to the plain text read. Leaving the member out keeps the default.
    read_present(reader, "description",
                 [&](const Json& v, const std::string& at) { out.description = read_text(v, at); });
    read_present(reader, "sourceHint",
                 [&](const Json& v, const std::string& at) { out.source_hint = read_optional_text(v, at); });
    read_present(reader, "verification", [&](const Json& v, const std::string& at) {
        if (!v.is_null()) out.verification = read_enum(v, carrier, at, parse_ir_verification, ir_verification_spellings());
    });
    read_present(reader, "failureKind", [&](const Json& v, const std::string& at) {
        if (!v.is_null()) out.failure_kind = read_enum(v, carrier, at, parse_ir_failure_kind, ir_failure_kind_spellings());
    });
    read_present(reader, "result", [&](const Json& v, const std::string& at) { out.result = read_optional_text(v, at); });
    return out;
}

// The whole text is parsed before any member is looked at, so a syntax error comes ahead of a
// shape error. Paths start empty, which makes them relative to this text.
std::optional<IrFunctionCall> deserialize_ir_function_call(std::string_view json_text) {
    const Json value = parse_json_strict(json_text);
    if (value.is_null()) return std::nullopt;
    return read_function_call(value, JsonCarrier::Value, "");
}

// Describes the object form alone; the reader also takes the positional array and the single-key
// spelling of the strategy.
Json ir_locator_json_schema() {
    Json strategy = Json::object();
    strategy["type"] = "string";
    // Written out by hand, apart from the spellings the reader uses, so a strategy added or
    // renamed there must be changed here too.
    strategy["enum"] = Json::array({"css", "text", "ref", "testId", "accessibilityId", "id", "xPath", "hypium"});
    Json value = Json::object();
    value["type"] = "string";
    Json properties = Json::object();
    properties["strategy"] = strategy;
    properties["value"] = value;
    Json schema = Json::object();
    schema["type"] = "object";
    // Matches the reader, which refuses unknown member names in an object.
    schema["additionalProperties"] = false;
    schema["properties"] = properties;
    schema["required"] = Json::array({"strategy", "value"});
    return schema;
}

}  // namespace qorva::exploration
