// Blank and trimmed texts (Unicode White_Space at both ends) and lengths in
// Unicode scalar values, as every exploration rule counts them.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace qorva::exploration {

std::string_view trimmed(std::string_view text);
inline bool is_blank(std::string_view text) { return trimmed(text).empty(); }
std::size_t char_count(std::string_view text);
// ASCII letters A to Z lowered, every other byte unchanged.
std::string ascii_lowered(std::string_view text);

}  // namespace qorva::exploration
