// Unpacking a downloaded tool package, and removing superseded versions.
#pragma once

#include <cstdint>
#include <filesystem>

namespace qorva {

// Unpacked bytes beyond this are refused, so a small archive cannot fill the disk.
inline constexpr std::uint64_t kToolUnpackedMaxBytes = 4ull << 30;

// Unpacks every entry below `destination`, keeping the owner's execute bit
// of Unix entries (never setuid or setgid). Throws ToolFailure for an
// unreadable archive, an unsafe name, a symbolic link, a damaged or encrypted
// entry, or a write failure; what was written before stays.
void extract_zip_package(const std::filesystem::path& archive, const std::filesystem::path& destination,
                         std::uint64_t max_unpacked_bytes = kToolUnpackedMaxBytes);

// Removes every version-named sub-folder of `tool_folder` except the one
// named like the last component of `keep`; a failure is logged and skipped.
void remove_old_tool_versions(const std::filesystem::path& tool_folder, const std::filesystem::path& keep);

}  // namespace qorva
