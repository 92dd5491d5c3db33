// Unicode-aware text helpers over UTF-8 strings.
#pragma once

#include <string_view>

namespace qorva {

// True for the code points with the Unicode White_Space property.
bool is_unicode_space(char32_t code_point) noexcept;

// Removes Unicode white space at both ends (or one end). Bytes that are not
// valid UTF-8 count as non-space and stop the trimming.
std::string_view trim_unicode_space(std::string_view text) noexcept;
std::string_view trim_unicode_space_start(std::string_view text) noexcept;
std::string_view trim_unicode_space_end(std::string_view text) noexcept;

// True when the text is well-formed UTF-8 (no overlongs, no surrogates).
bool is_valid_utf8(std::string_view text) noexcept;

}  // namespace qorva
