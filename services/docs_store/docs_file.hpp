// Reading a file of a docs root the way the store writes one: through its
// folder as the walk from the project folder finds it (see
// products/folders/real_folders.hpp), never through a link in the folder's,
// a folder above's or the file's own place, never waiting on a FIFO swapped
// in, and never more bytes than a text of the store may hold.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "core/file_stamp.hpp"

namespace qorva {
class RealFolder;
}

namespace qorva::docs_store {

// The most bytes one text file of a docs root (an outline file, a chapter,
// the store's state) is read up to.
inline constexpr std::uint64_t kMostDocsTextBytes = 64ull << 20;

// One file of a docs root, open for reading.
class DocsFile {
public:
    // None when the file or a folder on its way is missing. Throws 400
    // "product.docsPathLinked" (field "rootPath") when a link is on the way
    // or in the file's place, 409 "storage.notAFile" when it is not a
    // regular file (a folder, a named pipe), and what the storage says
    // (storage_failure) when it cannot be opened.
    static std::optional<DocsFile> open(const std::filesystem::path& file);
    // The same for the file of this name in a folder the walk opened (none
    // when that folder is missing); `file` is its path, for messages.
    static std::optional<DocsFile> open_in(const RealFolder& folder, const std::filesystem::path& file);

    DocsFile(DocsFile&& other) noexcept;
    DocsFile& operator=(DocsFile&&) = delete;
    DocsFile(const DocsFile&) = delete;
    DocsFile& operator=(const DocsFile&) = delete;
    ~DocsFile();

    // The stamp of the very file opened.
    const FileStamp& stamp() const { return stamp_; }
    // Its bytes, from the start. Throws what the storage says when it
    // cannot be read, the internal error when it holds more than `max_bytes`.
    std::string read(std::uint64_t max_bytes = kMostDocsTextBytes) const;

private:
    DocsFile(int fd, const FileStamp& stamp, std::filesystem::path file) : fd_(fd), stamp_(stamp), file_(std::move(file)) {}
    int fd_ = -1;
    FileStamp stamp_;
    std::filesystem::path file_;
};

// The file's bytes read as DocsFile does; none when it is missing.
std::optional<std::string> read_docs_file(const std::filesystem::path& file, std::uint64_t max_bytes = kMostDocsTextBytes);

// The same when the file is valid UTF-8 text; none when it is missing or
// is not (a link on the way, and a file that cannot be read, still throw).
std::optional<std::string> read_docs_utf8_file(const std::filesystem::path& file);

}  // namespace qorva::docs_store
