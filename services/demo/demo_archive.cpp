/*
 * Unpacks the demo archive by handing the shared zip extractor this feature's limits and error
 * codes, then works out from the returned top-level names which folder is the project root.
 */
#include "services/demo/demo_archive.hpp"

#include <optional>

#include "core/error.hpp"
#include "formats/zip_archive.hpp"

namespace qorva {
namespace fs = std::filesystem;

namespace {

ApiError invalid_archive() { return bad_gateway("demo.invalidArchive"); }
ApiError too_many_entries() { return bad_request("demo.tooManyEntries"); }
ApiError unsafe_path() { return bad_gateway("demo.unsafePath"); }
ApiError too_large() { return bad_request("demo.tooLarge"); }

}  // namespace

std::vector<std::string> extract_demo_archive(std::string_view bytes, const fs::path& destination) {
    std::optional<ZipArchive> archive;
    try {
        // Only a failure to open the archive carries the zip reader's text as detail; the
        // extractor below gets the plain error makers.
        archive.emplace(ZipArchive::open_memory(bytes));
    } catch (const ZipError& failure) {
        throw bad_gateway_with_detail("demo.invalidArchive", failure.what());
    }
    // Limits and error makers are matched by position, so their order must stay.
    return extract_zip_archive(*archive, destination, {kDemoMaxEntries, kDemoMaxUnpackedBytes},
                               {invalid_archive, too_many_entries, unsafe_path, too_large});
}

fs::path demo_project_root(const fs::path& destination, const std::vector<std::string>& names) {
    if (names.size() == 1) {
        std::error_code ec;
        // symlink_status does not follow links, so a lone symlink to a folder is not taken as the
        // root. A failed lookup also falls through to the destination.
        if (fs::is_directory(fs::symlink_status(destination / names.front(), ec))) return destination / names.front();
    }
    return destination;
}

}  // namespace qorva
