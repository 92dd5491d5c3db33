// The members of a log line as plain values, for lines written often
// enough that building a Json tree for each costs more than the line.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <variant>

#include "core/json.hpp"

namespace qorva {

// One member of a flat line: a name with null, a text or a whole number.
struct LogField {
    std::string_view name;
    std::variant<std::nullptr_t, std::string_view, std::int64_t, std::uint64_t> value;
};

// The object the fields stand for; a repeated name keeps its last value.
Json log_fields_json(std::span<const LogField> fields);

}  // namespace qorva
