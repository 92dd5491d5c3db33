// Unpacking the demo project archive, held in memory, within fixed limits
// and path rules.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace qorva {

inline constexpr std::uint64_t kDemoMaxEntries = 20'000;
inline constexpr std::uint64_t kDemoMaxUnpackedBytes = 512ull * 1024 * 1024;

// Writes every entry below `destination` (which exists) and returns the
// archive's top-level names, "__MACOSX" and ".DS_Store" left out. Throws
// ApiError: 502 "demo.invalidArchive" / "demo.unsafePath", 400
// "demo.tooManyEntries" / "demo.tooLarge", 500 "internal.error".
std::vector<std::string> extract_demo_archive(std::string_view bytes, const std::filesystem::path& destination);

// The project root the names give: <destination>/<name> for one top-level
// folder, else the destination itself.
std::filesystem::path demo_project_root(const std::filesystem::path& destination, const std::vector<std::string>& names);

}  // namespace qorva
