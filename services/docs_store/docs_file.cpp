/*
 * Opens and reads regular files in a docs folder relative to the folder's own descriptor, so
 * replacing the folder's path after it was opened does not redirect the read. A DocsFile owns one
 * descriptor together with the stamp taken at opening, and its reads are bounded by a byte limit.
 * The two free functions wrap open and read, and differ in which failures they report as nothing.
 */
#include "services/docs_store/docs_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "core/error.hpp"
#include "project_folder/folder_lane.hpp"
#include "core/text.hpp"
#include "services/products/folders/real_folders.hpp"

namespace qorva::docs_store {
namespace fs = std::filesystem;

std::optional<DocsFile> DocsFile::open(const fs::path& file) {
    // The temporary folder lives until this call returns, which is enough: the DocsFile keeps only
    // its own descriptor.
    return open_in(open_docs_folder(file.parent_path()), file);
}

// Nothing means that the folder or the file is missing; other failures throw, so a caller does not
// take an unreadable file for an absent one.
std::optional<DocsFile> DocsFile::open_in(const RealFolder& folder, const fs::path& file) {
    if (!folder) return std::nullopt;
    // O_NONBLOCK: a FIFO swapped in for the file is never waited on.
    const int fd =
        ::openat(folder.descriptor(), file.filename().c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    // A share that is slow but answers is told apart from one that hangs.
    folder_answered();
    if (fd < 0) {
        const int error = errno;
        if (error == ENOENT) return std::nullopt;
        // O_NOFOLLOW makes openat fail with ELOOP when the last name is a symbolic link.
        if (error == ELOOP) {
            throw bad_request_with_detail("product.docsPathLinked", file.string() + " is a symbolic link")
                .with_field("rootPath");
        }
        throw storage_failure(error, "cannot open " + file.string() + ": " + std::generic_category().message(error));
    }
    // Taken from the descriptor, not the path, so it describes the very file that read will use.
    // Until the DocsFile is built nothing owns fd, hence the close by hand below.
    const auto stamp = file_stamp(fd);
    folder_answered();
    if (!stamp) {
        ::close(fd);
        throw not_a_file_error(file.string() + " is not a regular file");
    }
    return DocsFile(fd, *stamp, file);
}

// The source is left with -1, so its destructor does not close the descriptor a second time.
DocsFile::DocsFile(DocsFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), stamp_(other.stamp_), file_(std::move(other.file_)) {}

DocsFile::~DocsFile() {
    if (fd_ >= 0) ::close(fd_);
}

std::string DocsFile::read(std::uint64_t max_bytes) const {
    // Refused before memory is reserved; a file of exactly max_bytes passes.
    if (stamp_.size > max_bytes) {
        throw internal_error_from(file_.string() + " holds " + std::to_string(stamp_.size) + " bytes, more than " +
                                  std::to_string(max_bytes));
    }
    std::string bytes;
    bytes.reserve(static_cast<std::size_t>(stamp_.size));
    char buffer[65536];
    off_t offset = 0;
    while (true) {
        // pread takes its own offset and leaves the descriptor's position alone, so each call of
        // read starts at the first byte.
        const ssize_t got = ::pread(fd_, buffer, sizeof buffer, offset);
        if (got < 0 && errno == EINTR) continue;
        folder_answered();
        if (got < 0) {
            const int error = errno;
            throw storage_failure(error, "cannot read " + file_.string() + ": " + std::generic_category().message(error));
        }
        if (got == 0) break;
        // A file that grows while it is read is bounded all the same.
        if (bytes.size() + static_cast<std::size_t>(got) > max_bytes) {
            // With a limit of 100000, a first block of 65536 leaves room for 34464 more; one byte
            // beyond that throws before it is appended.
            throw internal_error_from(file_.string() + " holds more than " + std::to_string(max_bytes) + " bytes");
        }
        bytes.append(buffer, static_cast<std::size_t>(got));
        offset += got;
    }
    return bytes;
}

// An empty file gives an empty string; only a missing file or folder gives nothing.
std::optional<std::string> read_docs_file(const fs::path& file, std::uint64_t max_bytes) {
    const auto opened = DocsFile::open(file);
    if (!opened) return std::nullopt;
    return opened->read(max_bytes);
}

// Nothing here also covers text that is not UTF-8 and the ApiErrors not rethrown below. A caller
// that must tell those from a missing file opens the DocsFile itself, as read_chapter_text does.
std::optional<std::string> read_docs_utf8_file(const fs::path& file) {
    std::optional<std::string> bytes;
    try {
        bytes = read_docs_file(file);
    } catch (const ApiError& error) {
        // What could not be read is never told as missing.
        if (error.code() == "product.docsPathLinked" || is_storage_error(error)) throw;
        return std::nullopt;
    }
    if (!bytes || !is_valid_utf8(*bytes)) return std::nullopt;
    return bytes;
}

}  // namespace qorva::docs_store
