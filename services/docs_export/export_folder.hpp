// Where a docs export keeps its files: a private folder per build below the
// data folder (never the system's temporary folder, which is memory on many
// desktops), holding the copy of the docs and the built site while they are
// needed and then the finished archive, which stays on disk (never in
// memory) until nobody holds it any more: the job pruned, the last download
// sent.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>


namespace qorva::docs_export {

// Each build works in a folder "<data root>/docs-exports/build-XXXXXX"
// (mode 0700): everything there belongs to the one server that holds the
// data folder.
inline constexpr std::string_view kExportBuildsFolder = "docs-exports";
inline constexpr std::string_view kExportBuildPrefix = "build-";

// The folder the builds of this data root are made in.
std::filesystem::path export_builds_folder(const std::filesystem::path& data_root);

// Earlier versions built in the temporary folder, in folders named
// "qorva-docs-export-<owner>-XXXXXX", where <owner> stands for the data root
// of the server that made them; older ones still, "qorva-docs-export-XXXXXX",
// name their owner in a file inside. Start-up removes those of this data
// root too.
inline constexpr std::string_view kExportFolderPrefix = "qorva-docs-export-";
inline constexpr std::string_view kExportFolderOwnerFile = ".qorva-owner";

// The text that stands for this data root: the root as an absolute path.
std::string export_folder_owner(const std::filesystem::path& data_root);

// The start of the name of every build folder this data root made in the
// temporary folder: kExportFolderPrefix, 16 hexadecimal digits of the
// owner's SHA-256, "-".
std::string export_folder_prefix(const std::filesystem::path& data_root);

// Start-up: removes the build folders (and with them the archives) a
// previous run of this data root left, in its builds folder and in the
// temporary folder; no build runs yet and no archive is held, so every one
// is an orphan. Those of other servers, and older folders without an owner
// file, stay. Returns how many were removed; logs what it could not remove.
// Never throws.
std::size_t remove_orphaned_export_folders(const std::filesystem::path& data_root) noexcept;

// One build folder, removed with everything below it when the object goes
// (removal failures are ignored). Throws ApiError 500 when it cannot be made.
class ExportFolder {
public:
    explicit ExportFolder(const std::filesystem::path& data_root);
    ~ExportFolder();
    ExportFolder(ExportFolder&& other) noexcept : path_(std::move(other.path_)) { other.path_.clear(); }
    ExportFolder& operator=(ExportFolder&&) = delete;
    ExportFolder(const ExportFolder&) = delete;
    ExportFolder& operator=(const ExportFolder&) = delete;
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

// A finished archive: its file, inside the folder it was built in.
struct ArchiveFile {
    ExportFolder folder;
    std::filesystem::path path;
    std::uint64_t size = 0;
};

// The archive's bytes, for an upload that sends them whole; 500
// "internal.error" when the file cannot be read.
std::string read_export_archive(const ArchiveFile& archive);

}  // namespace qorva::docs_export
