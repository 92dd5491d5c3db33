#include "services/docs_export/archive.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <string_view>
#include <system_error>
#include <vector>

#include "core/directory_listing.hpp"
#include "core/error.hpp"
#include "core/text.hpp"

namespace qorva::docs_export {
namespace fs = std::filesystem;
namespace {

struct FileEntry {
    std::string name;  // relative, "/" between segments
    fs::path path;
    std::uint64_t size = 0;
};

// Depth first, each folder's entries in byte order of their names.
void collect_files(const fs::path& root, const fs::path& folder, const std::string& prefix,
                   std::vector<FileEntry>& files) {
    std::error_code ec;
    for (const auto& entry : sorted_directory_entries(folder)) {
        const fs::path& path = entry.path();
        const std::string name = path.filename().string();
        const auto status = fs::symlink_status(path, ec);
        if (ec) throw internal_error_from("cannot inspect " + path.string() + ": " + ec.message());
        if (fs::is_symlink(status)) continue;
        // A name that is not UTF-8 cannot be written as the archive's UTF-8
        // name, and one holding "\" would read as a folder step to whoever
        // extracts it on Windows ("a\..\..\x").
        if (!is_valid_utf8(name) || name.find('\\') != std::string::npos) throw bad_request("docs.invalidPath");
        if (fs::is_directory(status)) {
            collect_files(root, path, prefix + name + "/", files);
        } else if (fs::is_regular_file(status)) {
            files.push_back({prefix + name, path, static_cast<std::uint64_t>(fs::file_size(path, ec))});
            if (ec) throw internal_error_from("cannot size " + path.string() + ": " + ec.message());
        }
        // Sockets, pipes and devices are no site files; reading a pipe could block forever.
    }
}

struct Packing {
    std::uint64_t max_bytes = 0;
    std::uint64_t total_read = 0;
    std::uint64_t written = 0;
    std::uint64_t file_count = 0;
    std::optional<ZipProgress> progress;
    unsigned last_reported = 0;
    bool too_large = false;
    std::string failure;

    void file_done() {
        ++written;
        if (!progress) return;
        const unsigned span = progress->end > progress->start ? progress->end - progress->start : 0;
        const std::uint64_t value =
            file_count > 0 ? progress->start + std::min(file_count, written) * span / file_count
                           : std::uint64_t{progress->start} + span;
        const unsigned capped = static_cast<unsigned>(std::min<std::uint64_t>(value, 255));
        if (capped > last_reported) {
            last_reported = capped;
            progress->target.report(DocsExportStage::packaging, capped);
        }
    }
};

// One file as a libzip source: opened and read only while the archive is
// written, so no more than one file's read buffer is held at a time, and
// the limit counts the bytes that were really read.
struct FileSource {
    const FileEntry* entry = nullptr;
    Packing* packing = nullptr;
    int fd = -1;
    std::uint64_t read_now = 0;   // in the current opening
    std::uint64_t counted = 0;    // already added to the total
    zip_error_t error;
};

zip_int64_t file_source_callback(void* userdata, void* data, zip_uint64_t length, zip_source_cmd_t command) {
    auto& source = *static_cast<FileSource*>(userdata);
    switch (command) {
        case ZIP_SOURCE_OPEN:
            source.fd = ::open(source.entry->path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
            if (source.fd < 0) {
                source.packing->failure = "cannot open " + source.entry->path.string() + ": " + std::strerror(errno);
                zip_error_set(&source.error, ZIP_ER_OPEN, errno);
                return -1;
            }
            source.read_now = 0;
            return 0;
        case ZIP_SOURCE_READ: {
            const ssize_t got = ::read(source.fd, data, length);
            if (got < 0) {
                source.packing->failure = "cannot read " + source.entry->path.string() + ": " + std::strerror(errno);
                zip_error_set(&source.error, ZIP_ER_READ, errno);
                return -1;
            }
            source.read_now += static_cast<std::uint64_t>(got);
            // Bytes read again after a reopening are not counted twice.
            if (source.read_now > source.counted) {
                source.packing->total_read += source.read_now - source.counted;
                source.counted = source.read_now;
            }
            if (source.packing->total_read > source.packing->max_bytes) {
                source.packing->too_large = true;
                zip_error_set(&source.error, ZIP_ER_READ, EFBIG);
                return -1;
            }
            return got;
        }
        case ZIP_SOURCE_CLOSE:
            if (source.fd >= 0) ::close(source.fd);
            source.fd = -1;
            source.packing->file_done();
            return 0;
        case ZIP_SOURCE_STAT: {
            auto* stat = static_cast<zip_stat_t*>(data);
            zip_stat_init(stat);
            stat->size = source.entry->size;
            stat->valid |= ZIP_STAT_SIZE;
            return sizeof(zip_stat_t);
        }
        case ZIP_SOURCE_ERROR:
            return zip_error_to_data(&source.error, data, length);
        case ZIP_SOURCE_FREE:
            if (source.fd >= 0) ::close(source.fd);
            source.fd = -1;
            return 0;
        case ZIP_SOURCE_SUPPORTS:
            return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE,
                                                  ZIP_SOURCE_STAT, ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE, -1);
        default:
            zip_error_set(&source.error, ZIP_ER_OPNOTSUPP, 0);
            return -1;
    }
}

// The archive being written, straight into one string: libzip writes,
// seeks back to fill in local headers and commits; nothing is copied after.
struct MemoryTarget {
    // Room for the whole archive taken at once: growing by doubling would
    // copy it several times and briefly hold two copies. Pages never written
    // (text compresses well) are never touched, so they cost no memory.
    std::size_t expected_size = 0;
    std::string committed;
    std::string writing;
    std::uint64_t read_offset = 0;
    std::uint64_t write_offset = 0;
    zip_error_t error;
};

zip_int64_t memory_target_callback(void* userdata, void* data, zip_uint64_t length, zip_source_cmd_t command) {
    auto& target = *static_cast<MemoryTarget*>(userdata);
    switch (command) {
        case ZIP_SOURCE_OPEN:
            target.read_offset = 0;
            return 0;
        case ZIP_SOURCE_READ: {
            const auto available = target.committed.size() - std::min<std::uint64_t>(target.read_offset, target.committed.size());
            const auto count = std::min<std::uint64_t>(available, length);
            std::memcpy(data, target.committed.data() + target.read_offset, count);
            target.read_offset += count;
            return static_cast<zip_int64_t>(count);
        }
        case ZIP_SOURCE_CLOSE:
            return 0;
        case ZIP_SOURCE_STAT: {
            auto* stat = static_cast<zip_stat_t*>(data);
            zip_stat_init(stat);
            stat->size = target.committed.size();
            stat->valid |= ZIP_STAT_SIZE;
            return sizeof(zip_stat_t);
        }
        case ZIP_SOURCE_SEEK: {
            const auto offset = zip_source_seek_compute_offset(target.read_offset, target.committed.size(), data,
                                                               length, &target.error);
            if (offset < 0) return -1;
            target.read_offset = static_cast<std::uint64_t>(offset);
            return 0;
        }
        case ZIP_SOURCE_TELL:
            return static_cast<zip_int64_t>(target.read_offset);
        case ZIP_SOURCE_BEGIN_WRITE:
            target.writing.clear();
            target.writing.reserve(target.expected_size);
            target.write_offset = 0;
            return 0;
        case ZIP_SOURCE_WRITE: {
            const auto end = target.write_offset + length;
            if (end > target.writing.size()) target.writing.resize(end);
            std::memcpy(target.writing.data() + target.write_offset, data, length);
            target.write_offset = end;
            return static_cast<zip_int64_t>(length);
        }
        case ZIP_SOURCE_SEEK_WRITE: {
            const auto offset = zip_source_seek_compute_offset(target.write_offset, target.writing.size(), data,
                                                               length, &target.error);
            if (offset < 0) return -1;
            target.write_offset = static_cast<std::uint64_t>(offset);
            return 0;
        }
        case ZIP_SOURCE_TELL_WRITE:
            return static_cast<zip_int64_t>(target.write_offset);
        case ZIP_SOURCE_COMMIT_WRITE:
            target.committed = std::move(target.writing);
            target.writing = std::string();
            return 0;
        case ZIP_SOURCE_ROLLBACK_WRITE:
            target.writing = std::string();
            return 0;
        case ZIP_SOURCE_REMOVE:
            target.committed.clear();
            return 0;
        case ZIP_SOURCE_ERROR:
            return zip_error_to_data(&target.error, data, length);
        case ZIP_SOURCE_FREE:
            return 0;
        case ZIP_SOURCE_SUPPORTS:
            return zip_source_make_command_bitmap(
                ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE, ZIP_SOURCE_STAT, ZIP_SOURCE_SEEK, ZIP_SOURCE_TELL,
                ZIP_SOURCE_BEGIN_WRITE, ZIP_SOURCE_WRITE, ZIP_SOURCE_SEEK_WRITE, ZIP_SOURCE_TELL_WRITE,
                ZIP_SOURCE_COMMIT_WRITE, ZIP_SOURCE_ROLLBACK_WRITE, ZIP_SOURCE_REMOVE, ZIP_SOURCE_ERROR,
                ZIP_SOURCE_FREE, ZIP_SOURCE_SUPPORTS, -1);
        default:
            zip_error_set(&target.error, ZIP_ER_OPNOTSUPP, 0);
            return -1;
    }
}

// 1980-01-01 00:00 as libzip turns it back into a DOS date (local time).
std::time_t dos_epoch() {
    std::tm tm{};
    tm.tm_year = 80;
    tm.tm_mon = 0;
    tm.tm_mday = 1;
    tm.tm_isdst = -1;
    return std::mktime(&tm);
}

std::string zip_failure(zip_t* archive) {
    return std::string("archive writer failed: ") + zip_strerror(archive);
}

}  // namespace

std::shared_ptr<const std::string> write_folder_zip(const fs::path& folder, const std::optional<ZipProgress>& progress,
                                                    std::uint64_t max_bytes) {
    std::vector<FileEntry> files;
    collect_files(folder, folder, "", files);

    Packing packing;
    packing.max_bytes = max_bytes;
    packing.file_count = files.size();
    packing.progress = progress;
    if (progress && progress->start > 0) packing.last_reported = progress->start - 1;

    MemoryTarget target;
    zip_error_init(&target.error);
    // Deflate's worst case adds little to stored data; each entry adds two headers.
    std::uint64_t bound = 1u << 20;
    for (const auto& file : files) bound += file.size + file.size / 1000 + 2 * file.name.size() + 256;
    target.expected_size = static_cast<std::size_t>(std::min<std::uint64_t>(bound, max_bytes + max_bytes / 100 + (64u << 20)));
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* target_source = zip_source_function_create(memory_target_callback, &target, &error);
    if (target_source == nullptr) throw internal_error_from("archive writer failed to start");
    zip_t* archive = zip_open_from_source(target_source, ZIP_TRUNCATE, &error);
    if (archive == nullptr) {
        zip_source_free(target_source);
        throw internal_error_from(std::string("archive writer failed to start: ") + zip_error_strerror(&error));
    }
    // The callbacks point into these; they live until the archive is closed.
    std::vector<FileSource> sources(files.size());
    const std::time_t mtime = dos_epoch();
    for (std::size_t i = 0; i < files.size(); ++i) {
        auto& source = sources[i];
        source.entry = &files[i];
        source.packing = &packing;
        zip_error_init(&source.error);
        zip_source_t* file_source = zip_source_function(archive, file_source_callback, &source);
        if (file_source == nullptr) {
            const auto why = zip_failure(archive);
            zip_discard(archive);
            throw internal_error_from(why);
        }
        const zip_int64_t index = zip_file_add(archive, files[i].name.c_str(), file_source, ZIP_FL_ENC_UTF_8);
        if (index < 0) {
            zip_source_free(file_source);
            const auto why = zip_failure(archive);
            zip_discard(archive);
            throw internal_error_from(why);
        }
        const auto at = static_cast<zip_uint64_t>(index);
        if (zip_set_file_compression(archive, at, ZIP_CM_DEFLATE, 6) != 0 ||
            zip_file_set_mtime(archive, at, mtime, 0) != 0 ||
            zip_file_set_external_attributes(archive, at, 0, ZIP_OPSYS_UNIX, (S_IFREG | 0644u) << 16) != 0) {
            const auto why = zip_failure(archive);
            zip_discard(archive);
            throw internal_error_from(why);
        }
    }
    if (zip_close(archive) != 0) {
        const auto why = packing.failure.empty() ? zip_failure(archive) : packing.failure;
        zip_discard(archive);
        for (auto& source : sources) {
            if (source.fd >= 0) ::close(source.fd);
        }
        if (packing.too_large) throw bad_request("docs.exportTooLarge");
        throw internal_error_from(why);
    }
    if (progress && files.empty()) progress->target.report(DocsExportStage::packaging, progress->end);
    // An empty archive is written by libzip as nothing at all; a ZIP file
    // without entries is its end record alone.
    if (target.committed.empty()) target.committed = std::string("PK\x05\x06", 4) + std::string(18, '\0');
    return std::make_shared<const std::string>(std::move(target.committed));
}

}  // namespace qorva::docs_export
