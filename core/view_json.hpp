// What the JSON encoders of the view records share: how an absent optional
// member is written, and lists of records.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "core/json.hpp"

namespace qorva {

namespace view_json_detail {
template <class T>
Json plain(const T& value) {
    if constexpr (std::is_same_v<T, std::string> || std::is_arithmetic_v<T> || std::is_same_v<T, Json>) {
        return Json(value);
    } else {
        return to_json(value);
    }
}
}  // namespace view_json_detail

// Absent is written as null.
template <class T>
Json nullable(const std::optional<T>& value) {
    return value ? view_json_detail::plain(*value) : Json(nullptr);
}

// Absent leaves the member out.
template <class T>
void put_present(Json& out, const char* key, const std::optional<T>& value) {
    if (value) out[key] = view_json_detail::plain(*value);
}

// A JSON array with one element per record, in list order.
template <class T>
Json to_json_array(const std::vector<T>& records) {
    Json out = Json::array();
    for (const auto& record : records) out.push_back(to_json(record));
    return out;
}
inline Json to_json_array(const std::vector<std::int64_t>& values) { return Json(values); }
inline Json to_json_array(const std::vector<std::string>& values) { return Json(values); }

}  // namespace qorva
