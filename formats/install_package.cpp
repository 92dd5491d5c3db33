/*
 * Reads install packages in two ways. extract_ios_package unpacks an iOS archive to disk under
 * entry and size limits and reports failures by throwing, with its own error for file system
 * trouble. The identifier readers open an APK, IPA or HAP in place, or read a property list from
 * disk, and give nothing when they find no usable value. The APK, IPA and HAP readers share
 * open_quietly and cap metadata entries at kPackageEntryMaxBytes. Their results all pass through
 * normalize_package_identifier, which decides what counts as an identifier.
 */
#include "formats/install_package.hpp"

#include <algorithm>
#include <fstream>
#include <memory>
#include <system_error>
#include <vector>

#include <plist/plist.h>

#include "core/error.hpp"
#include "core/json.hpp"
#include "formats/android_manifest.hpp"
#include "core/text.hpp"
#include "formats/zip_archive.hpp"

namespace qorva {
namespace fs = std::filesystem;

namespace {

// Deleter that lets a unique_ptr own a libplist tree. plist_t is a plain void pointer, hence the
// cast.
struct PlistFree {
    void operator()(void* node) const { plist_free(static_cast<plist_t>(node)); }
};

// The length test refuses a folder named just ".app", which has no name before the extension.
bool is_app_folder_name(std::string_view name) { return name.size() > 4 && name.ends_with(".app"); }

// Looks at the unpacked files on disk for the "Payload" layout, and falls back to the archive's
// top-level names when there is no such folder. The result is relative to `target`.
fs::path find_app_folder(const fs::path& target, const std::vector<std::string>& top_level_names) {
    const fs::path payload = target / "Payload";
    std::error_code ec;
    if (fs::is_directory(payload, ec)) {
        std::vector<std::string> apps;
        fs::directory_iterator it(payload, ec);
        // A folder that was just unpacked but cannot be listed is reported as an internal failure,
        // not as a bad package.
        if (ec) throw internal_error_from(ec.message());
        for (; it != fs::directory_iterator(); it.increment(ec)) {
            if (ec) throw internal_error_from(ec.message());
            std::error_code kind_error;
            const std::string name = it->path().filename().string();
            // An entry whose type cannot be read counts as no directory and is left out; the loop
            // goes on.
            if (it->is_directory(kind_error) && name.ends_with(".app")) apps.push_back(name);
        }
        // Exactly one app is required: with both "A.app" and "B.app" under "Payload" there is no
        // telling which one is meant, so the package is refused, as is an empty "Payload".
        if (apps.size() != 1) throw bad_request("package.invalidIosArchive");
        return fs::path("Payload") / apps.front();
    }
    if (top_level_names.size() == 1 && top_level_names.front().ends_with(".app")) {
        return fs::path(top_level_names.front());
    }
    throw bad_request("package.invalidIosArchive");
}

// These four are functions rather than values because extract_ios_package hands them to
// extract_zip_archive, which takes one for each kind of failure.
ApiError invalid_archive() { return bad_request("package.invalidArchive"); }
ApiError too_many_entries() { return bad_request("package.tooManyEntries"); }
ApiError unsafe_path() { return bad_request("package.unsafePath"); }
ApiError too_large() { return bad_request("package.tooLarge"); }

// Turns a ZipError into an empty result for the identifier readers; other exceptions still pass
// through.
std::optional<ZipArchive> open_quietly(const fs::path& path) {
    try {
        return ZipArchive::open_file(path);
    } catch (const ZipError&) {
        return std::nullopt;
    }
}

std::optional<std::string> read_named_entry(const ZipArchive& archive, std::string_view name) {
    const auto index = archive.find(name);
    if (!index) return std::nullopt;
    return read_zip_entry_limited(archive, *index, kPackageEntryMaxBytes);
}

// Depth first; an object's own string "bundleName" first, then its members
// in ascending byte order of their names.
std::optional<std::string> find_bundle_name_member(const Json& value) {
    if (value.is_object()) {
        const auto own = value.find("bundleName");
        // A "bundleName" that is not a string does not end the search: it is visited below like
        // any other member.
        if (own != value.end() && own->is_string()) return own->get<std::string>();
        std::vector<std::string> names;
        for (auto it = value.begin(); it != value.end(); ++it) names.push_back(it.key());
        // Sorting makes the answer independent of how members are stored: with a "bundleName"
        // inside both "module" and "app", the one in "app" is found first.
        std::sort(names.begin(), names.end());
        for (const auto& name : names) {
            if (auto found = find_bundle_name_member(value.at(name))) return found;
        }
    } else if (value.is_array()) {
        for (const auto& element : value) {
            if (auto found = find_bundle_name_member(element)) return found;
        }
    }
    return std::nullopt;
}

}  // namespace

ApiError package_archive_error(std::string_view detail) {
    return bad_request_with_detail("package.invalidArchive", detail);
}

fs::path extract_ios_package(const fs::path& archive_path, const fs::path& target, const PackageLimits& limits) {
    std::optional<ZipArchive> archive;
    try {
        archive.emplace(ZipArchive::open_file(archive_path));
    } catch (const ZipError& failure) {
        // Failing to read the file itself is an internal error; other zip failures are blamed on
        // the uploaded package.
        if (failure.kind() == ZipError::Kind::File) throw internal_error_from(failure);
        throw package_archive_error(failure.what());
    }
    // Nothing is written for an archive with too many entries.
    if (archive->entry_count() > limits.max_entries) throw too_many_entries();
    std::error_code ec;
    // A `target` that already exists as a directory is no error here.
    fs::create_directories(target, ec);
    if (ec) throw internal_error_from(ec.message());

    const auto top_level_names =
        extract_zip_archive(*archive, target, {limits.max_entries, limits.max_unpacked_bytes},
                            {invalid_archive, too_many_entries, unsafe_path, too_large});
    const fs::path app = find_app_folder(target, top_level_names);
    // symlink_status does not follow links, so an "Info.plist" that is a symbolic link is refused,
    // as is a missing one.
    if (!fs::is_regular_file(fs::symlink_status(target / app / "Info.plist", ec))) {
        throw bad_request("package.invalidIosApp");
    }
    return app;
}

// Works in two passes: entry names are matched first to collect candidates, then their contents
// are read in order of preference until one yields an identifier.
std::optional<std::string> read_ios_archive_bundle_id(const fs::path& archive_path) {
    const auto archive = open_quietly(archive_path);
    if (!archive) return std::nullopt;
    struct Candidate {
        std::uint64_t index;
        bool under_payload;
    };
    std::vector<Candidate> candidates;
    const std::uint64_t count = archive->entry_count();
    for (std::uint64_t index = 0; index < count; ++index) {
        if (archive->name_has_nul(index)) continue;
        try {
            // Opened as a trial: an entry that cannot be opened is passed over instead of ending
            // the search.
            archive->open(index);
        } catch (const ZipError&) {
            continue;
        }
        const auto name = accepted_entry_name(archive->raw_name(index));
        if (!name) continue;
        // Counting the parts keeps out nested bundles: "Payload/A.app/Watch/B.app/Info.plist" has
        // five parts and fits neither shape.
        const auto parts = text::split_keeping_empty(*name, "/");
        const bool payload_shape = parts.size() == 3 && parts[0] == "Payload" && is_app_folder_name(parts[1]) &&
                                   parts[2] == "Info.plist";
        const bool plain_shape = parts.size() == 2 && is_app_folder_name(parts[0]) && parts[1] == "Info.plist";
        if (payload_shape || plain_shape) candidates.push_back({index, name->starts_with("Payload/")});
    }
    // The sort must be stable so that candidates of the same kind keep their archive order. With
    // "A.app/Info.plist" at index 0 and "Payload/B.app/Info.plist" at index 5, index 5 is tried
    // first.
    std::stable_sort(candidates.begin(), candidates.end(),
                     [](const Candidate& a, const Candidate& b) { return a.under_payload && !b.under_payload; });
    for (const auto& candidate : candidates) {
        const auto bytes = read_zip_entry_limited(*archive, candidate.index, kPackageEntryMaxBytes);
        if (!bytes) continue;
        if (auto identifier = bundle_identifier_from_plist(*bytes)) return identifier;
    }
    return std::nullopt;
}

std::optional<std::string> read_info_plist_bundle_identifier(const fs::path& path) {
    std::error_code ec;
    const fs::path file = fs::is_directory(path, ec) ? path / "Info.plist" : path;
    if (!fs::is_regular_file(file, ec)) return std::nullopt;
    const auto size = fs::file_size(file, ec);
    if (ec || size > kPackageEntryMaxBytes) return std::nullopt;
    std::ifstream in(file, std::ios::binary);
    if (!in) return std::nullopt;
    // One byte more than the limit is requested, so a file that grew after the size check is
    // noticed below instead of being cut silently.
    std::string bytes(static_cast<std::size_t>(kPackageEntryMaxBytes) + 1, '\0');
    in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // A file shorter than the buffer sets the end and fail flags, which is normal here; bad()
    // alone signals a real read error.
    if (in.bad()) return std::nullopt;
    bytes.resize(static_cast<std::size_t>(in.gcount()));
    if (bytes.size() > kPackageEntryMaxBytes) return std::nullopt;
    return bundle_identifier_from_plist(bytes);
}

std::optional<std::string> read_apk_package_name(const fs::path& archive_path) {
    const auto archive = open_quietly(archive_path);
    if (!archive) return std::nullopt;
    const auto manifest = read_named_entry(*archive, "AndroidManifest.xml");
    if (!manifest) return std::nullopt;
    const auto package = android_manifest_package(*manifest);
    if (!package) return std::nullopt;
    return normalize_package_identifier(*package);
}

std::optional<std::string> read_hap_bundle_name(const fs::path& archive_path) {
    const auto archive = open_quietly(archive_path);
    if (!archive) return std::nullopt;
    // "module.json" is tried first. If it is absent, malformed, or holds no acceptable name, the
    // loop moves on to "pack.info".
    for (const std::string_view name : {"module.json", "pack.info"}) {
        const auto bytes = read_named_entry(*archive, name);
        if (!bytes) continue;
        Json value;
        try {
            value = parse_json_strict(*bytes);
        } catch (const std::exception&) {
            continue;
        }
        const auto found = find_bundle_name_member(value);
        if (!found) continue;
        if (auto identifier = normalize_package_identifier(*found)) return identifier;
    }
    return std::nullopt;
}

std::optional<std::string> bundle_identifier_from_plist(std::string_view bytes) {
    // libplist takes a 32-bit length, so a larger size would be truncated by the cast below.
    if (bytes.size() > UINT32_MAX) return std::nullopt;
    plist_t root = nullptr;
    plist_from_memory(bytes.data(), static_cast<uint32_t>(bytes.size()), &root);
    if (root == nullptr) return std::nullopt;
    // Frees the whole tree on every return from here on. `value` below is a node inside that tree
    // and must not be freed separately.
    const std::unique_ptr<void, PlistFree> owner(root);
    if (plist_get_node_type(root) != PLIST_DICT) return std::nullopt;
    plist_t value = plist_dict_get_item(root, "CFBundleIdentifier");
    if (value == nullptr || plist_get_node_type(value) != PLIST_STRING) return std::nullopt;
    char* text = nullptr;
    // The library allocates this string for the caller, so it is copied and then released.
    plist_get_string_val(value, &text);
    if (text == nullptr) return std::nullopt;
    const std::string identifier(text);
    free(text);
    return normalize_package_identifier(identifier);
}

std::optional<std::string> normalize_package_identifier(std::string_view text) {
    const std::string_view trimmed = trim_white_space(text);
    // The limit counts bytes, not characters, after trimming: 171 three-byte characters make 513
    // bytes and are refused.
    if (trimmed.empty() || trimmed.size() > 512) return std::nullopt;
    text::Utf8Reader reader(trimmed);
    while (!reader.done()) {
        bool valid = false;
        const char32_t cp = reader.next(&valid);
        // Refuses malformed UTF-8, inner white space, and the control ranges U+0000 to U+001F and
        // U+007F to U+009F. "com.example app" fails on its space.
        if (!valid || is_white_space(cp) || cp <= 0x1F || (cp >= 0x7F && cp <= 0x9F)) return std::nullopt;
    }
    return std::string(trimmed);
}

}  // namespace qorva
