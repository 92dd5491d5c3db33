/*
 * Forwards to the shared text helpers, so that exploration rules trim, count and lower-case
 * through one set of definitions.
 */
#include "services/exploration/ir/text_rules.hpp"

#include "core/text.hpp"

namespace qorva::exploration {

std::string_view trimmed(std::string_view text) { return trim_white_space(text); }
std::size_t char_count(std::string_view text) { return text::scalar_count(text); }
std::string ascii_lowered(std::string_view text) { return text::ascii_lower(text); }

}  // namespace qorva::exploration
