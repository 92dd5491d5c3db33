// Reading uploaded install packages: extracting iOS archives within fixed
// limits, and reading the application identifier straight from an APK, an
// IPA or app folder, or a HarmonyOS package. The identifier readers are best
// effort: they answer an identifier or nothing, never an error.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qorva {

class ApiError;

inline constexpr std::uint64_t kPackageMaxEntries = 100'000;
inline constexpr std::uint64_t kPackageMaxUnpackedBytes = 6ull * 1024 * 1024 * 1024;
// Largest metadata file (manifest, property list, module description) read into memory.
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

// "CFBundleIdentifier" of the app's Info.plist inside an IPA ("Payload/" first).
std::optional<std::string> read_ios_archive_bundle_id(const std::filesystem::path& archive);
// "CFBundleIdentifier" of an "Info.plist" file, or of the one inside a folder.
std::optional<std::string> read_info_plist_bundle_identifier(const std::filesystem::path& path);
// The manifest's "package" attribute of an APK.
std::optional<std::string> read_apk_package_name(const std::filesystem::path& archive);
// The first string "bundleName" of "module.json", else of "pack.info".
std::optional<std::string> read_hap_bundle_name(const std::filesystem::path& archive);

// "package.invalidArchive" (400); the reader's own text is dropped.
ApiError package_archive_error(std::string_view detail);

// "CFBundleIdentifier" of an XML or binary property list.
std::optional<std::string> bundle_identifier_from_plist(std::string_view bytes);

// A package identifier trimmed, 1 to 512 bytes, with no white space or control character inside.
std::optional<std::string> normalize_package_identifier(std::string_view text);

}  // namespace qorva
