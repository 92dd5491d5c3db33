// Keeping a stored experience text within what the agent is given.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace qorva::exploration {

inline constexpr std::size_t kExperienceTextLimit = 20'000;

// The text itself when it has at most 20,000 bytes; otherwise the record
// read and written back with scenarios dropped from the end, then steps of
// the one scenario left, until it fits; the empty text when nothing fits or
// the text does not read.
std::string fit_experience_yaml(std::string_view text);

}  // namespace qorva::exploration
