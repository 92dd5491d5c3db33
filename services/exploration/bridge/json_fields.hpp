// The values the bridge records are made of, with the serde-style fault
// texts those records promise: texts, numbers, lists, and value sets read
// from their text or a one-member object {"text": null}. The records
// themselves are read by core's read_record_members.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"

namespace qorva::exploration::fields {

[[noreturn]] void fail(const std::string& path, const std::string& message);

std::string text_of(const Json& value, const std::string& path);
std::optional<std::string> optional_text(const Json& value, const std::string& path);
std::optional<std::int64_t> optional_i64(const Json& value, const std::string& path);
std::vector<std::string> text_list(const Json& value, const std::string& path);

template <class Enum, class Parse>
Enum read_value_set(const Json& value, const std::string& path, Parse&& parse,
                    const std::vector<std::string_view>& names) {
    std::string spelling;
    if (value.is_string()) {
        spelling = value.get<std::string>();
    } else if (value.is_object() && value.size() == 1) {
        if (!value.begin().value().is_null()) {
            fail(path, "invalid type: " + describe_json_value(value.begin().value()) + ", expected unit");
        }
        spelling = value.begin().key();
    } else if (value.is_object()) {
        fail(path, "invalid value: map, expected map with a single key");
    } else {
        fail(path, "invalid type: " + describe_json_value(value) + ", expected string or map");
    }
    const auto parsed = parse(spelling);
    if (!parsed) fail(path, "unknown variant `" + spelling + "`, expected " + expected_list(names));
    return *parsed;
}

}  // namespace qorva::exploration::fields
