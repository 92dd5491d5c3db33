#include "services/tools/unpack.hpp"

#include <memory>
#include <system_error>

#include <sys/stat.h>
#include <zip.h>

#include "server/error.hpp"
#include "server/log.hpp"
#include "services/tools/manifest.hpp"
#include "shared/install_package.hpp"

namespace qorva {
namespace fs = std::filesystem;

namespace {

struct ArchiveCloser {
    void operator()(zip_t* archive) const { zip_discard(archive); }
};
struct EntryCloser {
    void operator()(zip_file_t* entry) const { zip_fclose(entry); }
};

std::uint64_t declared_size(zip_t* archive, zip_uint64_t index) {
    zip_stat_t stat;
    zip_stat_init(&stat);
    if (zip_stat_index(archive, index, 0, &stat) != 0 || (stat.valid & ZIP_STAT_SIZE) == 0) {
        throw ToolFailure("entry size unknown");
    }
    return stat.size;
}

// The Unix mode of an entry made on Unix, or 0.
mode_t unix_mode(zip_t* archive, zip_uint64_t index) {
    zip_uint8_t system = 0;
    zip_uint32_t attributes = 0;
    if (zip_file_get_external_attributes(archive, index, 0, &system, &attributes) != 0) return 0;
    return system == ZIP_OPSYS_UNIX ? static_cast<mode_t>(attributes >> 16) : 0;
}

void create_folders(const fs::path& folder) {
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) throw ToolFailure("cannot create folder: " + ec.message());
}

}  // namespace

void extract_zip_package(const fs::path& archive_path, const fs::path& destination, std::uint64_t max_unpacked_bytes) {
    int error = 0;
    std::unique_ptr<zip_t, ArchiveCloser> archive(zip_open(archive_path.c_str(), ZIP_RDONLY, &error));
    if (!archive) throw ToolFailure("not a readable ZIP archive");
    const zip_int64_t count = zip_get_num_entries(archive.get(), 0);
    if (count < 0) throw ToolFailure("no entry count");
    create_folders(destination);
    const auto nul_names = archive_names_with_nul(archive_path, static_cast<std::uint64_t>(count));
    std::uint64_t total = 0;
    for (zip_uint64_t index = 0; index < static_cast<zip_uint64_t>(count); ++index) {
        std::unique_ptr<zip_file_t, EntryCloser> entry(zip_fopen_index(archive.get(), index, 0));
        if (!entry) throw ToolFailure(std::string("cannot open entry: ") + zip_strerror(archive.get()));
        const char* raw = zip_get_name(archive.get(), index, ZIP_FL_ENC_RAW);
        const std::string raw_name = raw == nullptr ? std::string() : std::string(raw);
        const auto name = accepted_entry_name(raw_name);
        if (!name || (index < nul_names.size() && nul_names[index])) throw ToolFailure("unsafe entry name");
        const mode_t mode = unix_mode(archive.get(), index);
        // A link could point anywhere once unpacked; tool packages need none.
        if (S_ISLNK(mode)) throw ToolFailure("symbolic link entry");

        const fs::path output = destination / *name;
        if (raw_name.ends_with('/') || raw_name.ends_with('\\')) {
            create_folders(output);
            continue;
        }
        const std::uint64_t declared = declared_size(archive.get(), index);
        if (declared > max_unpacked_bytes - total) throw ToolFailure("package unpacks too large");
        total += declared;
        create_folders(output.parent_path());
        try {
            copy_package_entry(entry.get(), output, declared);
        } catch (const ApiError&) {
            throw ToolFailure("cannot unpack entry");
        }
        if ((mode & S_IXUSR) != 0 && ::chmod(output.c_str(), 0755) != 0) throw ToolFailure("cannot mark executable");
    }
}

void remove_old_tool_versions(const fs::path& tool_folder, const fs::path& keep) {
    const std::string kept = keep.filename().string();
    if (kept.empty()) return;
    std::error_code ec;
    fs::directory_iterator it(tool_folder, ec);
    if (ec) return;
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
