#include "services/docs_export/archive.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <string_view>
#include <system_error>
#include <vector>

#include "core/atomic_file.hpp"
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

// One deflate stream (level 6, as `zip -6`) for the whole archive, reset for
// each file. libzip makes a stream of its own for every entry: some 400 KB
// allocated, cleared and given back per file, which in a server with many
// threads cost more in page faults and TLB shoot-downs than the compression
// itself. The entries are handed to libzip already deflated, with their
// CRC, and written as they are.
struct Deflater {
    z_stream stream{};
    bool ready = false;
    std::vector<unsigned char> input = std::vector<unsigned char>(64 * 1024);

    Deflater() { ready = deflateInit2(&stream, 6, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) == Z_OK; }
    ~Deflater() {
        if (ready) deflateEnd(&stream);
    }
    Deflater(const Deflater&) = delete;
    Deflater& operator=(const Deflater&) = delete;
};

struct Packing {
    std::uint64_t max_bytes = 0;
    std::uint64_t total_read = 0;
    std::uint64_t written = 0;
    std::uint64_t file_count = 0;
    std::optional<ZipProgress> progress;
    unsigned last_reported = 0;
    bool too_large = false;
    std::string failure;
    // libzip writes one entry after the other: one file is open at a time.
    Deflater deflater;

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

// One file as a libzip source of deflated data: opened and read only while
// the archive is written, and the limit counts the bytes that were really
// read.
struct FileSource {
    const FileEntry* entry = nullptr;
    Packing* packing = nullptr;
    int fd = -1;
    std::uint64_t read_now = 0;   // in the current opening
    std::uint64_t counted = 0;    // already added to the total
    uLong crc = 0;
    bool input_ended = false;
    bool deflated = false;        // the whole file went through the stream
    zip_error_t error;

    zip_int64_t fail(const char* what, int zip_code, int system_error) {
        packing->failure = std::string(what) + " " + entry->path.string() + ": " + std::strerror(system_error);
        zip_error_set(&error, zip_code, system_error);
        return -1;
    }

    // Fills `out` with deflated bytes; fewer only at the end of the file.
    zip_int64_t read_deflated(void* out, zip_uint64_t length) {
        z_stream& stream = packing->deflater.stream;
        stream.next_out = static_cast<Bytef*>(out);
        stream.avail_out = static_cast<uInt>(std::min<zip_uint64_t>(length, 1u << 30));
        const uInt wanted = stream.avail_out;
        while (stream.avail_out > 0 && !deflated) {
            if (stream.avail_in == 0 && !input_ended) {
                auto& input = packing->deflater.input;
                const ssize_t got = ::read(fd, input.data(), input.size());
                if (got < 0 && errno == EINTR) continue;
                if (got < 0) return fail("cannot read", ZIP_ER_READ, errno);
                input_ended = got == 0;
                if (got > 0) {
                    crc = crc32(crc, input.data(), static_cast<uInt>(got));
                    stream.next_in = input.data();
                    stream.avail_in = static_cast<uInt>(got);
                    if (!count_read(static_cast<std::uint64_t>(got))) return -1;
                }
            }
            const int result = deflate(&stream, input_ended ? Z_FINISH : Z_NO_FLUSH);
            if (result == Z_STREAM_END) {
                deflated = true;
            } else if (result != Z_OK && result != Z_BUF_ERROR) {
                packing->failure = "cannot deflate " + entry->path.string();
                zip_error_set(&error, ZIP_ER_ZLIB, result);
                return -1;
            }
        }
        return static_cast<zip_int64_t>(wanted - stream.avail_out);
    }

    bool count_read(std::uint64_t got) {
        read_now += got;
        // Bytes read again after a reopening are not counted twice.
        if (read_now > counted) {
            packing->total_read += read_now - counted;
            counted = read_now;
        }
        if (packing->total_read <= packing->max_bytes) return true;
        packing->too_large = true;
        zip_error_set(&error, ZIP_ER_READ, EFBIG);
        return false;
    }
};

zip_int64_t file_source_callback(void* userdata, void* data, zip_uint64_t length, zip_source_cmd_t command) {
    auto& source = *static_cast<FileSource*>(userdata);
    switch (command) {
        case ZIP_SOURCE_OPEN:
            if (!source.packing->deflater.ready || deflateReset(&source.packing->deflater.stream) != Z_OK) {
                source.packing->failure = "cannot start deflating " + source.entry->path.string();
                zip_error_set(&source.error, ZIP_ER_ZLIB, 0);
                return -1;
            }
            source.fd = ::open(source.entry->path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
            if (source.fd < 0) return source.fail("cannot open", ZIP_ER_OPEN, errno);
            source.read_now = 0;
            source.crc = crc32(0L, Z_NULL, 0);
            source.input_ended = false;
            source.deflated = false;
            return 0;
        case ZIP_SOURCE_READ:
            return source.read_deflated(data, length);
        case ZIP_SOURCE_CLOSE:
            if (source.fd >= 0) ::close(source.fd);
            source.fd = -1;
            source.packing->file_done();
            return 0;
        case ZIP_SOURCE_STAT: {
            // Deflated data: libzip writes it as it comes, with the CRC and
            // size given here once the whole file has been read.
            auto* stat = static_cast<zip_stat_t*>(data);
            zip_stat_init(stat);
            stat->comp_method = ZIP_CM_DEFLATE;
            stat->valid |= ZIP_STAT_COMP_METHOD | ZIP_STAT_SIZE;
            stat->size = source.entry->size;
            if (source.deflated) {
                stat->size = source.read_now;
                stat->crc = static_cast<zip_uint32_t>(source.crc);
                stat->valid |= ZIP_STAT_CRC;
            }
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

// The system error behind the archive's failure, 0 for none: a disk without
// room (the temporary archive beside the target could not be written) is
// answered as such.
int zip_system_error(zip_t* archive) {
    zip_error_t* error = zip_get_error(archive);
    return zip_error_system_type(error) == ZIP_ET_SYS ? zip_error_code_system(error) : 0;
}

}  // namespace

ApiError export_too_large(std::optional<std::uint64_t> held) {
    std::string reason = "an export packs at most " + std::to_string(kArchiveMaxBytes) + " bytes (" +
                         std::to_string(kArchiveMaxBytes >> 20) + " MiB)";
    if (held) reason += "; the docs hold " + std::to_string(*held) + " bytes";
    return bad_request("docs.exportTooLarge").with_reason(reason);
}

std::uint64_t write_folder_zip(const fs::path& folder, const fs::path& target, const std::optional<ZipProgress>& progress,
                               std::uint64_t max_bytes) {
    std::vector<FileEntry> files;
    collect_files(folder, folder, "", files);

    Packing packing;
    packing.max_bytes = max_bytes;
    packing.file_count = files.size();
    packing.progress = progress;
    if (progress && progress->start > 0) packing.last_reported = progress->start - 1;

    // libzip writes a temporary file beside the target and renames it over
    // the target once the archive is complete.
    int open_error = 0;
    zip_t* archive = zip_open(target.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &open_error);
    if (archive == nullptr) {
        zip_error_t error;
        zip_error_init_with_code(&error, open_error);
        const std::string why = zip_error_strerror(&error);
        zip_error_fini(&error);
        throw internal_error_from("archive writer failed to start: " + why);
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
        const int system_error = zip_system_error(archive);
        zip_discard(archive);
        for (auto& source : sources) {
            if (source.fd >= 0) ::close(source.fd);
        }
        if (packing.too_large) {
            std::uint64_t held = 0;
            for (const auto& file : files) held += file.size;
            throw export_too_large(std::max(held, packing.total_read));
        }
        if (system_error == ENOSPC || system_error == EDQUOT) {
            throw internal_error_from(std::system_error(system_error, std::generic_category(), why));
        }
        throw internal_error_from(why);
    }
    if (progress && files.empty()) progress->target.report(DocsExportStage::packaging, progress->end);
    std::error_code ec;
    const auto size = fs::file_size(target, ec);
    if (!ec) return size;
    // An empty archive is written by libzip as nothing at all; a ZIP file
    // without entries is its end record alone.
    const std::string end_record = std::string("PK\x05\x06", 4) + std::string(18, '\0');
    try {
        write_file_atomic(target, end_record);
    } catch (const std::exception& failure) {
        throw internal_error_from(failure);
    }
    return end_record.size();
}

}  // namespace qorva::docs_export
