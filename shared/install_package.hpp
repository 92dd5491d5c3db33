// Reading uploaded install packages: extracting iOS archives within fixed
// limits, reading an app's bundle identifier straight from the archive, and a
// bounded in-memory read of one archive entry.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct zip_file;

namespace qorva {

class ApiError;

inline constexpr std::uint64_t kPackageMaxEntries = 100'000;
inline constexpr std::uint64_t kPackageMaxUnpackedBytes = 6ull * 1024 * 1024 * 1024;
inline constexpr std::uint64_t kPackageEntryMaxBytes = 16ull * 1024 * 1024;

struct PackageLimits {
    std::uint64_t max_entries = kPackageMaxEntries;
    std::uint64_t max_unpacked_bytes = kPackageMaxUnpackedBytes;
};

// Extracts an iOS package (an IPA with "Payload/<name>.app", or a plain ZIP
// with one top-level "<name>.app") into `target` and returns the application
// folder relative to `target`. Throws ApiError ("package.*" 400, or
// "internal.error" for file system failures).
std::filesystem::path extract_ios_package(const std::filesystem::path& archive, const std::filesystem::path& target,
                                          const PackageLimits& limits = {});

// The bundle identifier of the app inside the archive; nullopt for anything unreadable.
std::optional<std::string> read_ios_archive_bundle_id(const std::filesystem::path& archive);

// Reads an opened entry whole, if it is at most 16 MiB; nullopt when it is
// larger (declared or actual) or cannot be read.
std::optional<std::string> read_package_entry(zip_file* entry, std::uint64_t declared_size);

// One flag per entry, in directory order: whether its stored name holds a
// NUL (libzip shows those as spaces). Empty when the directory is unusual.
std::vector<bool> archive_names_with_nul(const std::filesystem::path& archive, std::uint64_t entries);

// Copies an opened entry to a new file created with mode 0644 and never
// through a symbolic link; refuses an entry that yields more than it
// declares. Returns the bytes written; throws ApiError.
std::uint64_t copy_package_entry(zip_file* entry, const std::filesystem::path& destination, std::uint64_t declared_size);

// "package.invalidArchive" (400); the reader's own text is dropped.
ApiError package_archive_error(std::string_view detail);

// "CFBundleIdentifier" of an XML or binary property list.
std::optional<std::string> bundle_identifier_from_plist(std::string_view bytes);

// A package identifier trimmed, 1 to 512 bytes, with no white space or control character inside.
std::optional<std::string> normalize_package_identifier(std::string_view text);

// The entry name with '\' written as '/', when it is a safe relative name:
// no NUL, no root or drive, and no ".." climbing above the top.
std::optional<std::string> accepted_entry_name(std::string_view raw_name);

}  // namespace qorva
