#include "services/docs_export/export_folder.hpp"

#include <stdlib.h>

#include <cerrno>
#include <system_error>

#include "core/atomic_file.hpp"
#include "core/error.hpp"
#include "core/log.hpp"
#include "core/sha256.hpp"
#include "services/docs_export/options.hpp"

namespace qorva::docs_export {
namespace fs = std::filesystem;

fs::path export_builds_folder(const fs::path& data_root) { return data_root / kExportBuildsFolder; }

std::string export_folder_owner(const fs::path& data_root) {
    std::error_code ec;
    const fs::path absolute = fs::weakly_canonical(data_root, ec);
    return (ec ? data_root : absolute).string();
}

std::string export_folder_prefix(const fs::path& data_root) {
    return std::string(kExportFolderPrefix) + sha256_hex(export_folder_owner(data_root)).substr(0, 16) + "-";
}

namespace {

// A folder of an older version: its owner named in the file inside.
bool owned_by_file(const fs::path& folder, const std::string& owner) {
    std::error_code kind_error;
    const fs::path marker = folder / kExportFolderOwnerFile;
    if (fs::is_symlink(marker, kind_error) || !fs::is_regular_file(marker, kind_error)) return false;
    try {
        return read_file_bytes(marker) == owner;
    } catch (const std::exception&) {
        return false;
    }
}

}  // namespace

std::size_t remove_orphaned_export_folders(const fs::path& data_root) noexcept {
    const auto log = logger(kLogTarget);
    std::size_t removed = 0;
    const auto remove = [&](const fs::path& folder) {
        std::error_code remove_error;
        fs::remove_all(folder, remove_error);
        if (remove_error) {
            log->warn("failed to remove an interrupted export's build folder path={} cause={}", folder.string(),
                      remove_error.message());
        } else {
            ++removed;
        }
    };
    try {
        // Everything in the builds folder is this server's own.
        std::error_code ec;
        const fs::path builds = export_builds_folder(data_root);
        for (fs::directory_iterator it(builds, ec), end; !ec && it != end; it.increment(ec)) remove(it->path());
    } catch (const std::exception& error) {
        log->warn("failed to remove build folders of interrupted docs exports cause={}", error.what());
    }
    try {
        std::error_code ec;
        const fs::path base = fs::temp_directory_path(ec);
        if (ec) return 0;
        const std::string owner = export_folder_owner(data_root);
        const std::string own_prefix = export_folder_prefix(data_root);
        for (fs::directory_iterator it(base, ec), end; !ec && it != end; it.increment(ec)) {
            const std::string name = it->path().filename().string();
            if (!name.starts_with(kExportFolderPrefix)) continue;
            std::error_code kind_error;
            if (it->is_symlink(kind_error) || !it->is_directory(kind_error)) continue;
            // Only a folder of this server's data root: the temporary folder
            // is shared with every other server on the machine.
            if (!name.starts_with(own_prefix) && !owned_by_file(it->path(), owner)) continue;
            remove(it->path());
        }
    } catch (const std::exception& error) {
        log->warn("failed to remove build folders of interrupted docs exports cause={}", error.what());
    }
    if (removed > 0) log->warn("removed build folders of interrupted docs exports removed={}", removed);
    return removed;
}

// In the data folder, which one server holds at a time: a later start of
// that server knows whatever it finds there (a build or an archive left by
// a killed process, however early) for its own.
ExportFolder::ExportFolder(const fs::path& data_root) {
    const fs::path builds = export_builds_folder(data_root);
    std::error_code ec;
    fs::create_directories(builds, ec);
    // A data folder that cannot be written is told as what happened to it
    // (read-only, access denied, full), as the docs folder's failures are.
    if (ec) throw storage_failure(ec.value(), "cannot make " + builds.string() + ": " + ec.message());
    std::string pattern = (builds / (std::string(kExportBuildPrefix) + "XXXXXX")).string();
    // mkdtemp makes it 0700 whatever the umask.
    if (::mkdtemp(pattern.data()) == nullptr) {
        const int error = errno;
        throw storage_failure(error, "cannot make a build folder in " + builds.string() + ": " +
                                         std::generic_category().message(error));
    }
    path_ = pattern;
}

ExportFolder::~ExportFolder() {
    if (path_.empty()) return;
    std::error_code ignored;
    fs::remove_all(path_, ignored);
}

std::string read_export_archive(const ArchiveFile& archive) {
    try {
        return read_file_bytes(archive.path);
    } catch (const std::exception& failure) {
        throw internal_error_from(failure);
    }
}

}  // namespace qorva::docs_export
