/*
 * Reads a record from JSON by matching a value against a table of fields and handing each match to
 * a callback. The value may be an object, matched by name or alias, or an array, matched by
 * position. Shape errors go through one function that throws with the path built up on the way
 * down. The small readers at the end take the same path and turn single values into text, numbers,
 * lists or an empty optional for null.
 */
#include "services/exploration/records/json_fields.hpp"

namespace qorva::exploration::fields {
namespace {

// With path "steps[2]" and name "id" this gives "steps[2].id"; at the root the name stands without
// a leading dot.
std::string join(const std::string& path, std::string_view name) {
    return path.empty() ? std::string(name) : path + "." + std::string(name);
}

}  // namespace

void fail(const std::string& path, const std::string& message) {
    // The path lets the HTTP decoder say where in the body the fault is.
    throw JsonShapeError(path.empty() ? message : path + ": " + message, path);
}

void read_fields(const Json& value, std::string_view record, std::span<const Field> fields, const std::string& path,
                 const ReadOne& read_one, bool whole_array) {
    const std::string record_text = "struct " + std::string(record);
    if (value.is_array()) {
        if (value.size() > fields.size()) {
            fail(path, "invalid length " + std::to_string(value.size()) + ", expected fewer elements in array");
        }
        // Looks at the positions the array lacks. With three fields, the last one optional, an
        // array of two passes when whole_array is false and fails when it is true.
        for (std::size_t i = value.size(); i < fields.size(); ++i) {
            if (whole_array || fields[i].required) {
                fail(path, "invalid length " + std::to_string(value.size()) + ", expected " + record_text + " with " +
                               std::to_string(fields.size()) + " elements");
            }
        }
        for (std::size_t i = 0; i < value.size(); ++i) read_one(i, value[i], path + "[" + std::to_string(i) + "]");
        return;
    }
    if (!value.is_object()) fail(path, "invalid type: " + describe_json_value(value) + ", expected " + record_text);
    // Marks are kept per field and not per key, so a name and its alias in one object count as a
    // duplicate.
    std::vector<bool> seen(fields.size(), false);
    for (auto it = value.begin(); it != value.end(); ++it) {
        std::optional<std::size_t> index;
        for (std::size_t i = 0; i < fields.size() && !index; ++i) {
            if (fields[i].name == it.key()) index = i;
            for (const auto alias : fields[i].aliases) {
                if (alias == it.key()) index = i;
            }
        }
        // Unknown keys are ignored.
        if (!index) continue;
        if (seen[*index]) fail(path, "duplicate field `" + std::string(fields[*index].name) + "`");
        seen[*index] = true;
        read_one(*index, it.value(), join(path, it.key()));
    }
    // Runs after the values are read, so a bad value is reported before a missing field. An absent
    // optional field gets no read_one call.
    for (std::size_t i = 0; i < fields.size(); ++i) {
        if (fields[i].required && !seen[i]) fail(path, "missing field `" + std::string(fields[i].name) + "`");
    }
}

std::string text_of(const Json& value, const std::string& path) { return json_value_as<std::string>(value, path); }

std::optional<std::string> optional_text(const Json& value, const std::string& path) {
    if (value.is_null()) return std::nullopt;
    return text_of(value, path);
}

std::optional<std::int64_t> optional_i64(const Json& value, const std::string& path) {
    if (value.is_null()) return std::nullopt;
    return json_value_as<std::int64_t>(value, path);
}

std::vector<std::string> text_list(const Json& value, const std::string& path) {
    return json_array_as<std::string>(value, path);
}

}  // namespace qorva::exploration::fields
