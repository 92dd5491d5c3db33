// Reading members of untrusted website JSON: a member of the wrong kind
// counts as missing.
#pragma once

#include <string>
#include <string_view>

#include "core/json.hpp"
#include "core/text.hpp"

namespace qorva::website::detail {

inline const Json* find_member(const Json& object, std::string_view name) {
    if (!object.is_object()) return nullptr;
    const auto found = object.find(name);
    return found == object.end() ? nullptr : &*found;
}

// The member's text when it is a string, else empty.
inline std::string string_of(const Json& object, std::string_view name) {
    const Json* value = find_member(object, name);
    return value && value->is_string() ? value->get<std::string>() : std::string();
}

// The same, trimmed of Unicode white space.
inline std::string trimmed_string_of(const Json& object, std::string_view name) {
    return std::string(trim_white_space(string_of(object, name)));
}

}  // namespace qorva::website::detail
