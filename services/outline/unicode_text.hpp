// Unicode rules the outline's matching and clean-up need beyond the shared
// text helpers: full lower-case mapping and the letter/number test.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace qorva::outline {

// The full Unicode lower-case mapping of UTF-8 text.
std::string unicode_lower(std::string_view text);
// Outer white space removed, then lower-cased.
std::string trimmed_lower(std::string_view text);
// Only the alphabetic and numeric characters, lower-cased ("Page Layout"
// and "page-layout" both give "pagelayout").
std::string normalized_title(std::string_view title);

// Split at Unicode white space and joined with single spaces, then cut to
// `max_chars` characters; none when nothing is left.
std::optional<std::string> squash_whitespace_truncated(std::string_view text, std::size_t max_chars);

// A file path or name for a prompt: control characters written as escapes
// ("\n", "\t", "\x1b"), so a name cannot start a line of its own.
std::string escape_control_characters(std::string_view text);
// Runs of white space folded to one blank, outer ones removed.
std::string fold_white_space(std::string_view text);

}  // namespace qorva::outline
