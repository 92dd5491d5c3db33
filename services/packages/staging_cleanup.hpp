// Staging folders a crash left behind. An upload streams into a staging
// folder that its request removes or renames when it ends; a server killed
// mid-request leaves the folder (and a half-written package of any size)
// behind for good. Start-up runs before any request exists, so every staging
// folder it finds belongs to nobody.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string_view>

namespace qorva {

// The name every package upload's staging folder starts with.
inline constexpr std::string_view kPackageStagingPrefix = ".staging-";

// Removes ".staging-*" from the packages folder of every product folder
// under the data root (deleted products included: their folders may
// outlive the row). Returns how many were removed; logs what it could not
// remove and the count. Never throws.
std::size_t remove_orphaned_package_staging(const std::filesystem::path& data_root) noexcept;

}  // namespace qorva
