// Shared pieces of the metadata records' JSON form (internal to the store).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/json.hpp"

namespace qorva::docs_store::detail {

// Parses one JSON object followed by nothing but white space. A member given
// twice in the object itself, or nesting deeper than 128 levels, is refused;
// inside nested values a repeated member keeps its last value. Throws
// std::runtime_error (JsonSyntaxError or JsonShapeError).
Json parse_meta_object(std::string_view text);

// A member with a default: absent gives the fallback, null is refused.
template <class T>
T member_or(const RecordReader& reader, std::string_view key, T fallback) {
    const Json* member = reader.find(key);
    if (member == nullptr) return fallback;
    return json_value_as<T>(*member, reader.member_path(key));
}

// An absent value is written as null.
template <class T>
Json optional_json(const std::optional<T>& value) {
    return value ? Json(*value) : Json(nullptr);
}

// marker + " " + compact JSON + " -->" with every "-->" written as
// "--\\u003e". Throws the internal ApiError when the JSON cannot be written.
std::string format_meta_comment(std::string_view marker, const Json& record);

// "-->" replaced by "--\\u003e", scanning left to right without overlaps.
std::string escape_comment_end(std::string json_text);

}  // namespace qorva::docs_store::detail
