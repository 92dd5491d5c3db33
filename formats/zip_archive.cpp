/*
 * Opens zip archives through libzip from a file or from memory, reads single entries under a byte
 * limit, and unpacks whole archives into a folder. Opening also scans the central directory for
 * names holding a NUL, and the resulting flags are consulted by index when entries are searched or
 * extracted. Extraction takes entries in directory order: it opens each, checks its name and type,
 * adds its declared size to a running total, creates folders and then copies the data. Refusals
 * caused by the archive are kept apart from failures to write, and files written before a refusal
 * stay in the target.
 */
#include "formats/zip_archive.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <functional>
#include <system_error>

#include <climits>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <zip.h>

#include "core/error.hpp"
#include "core/log.hpp"
#include "core/text.hpp"

namespace qorva {
namespace fs = std::filesystem;

namespace {

// Starts at the highest byte and shifts downwards: bytes 34 12 (hex) with width 2 give 0x12, then
// 0x1234. There is no range check, so the caller must know that `at + width` lies within `bytes`;
// widths above 8 would lose the high bytes.
std::uint64_t little_endian(std::string_view bytes, std::size_t at, std::size_t width) {
    std::uint64_t value = 0;
    for (std::size_t i = width; i-- > 0;) value = (value << 8) | static_cast<unsigned char>(bytes[at + i]);
    return value;
}

using ReadAt = std::function<std::optional<std::string>(std::uint64_t offset, std::uint64_t length)>;

// libzip hands out entry names with any NUL turned into a space, so the
// central directory is read once more to learn which stored names hold one.
// Gives one flag per entry in directory order, or nothing when the
// directory cannot be read this simply (libzip then has the last word).
std::vector<bool> names_with_nul(std::uint64_t size, const ReadAt& read_at, std::uint64_t expected_entries) {
    // The end record has 22 fixed bytes and may be followed by a comment of up to 0xFFFF bytes, so
    // it must begin within the last 65557 bytes of the archive.
    constexpr std::uint64_t kEndRecord = 22;
    constexpr std::uint64_t kMaxDirectory = 512ull * 1024 * 1024;
    const std::uint64_t tail_size = std::min<std::uint64_t>(size, 0xFFFF + kEndRecord);
    const auto tail = read_at(size - tail_size, tail_size);
    if (!tail || tail->size() < kEndRecord) return {};
    // Searches backwards from the last position where a whole record still fits, which keeps the
    // fixed-offset reads below in range.
    const std::size_t record = tail->rfind(std::string_view("PK\x05\x06", 4), tail->size() - kEndRecord);
    if (record == std::string::npos) return {};
    std::uint64_t entries = little_endian(*tail, record + 10, 2);
    std::uint64_t directory_size = little_endian(*tail, record + 12, 4);
    std::uint64_t directory_offset = little_endian(*tail, record + 16, 4);
    // A field filled with ones means that the real value is in the zip64 end record. Its locator
    // takes the 20 bytes just before the ordinary record and holds, at offset 8, the position of
    // that record. Both readers return exactly the length asked for or nothing, so the 56 bytes
    // cover the three fields read from it.
    if (entries == 0xFFFF || directory_size == 0xFFFFFFFF || directory_offset == 0xFFFFFFFF) {
        if (record < 20 || tail->compare(record - 20, 4, std::string_view("PK\x06\x07", 4)) != 0) return {};
        const auto zip64 = read_at(little_endian(*tail, record - 20 + 8, 8), 56);
        if (!zip64 || zip64->compare(0, 4, std::string_view("PK\x06\x06", 4)) != 0) return {};
        entries = little_endian(*zip64, 32, 8);
        directory_size = little_endian(*zip64, 40, 8);
        directory_offset = little_endian(*zip64, 48, 8);
    }
    // The flags are looked up by libzip's entry index, so a different entry count would attach
    // them to the wrong names. The size cap limits how much is read into memory at once.
    if (entries != expected_entries || directory_size > kMaxDirectory) return {};
    const auto directory = read_at(directory_offset, directory_size);
    if (!directory) return {};
    std::vector<bool> flags;
    std::size_t at = 0;
    for (std::uint64_t i = 0; i < entries; ++i) {
        // `at` never passes the end of the directory, because each step is checked before it is
        // taken; the subtraction therefore cannot wrap. 46 is the fixed part of an entry's header.
        if (directory->size() - at < 46 || directory->compare(at, 4, std::string_view("PK\x01\x02", 4)) != 0) return {};
        const std::size_t name_length = little_endian(*directory, at + 28, 2);
        // Name, extra field and comment follow the fixed part. With a name of 5 bytes and the
        // other two empty, the next header starts 51 bytes further on.
        const std::size_t rest = name_length + little_endian(*directory, at + 30, 2) + little_endian(*directory, at + 32, 2);
        if (directory->size() - at - 46 < rest) return {};
        flags.push_back(std::string_view(*directory).substr(at + 46, name_length).find('\0') != std::string_view::npos);
        at += 46 + rest;
    }
    return flags;
}

// Opens the file by path for reading at given offsets and reports its length through `size`. If it
// cannot be opened, the length is 0 and the reader answers each request with nothing, so the NUL
// scan yields no flags.
ReadAt file_reader(const fs::path& path, std::uint64_t& size) {
    auto in = std::make_shared<FILE*>(std::fopen(path.c_str(), "rbe"));
    size = 0;
    if (*in == nullptr) return [](std::uint64_t, std::uint64_t) { return std::optional<std::string>(); };
    if (std::fseek(*in, 0, SEEK_END) == 0) {
        const long end = std::ftell(*in);
        if (end > 0) size = static_cast<std::uint64_t>(end);
    }
    // std::function needs a callable that can be copied, so the copies share the handle and the
    // last one closes it.
    std::shared_ptr<FILE> owner(*in, [](FILE* f) { std::fclose(f); });
    return [owner, size](std::uint64_t offset, std::uint64_t length) -> std::optional<std::string> {
        // Testing the offset first keeps `size - offset` from wrapping. The sum of offset and
        // length is avoided, since large values from the archive could overflow it.
        if (offset > size || length > size - offset) return std::nullopt;
        std::string bytes(static_cast<std::size_t>(length), '\0');
        if (std::fseek(owner.get(), static_cast<long>(offset), SEEK_SET) != 0) return std::nullopt;
        if (std::fread(bytes.data(), 1, bytes.size(), owner.get()) != bytes.size()) return std::nullopt;
        return bytes;
    };
}

std::string zip_error_text(int code) {
    zip_error_t error;
    zip_error_init_with_code(&error, code);
    // The text belongs to the error object, so it is copied before zip_error_fini releases it.
    std::string text = zip_error_strerror(&error);
    zip_error_fini(&error);
    return text;
}

bool is_folder_entry(std::string_view raw_name) {
    return !raw_name.empty() && (raw_name.back() == '/' || raw_name.back() == '\\');
}

// The answer names only the code; the log says which entry and why.
ApiError refused(ApiError (*refusal)(), std::string_view entry, std::string_view why) {
    // Returns the error instead of throwing it, so that callers write `throw refused(...)` and the
    // end of the path shows at the call.
    logger("qorva::archive")->warn("archive refused at entry \"{}\": {}", text::lossy(entry), why);
    return refusal();
}

// For failures on the writing side: logged as an error and turned into an internal error, where
// refused() logs a warning and uses the refusal chosen by the caller.
ApiError write_failed(std::string_view entry, std::string_view why) {
    logger("qorva::archive")->error("archive entry \"{}\" could not be written: {}", text::lossy(entry), why);
    return internal_error_from(why);
}

// A part longer than a file name may be, or a whole path longer than a path
// may be, can be written nowhere on this system.
std::optional<std::string> unwritable_name(std::string_view name, const fs::path& destination) {
    // Expects a name with its backslashes already turned into slashes; otherwise several parts
    // would be measured as one.
    for (const auto part : text::split_keeping_empty(name, "/")) {
        if (part.size() > NAME_MAX) {
            return "a name part of " + std::to_string(part.size()) + " bytes (at most " + std::to_string(NAME_MAX) +
                   ")";
        }
    }
    // PATH_MAX counts the terminating NUL, so a path of PATH_MAX - 1 bytes passes and one of
    // PATH_MAX bytes is refused.
    if (destination.native().size() >= PATH_MAX) {
        return "a path of " + std::to_string(destination.native().size()) + " bytes (at most " +
               std::to_string(PATH_MAX - 1) + ")";
    }
    return std::nullopt;
}

// Folders the entry needs. An earlier entry's file where one of them must go
// is the archive contradicting itself, not a failure of ours.
void create_folders(const fs::path& folder, std::string_view entry, const ExtractionRefusals& refusals) {
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (!ec) return;
    if (ec == std::errc::not_a_directory || ec == std::errc::file_exists) {
        throw refused(refusals.invalid_archive, entry, "a file and a folder of the same name");
    }
    throw write_failed(entry, ec.message());
}

// Closes the descriptor when an exception leaves the scope. Code that closes it itself must first
// set `fd` to -1.
struct Fd {
    int fd = -1;
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
};

}  // namespace

struct ZipArchive::Impl {
    zip_t* archive = nullptr;
    std::vector<bool> nul_names;
    ~Impl() {
        // Closes the archive without writing anything back, which suits handles opened read-only.
        if (archive != nullptr) zip_discard(archive);
    }
};

ZipArchive::ZipArchive(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
ZipArchive::~ZipArchive() = default;
ZipArchive::ZipArchive(ZipArchive&&) noexcept = default;
ZipArchive& ZipArchive::operator=(ZipArchive&&) noexcept = default;

// The type check is made on the same descriptor that libzip then reads, so the two cannot see
// different files. Problems with the file give Kind::File, content that libzip rejects gives
// Kind::Archive.
ZipArchive ZipArchive::open_file(const fs::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) throw ZipError(ZipError::Kind::File, std::error_code(errno, std::generic_category()).message());
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        throw ZipError(ZipError::Kind::File, "not a regular file");
    }
    int error = 0;
    zip_t* archive = zip_fdopen(fd, ZIP_RDONLY, &error);
    if (archive == nullptr) {
        ::close(fd);  // zip_fdopen keeps the descriptor only on success
        throw ZipError(ZipError::Kind::Archive, zip_error_text(error));
    }
    auto impl = std::make_unique<Impl>();
    impl->archive = archive;
    std::uint64_t size = 0;
    const auto reader = file_reader(path, size);
    impl->nul_names = names_with_nul(size, reader, static_cast<std::uint64_t>(zip_get_num_entries(archive, 0)));
    return ZipArchive(std::move(impl));
}

// libzip reads straight from `bytes` without copying or freeing them, so the caller must keep them
// alive and unchanged as long as the archive is in use.
ZipArchive ZipArchive::open_memory(std::string_view bytes) {
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* source = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
    if (source == nullptr) {
        const std::string text = zip_error_strerror(&error);
        zip_error_fini(&error);
        throw ZipError(ZipError::Kind::Archive, text);
    }
    zip_t* archive = zip_open_from_source(source, ZIP_RDONLY, &error);
    if (archive == nullptr) {
        // An opened archive owns its source; after a failed open the source is still ours to free.
        zip_source_free(source);
        const std::string text = zip_error_strerror(&error);
        zip_error_fini(&error);
        throw ZipError(ZipError::Kind::Archive, text);
    }
    zip_error_fini(&error);
    auto impl = std::make_unique<Impl>();
    impl->archive = archive;
    const ReadAt reader = [bytes](std::uint64_t offset, std::uint64_t length) -> std::optional<std::string> {
        if (offset > bytes.size() || length > bytes.size() - offset) return std::nullopt;
        return std::string(bytes.substr(offset, length));
    };
    impl->nul_names = names_with_nul(bytes.size(), reader, static_cast<std::uint64_t>(zip_get_num_entries(archive, 0)));
    return ZipArchive(std::move(impl));
}

std::uint64_t ZipArchive::entry_count() const {
    const zip_int64_t count = zip_get_num_entries(impl_->archive, 0);
    return count < 0 ? 0 : static_cast<std::uint64_t>(count);
}

// Gives the stored bytes without conversion to another encoding. A name libzip cannot give becomes
// an empty string, which accepted_entry_name refuses.
std::string ZipArchive::raw_name(std::uint64_t index) const {
    const char* name = zip_get_name(impl_->archive, index, ZIP_FL_ENC_RAW);
    return name == nullptr ? std::string() : std::string(name);
}

// False also when the scan gave no flags, so false does not prove that the name was examined.
bool ZipArchive::name_has_nul(std::uint64_t index) const {
    return index < impl_->nul_names.size() && impl_->nul_names[index];
}

std::uint32_t ZipArchive::unix_mode(std::uint64_t index) const {
    zip_uint8_t system = 0;
    zip_uint32_t attributes = 0;
    if (zip_file_get_external_attributes(impl_->archive, index, 0, &system, &attributes) != 0) return 0;
    // Unix systems keep the file mode in the upper 16 bits: 0xA1FF0000 gives 0xA1FF, octal 120777,
    // whose type bits mark a symbolic link. Entries from other systems give 0 and so never count
    // as links.
    return system == ZIP_OPSYS_UNIX ? attributes >> 16 : 0;
}

bool ZipArchive::is_symlink(std::uint64_t index) const { return (unix_mode(index) & S_IFMT) == S_IFLNK; }

// Gives 0 when the size is unknown as well as for an empty entry. copy_zip_entry then rejects the
// first byte it reads, while read_zip_entry_limited still counts the real bytes.
std::uint64_t ZipArchive::declared_size(std::uint64_t index) const {
    zip_stat_t stat;
    zip_stat_init(&stat);
    if (zip_stat_index(impl_->archive, index, 0, &stat) != 0 || (stat.valid & ZIP_STAT_SIZE) == 0) return 0;
    return stat.size;
}

// Compares exact stored bytes, without changing slashes, and the first of several equal names
// wins. Names holding a NUL are skipped, since their altered form could equal the wanted name.
std::optional<std::uint64_t> ZipArchive::find(std::string_view name) const {
    const std::uint64_t count = entry_count();
    for (std::uint64_t index = 0; index < count; ++index) {
        if (!name_has_nul(index) && raw_name(index) == name) return index;
    }
    return std::nullopt;
}

// The entry reads through this archive's handle, so finish with it before the archive is
// destroyed.
ZipArchive::Entry ZipArchive::open(std::uint64_t index) const {
    zip_file_t* file = zip_fopen_index(impl_->archive, index, 0);
    if (file == nullptr) throw ZipError(ZipError::Kind::Entry, zip_strerror(impl_->archive));
    return Entry(file);
}

ZipArchive::Entry::~Entry() {
    if (file_ != nullptr) zip_fclose(static_cast<zip_file_t*>(file_));
}

// The source is emptied so that just one of the two objects closes the handle.
ZipArchive::Entry::Entry(Entry&& other) noexcept : file_(other.file_) { other.file_ = nullptr; }

// A result of 0 means the end of the entry; read errors are thrown, so a short count is not one.
std::size_t ZipArchive::Entry::read(char* out, std::size_t size) {
    auto* file = static_cast<zip_file_t*>(file_);
    const zip_int64_t got = zip_fread(file, out, size);
    if (got < 0) throw ZipError(ZipError::Kind::Entry, zip_error_strerror(zip_file_get_error(file)));
    return static_cast<std::size_t>(got);
}

// An entry that is too large and one that cannot be read both give nothing, so the caller cannot
// tell them apart. The declared size is a cheap first test, but the bytes are counted as well
// because the declaration may be untrue.
std::optional<std::string> read_zip_entry_limited(const ZipArchive& archive, std::uint64_t index,
                                                  std::uint64_t max_bytes) {
    if (archive.declared_size(index) > max_bytes) return std::nullopt;
    try {
        auto entry = archive.open(index);
        std::string bytes;
        std::array<char, 64 * 1024> buffer;
        while (bytes.size() <= max_bytes) {
            // Allows one byte beyond the limit, which is how an excess is noticed. With a limit of
            // 10, an entry of 10 bytes leaves room for 1 more and the next read gives 0; a longer
            // one reaches 11 and is refused.
            const std::uint64_t room = max_bytes + 1 - bytes.size();
            const std::size_t got = entry.read(buffer.data(), static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), room)));
            if (got == 0) break;
            bytes.append(buffer.data(), got);
        }
        if (bytes.size() > max_bytes) return std::nullopt;
        return bytes;
    } catch (const ZipError&) {
        return std::nullopt;
    }
}

// Gives the name with forward slashes, or nothing when it is absolute, has a drive, holds a NUL or
// climbs above its starting folder. Slashes are converted first so that "..\x" is judged like
// "../x". Inner ".." parts stay in the result, so the caller still has to normalise the path.
std::optional<std::string> accepted_entry_name(std::string_view raw_name) {
    if (raw_name.find('\0') != std::string_view::npos) return std::nullopt;
    std::string name = text::backslashes_to_slashes(raw_name);
    if (name.empty() || name.front() == '/') return std::nullopt;
    if (text::starts_with_drive(name)) return std::nullopt;
    long depth = 0;
    for (const auto component : text::split_keeping_empty(name, "/")) {
        if (component.empty() || component == ".") continue;
        if (component == "..") {
            // The depth is tested at each step, not just at the end: "a/../b" goes 1, 0, 1 and
            // passes, while "a/../../b" reaches ".." at depth 0 and is refused, even though a
            // later part would raise the depth again.
            if (depth == 0) return std::nullopt;
            --depth;
        } else {
            ++depth;
        }
    }
    return name;
}

// Gives the first non-empty part, "docs" for "docs/a.txt", or an empty view if there is none. The
// view points into the argument and must not outlive it.
std::string_view top_level_name(std::string_view normalised) {
    std::size_t start = 0;
    while (start < normalised.size()) {
        const std::size_t slash = normalised.find('/', start);
        const std::size_t end = slash == std::string_view::npos ? normalised.size() : slash;
        if (end > start) return normalised.substr(start, end - start);
        start = end + 1;
    }
    return {};
}

std::uint64_t copy_zip_entry(ZipArchive::Entry& entry, const fs::path& destination, std::uint64_t declared) {
    // O_NOFOLLOW makes the open fail if the destination itself is a symbolic link; links in parent
    // folders are not covered by it. O_TRUNC lets a later entry of the same name replace an
    // earlier file.
    Fd out{::open(destination.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644)};
    if (out.fd < 0) throw std::system_error(errno, std::generic_category(), "cannot create extracted file");
    std::array<char, 64 * 1024> buffer;
    std::uint64_t total = 0;
    while (const std::size_t got = entry.read(buffer.data(), buffer.size())) {
        total += got;
        // Checked before the block is written, so no more than the declared number of bytes
        // reaches the disk. An entry shorter than declared is accepted.
        if (total > declared) throw ZipError(ZipError::Kind::Overrun, "entry is larger than it declares");
        const char* data = buffer.data();
        std::size_t left = got;
        while (left > 0) {
            // A write may take just part of the block, so the loop moves on by what was written
            // and repeats a call interrupted by a signal.
            const ssize_t written = ::write(out.fd, data, left);
            if (written < 0) {
                if (errno == EINTR) continue;
                throw std::system_error(errno, std::generic_category(), "cannot write extracted file");
            }
            data += written;
            left -= static_cast<std::size_t>(written);
        }
    }
    const int fd = out.fd;
    // The guard gives up the descriptor before the explicit close, which would otherwise be
    // repeated in its destructor. The close is explicit because some write errors show up only
    // there.
    out.fd = -1;
    if (::close(fd) != 0) throw std::system_error(errno, std::generic_category(), "cannot close extracted file");
    return total;
}

std::vector<std::string> extract_zip_archive(const ZipArchive& archive, const fs::path& target,
                                             const ExtractionLimits& limits, const ExtractionRefusals& refusals) {
    const std::uint64_t count = archive.entry_count();
    if (count > limits.max_entries) throw refusals.too_many_entries();
    std::vector<std::string> top_level_names;
    std::uint64_t total = 0;
    for (std::uint64_t index = 0; index < count; ++index) {
        // The entry is opened before its name is judged, so one that cannot be opened is refused
        // as an invalid archive even if its name is unsafe too.
        std::optional<ZipArchive::Entry> entry;
        const std::string raw_name = archive.raw_name(index);
        try {
            entry.emplace(archive.open(index));
        } catch (const ZipError& failure) {
            throw refused(refusals.invalid_archive, raw_name, failure.what());
        }
        const auto name = accepted_entry_name(raw_name);
        if (!name || archive.name_has_nul(index)) throw refused(refusals.unsafe_path, raw_name, "an unsafe name");
        // A link written from an archive could point anywhere; later entries would follow it.
        if (archive.is_symlink(index)) throw refused(refusals.unsafe_path, raw_name, "a symbolic link");

        // Collects the distinct top-level names in order of first appearance. The two macOS
        // metadata names are left out of the result, but their entries are still extracted.
        const std::string top(top_level_name(*name));
        if (!top.empty() && top != "__MACOSX" && top != ".DS_Store" &&
            std::find(top_level_names.begin(), top_level_names.end(), top) == top_level_names.end()) {
            top_level_names.push_back(top);
        }

        // Resolves inner ".." parts on paper: "a/../b" becomes "b" under the target, without
        // needing a folder "a" on disk. accepted_entry_name has already made sure that the result
        // cannot leave the target.
        const fs::path destination = (target / *name).lexically_normal();
        if (const auto why = unwritable_name(*name, destination)) throw refused(refusals.unsafe_path, *name, *why);
        if (is_folder_entry(raw_name)) {
            create_folders(destination, *name, refusals);
            continue;
        }
        const std::uint64_t declared = archive.declared_size(index);
        // The sum stops at the maximum instead of wrapping to a small number that would pass the
        // limit. As the check comes before the copy and each copy is held to its declared size,
        // the bytes written stay within `max_total_bytes`.
        total = declared > UINT64_MAX - total ? UINT64_MAX : total + declared;
        if (total > limits.max_total_bytes) throw refusals.too_large();
        create_folders(destination.parent_path(), *name, refusals);
        try {
            copy_zip_entry(*entry, destination, declared);
        } catch (const ZipError& failure) {
            // More bytes than declared is a lie about the size; anything else a damaged entry.
            if (failure.kind() == ZipError::Kind::Overrun) {
                throw refused(refusals.invalid_archive, *name, failure.what());
            }
            throw write_failed(*name, failure.what());
        } catch (const std::system_error& failure) {
            // Happens when an earlier entry made a folder where this file should go, as with "a/"
            // followed by "a". create_folders handles the opposite order.
            if (failure.code() == std::errc::is_a_directory) {
                throw refused(refusals.invalid_archive, *name, "a file and a folder of the same name");
            }
            throw write_failed(*name, failure.what());
        }
    }
    return top_level_names;
}

}  // namespace qorva
