// A folder's entries in the byte order of their names: whatever is built
// from a listing (an archive, a page list, a program lookup) comes out the
// same on every machine and every run, whatever order the file system gives.
#pragma once

#include <cstddef>
#include <filesystem>
#include <system_error>
#include <vector>

namespace qorva {

// A folder that cannot be opened gives none; a listing stops at the first
// entry that cannot be read. Either way `error` says why, and what was read
// is kept.
std::vector<std::filesystem::directory_entry> sorted_directory_entries(const std::filesystem::path& folder,
                                                                       std::error_code& error);
// The first `keep` entries in that order, the whole listing read but no
// more than `keep` held at once: a bounded walk of a folder of any size
// takes the same entries on every run.
std::vector<std::filesystem::directory_entry> sorted_directory_entries(const std::filesystem::path& folder,
                                                                       std::error_code& error, std::size_t keep);
// The same, where a failure is 500 "internal.error" ("cannot list <folder>").
std::vector<std::filesystem::directory_entry> sorted_directory_entries(const std::filesystem::path& folder);

}  // namespace qorva
