// Operating-system lookups kept behind one small interface.
#pragma once

#include <filesystem>
#include <optional>

namespace qorva::platform {

// The current user's profile (home) folder as the system's user database
// reports it, or nothing when it has no usable entry.
std::optional<std::filesystem::path> user_profile_dir();

}  // namespace qorva::platform
