/*
 * Writes a ZIP package to disk entry by entry, and clears older version folders from beside the
 * one to keep. Extraction tests an entry's name, type and declared size before its data is
 * written, and turns archive and write errors into ToolFailure. Nothing is rolled back, so after a
 * throw the caller has to deal with a partly filled destination. The cleanup works from folder
 * names alone and does not depend on an extraction having run.
 */
#include "services/tool_setup/unpack.hpp"

#include <memory>
#include <optional>
#include <system_error>

#include <sys/stat.h>

#include "core/error.hpp"
#include "core/log.hpp"
#include "services/tool_setup/manifest.hpp"
#include "formats/zip_archive.hpp"

namespace qorva {
namespace fs = std::filesystem;

namespace {

void create_folders(const fs::path& folder) {
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) throw ToolFailure("cannot create folder: " + ec.message());
}

}  // namespace

void extract_zip_package(const fs::path& archive_path, const fs::path& destination, std::uint64_t max_unpacked_bytes) {
    std::optional<ZipArchive> archive;
    try {
        archive.emplace(ZipArchive::open_file(archive_path));
    } catch (const ZipError&) {
        throw ToolFailure("not a readable ZIP archive");
    }
    create_folders(destination);
    std::uint64_t total = 0;
    for (std::uint64_t index = 0; index < archive->entry_count(); ++index) {
        std::optional<ZipArchive::Entry> entry;
        try {
            entry.emplace(archive->open(index));
        } catch (const ZipError& failure) {
            throw ToolFailure(std::string("cannot open entry: ") + failure.what());
        }
        const std::string raw_name = archive->raw_name(index);
        const auto name = accepted_entry_name(raw_name);
        if (!name || archive->name_has_nul(index)) throw ToolFailure("unsafe entry name");
        const mode_t mode = archive->unix_mode(index);
        // A link could point anywhere once unpacked; tool packages need none.
        if (S_ISLNK(mode)) throw ToolFailure("symbolic link entry");

        const fs::path output = destination / *name;
        // Folder entries have no data to copy; the raw name is tested because the separator at its
        // end is what marks them.
        if (raw_name.ends_with('/') || raw_name.ends_with('\\')) {
            create_folders(output);
            continue;
        }
        const std::uint64_t declared = archive->declared_size(index);
        // `total` never exceeds the limit, so the subtraction cannot wrap, whereas total +
        // declared could. With a limit of 100 and 70 already used, a declared size of 40 is more
        // than the remaining 30 and is refused.
        if (declared > max_unpacked_bytes - total) throw ToolFailure("package unpacks too large");
        total += declared;
        // An archive may list a file without an entry for its folder.
        create_folders(output.parent_path());
        try {
            copy_zip_entry(*entry, output, declared);
        } catch (const std::exception&) {
            throw ToolFailure("cannot unpack entry");
        }
        if ((mode & S_IXUSR) != 0 && ::chmod(output.c_str(), 0755) != 0) throw ToolFailure("cannot mark executable");
    }
}

void remove_old_tool_versions(const fs::path& tool_folder, const fs::path& keep) {
    const std::string kept = keep.filename().string();
    // A `keep` ending in "/" has an empty last component; no folder name would match it, and every
    // version folder would be removed.
    if (kept.empty()) return;
    std::error_code ec;
    fs::directory_iterator it(tool_folder, ec);
    if (ec) return;
    // Collected first, because it is unspecified whether a directory iterator notices removals
    // made during its walk.
    std::vector<fs::path> doomed;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        const std::string name = it->path().filename().string();
        std::error_code kind_error;
        if (name == kept || !it->is_directory(kind_error) || !parse_version_numbers(name)) continue;
        doomed.push_back(it->path());
    }
    for (const auto& folder : doomed) {
        std::error_code remove_error;
        fs::remove_all(folder, remove_error);
        if (remove_error) {
            constexpr std::string_view code = "dependency.toolVersionCleanupFailed";
            logger("qorva::services::tools")
                ->warn("failed to remove old tool version code={} description={}", code, message_from_code(code));
        }
    }
}

}  // namespace qorva
