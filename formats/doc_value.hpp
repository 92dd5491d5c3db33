// A document value: any YAML value (null, boolean, number, string, sequence,
// mapping or tagged value), kept as read and written back unchanged.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <string>
#include <utility>
#include <vector>

#include "core/json.hpp"

namespace qorva {

struct DocValue {
    enum class Kind { Null, Boolean, Integer, Float, String, Sequence, Mapping, Tagged };
    Kind kind = Kind::Null;
    bool boolean = false;
    std::int64_t integer = 0;
    double number = 0;
    std::string text;  // the string, or the tag of a tagged value ("!name")
    std::vector<DocValue> items;                          // sequence items; a tagged value's one inner value
    std::vector<std::pair<DocValue, DocValue>> entries;   // mapping entries in order

    static DocValue null() { return {}; }
    static DocValue from_bool(bool value);
    static DocValue from_int(std::int64_t value);
    static DocValue from_float(double value);
    static DocValue from_string(std::string value);

    friend bool operator==(const DocValue& a, const DocValue& b);
};

// What a plain scalar means under the YAML core schema.
enum class PlainScalarType { Null, Boolean, Integer, Float, String };
PlainScalarType resolve_plain_scalar(std::string_view text);
// The integer of a core-schema integer text ("12", "-3", "0x1f", "0o17"); none
// when it is not one or does not fit.
std::optional<std::int64_t> parse_yaml_integer(std::string_view text);
std::optional<double> parse_yaml_float(std::string_view text);

// JSON converted member for member: integers stay integers, other numbers
// become floating point, objects become mappings with string keys.
DocValue doc_value_from_json(const Json& value);

}  // namespace qorva
