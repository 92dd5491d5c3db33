// One ZIP reader for every archive that comes from outside: install
// packages, DOCX documents and the demo project. Entries are read through
// the central directory; names holding a NUL and symbolic-link entries are
// reported so callers can refuse them; entry data is counted as it really
// arrives, never trusted from the declared size.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace qorva {

class ApiError;

// Why an archive could not be opened or read.
class ZipError : public std::runtime_error {
public:
    // Overrun: an entry yielded more bytes than it declares.
    enum class Kind { File, Archive, Entry, Overrun };
    ZipError(Kind kind, const std::string& text) : std::runtime_error(text), kind_(kind) {}
    Kind kind() const noexcept { return kind_; }

private:
    Kind kind_;
};

class ZipArchive {
public:
    // Throws ZipError File (the file cannot be opened) or Archive.
    static ZipArchive open_file(const std::filesystem::path& path);
    // Reads `bytes` in place: they must outlive the archive. Throws ZipError Archive.
    static ZipArchive open_memory(std::string_view bytes);
    ~ZipArchive();
    ZipArchive(ZipArchive&&) noexcept;
    ZipArchive& operator=(ZipArchive&&) noexcept;

    std::uint64_t entry_count() const;
    // The stored name as raw bytes.
    std::string raw_name(std::uint64_t index) const;
    // The stored name holds a NUL (libzip would show it as a blank).
    bool name_has_nul(std::uint64_t index) const;
    // The Unix mode of an entry made on Unix, else 0.
    std::uint32_t unix_mode(std::uint64_t index) const;
    // The entry records a symbolic link (Unix mode in its external attributes).
    bool is_symlink(std::uint64_t index) const;
    std::uint64_t declared_size(std::uint64_t index) const;
    // The entry with exactly this stored name.
    std::optional<std::uint64_t> find(std::string_view name) const;

    class Entry {
    public:
        ~Entry();
        Entry(Entry&&) noexcept;
        Entry& operator=(Entry&&) = delete;
        // Up to `size` decompressed bytes; 0 at the end. Throws ZipError Entry
        // on a corrupt stream or checksum.
        std::size_t read(char* out, std::size_t size);

    private:
        friend class ZipArchive;
        explicit Entry(void* file) : file_(file) {}
        void* file_;
    };
    // Throws ZipError Entry when the entry cannot be opened.
    Entry open(std::uint64_t index) const;

private:
    struct Impl;
    explicit ZipArchive(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

// The entry's bytes when at most `max_bytes` are declared and arrive; nothing
// when it is larger, cannot be opened or fails while read.
std::optional<std::string> read_zip_entry_limited(const ZipArchive& archive, std::uint64_t index,
                                                  std::uint64_t max_bytes);

// The entry name with '\' written as '/', when it is a safe relative name:
// no NUL, no root or drive, and no ".." climbing above the top.
std::optional<std::string> accepted_entry_name(std::string_view raw_name);

// The first non-empty "/"-separated part of a normalised entry name.
std::string_view top_level_name(std::string_view normalised);

// Copies the entry into a new regular file (mode 0644, never through a
// symbolic link) and answers the bytes written. Throws ZipError Entry when
// the entry fails, Overrun when it yields more than `declared`, and
// std::system_error when the file cannot be written.
std::uint64_t copy_zip_entry(ZipArchive::Entry& entry, const std::filesystem::path& destination, std::uint64_t declared);

// What an extraction answers for each refusal; the codes differ by caller.
struct ExtractionRefusals {
    ApiError (*invalid_archive)();   // an entry that cannot be opened or lies about its size
    ApiError (*too_many_entries)();
    ApiError (*unsafe_path)();       // NUL, absolute, climbing, a symbolic link, or too long to write here
    ApiError (*too_large)();         // the file entries' sizes add up past the limit
};

struct ExtractionLimits {
    std::uint64_t max_entries = 0;
    std::uint64_t max_total_bytes = 0;
};

// Writes every entry below `target` (which must exist), in directory order,
// as new regular files and folders, never through a link. Returns the
// distinct top-level names except "__MACOSX" and ".DS_Store", in order of
// appearance. Throws ApiError: the refusals (a file and a folder of one name
// is an invalid archive), or "internal.error" for file system failures and
// entries that fail while copied; the log names the entry and the cause.
std::vector<std::string> extract_zip_archive(const ZipArchive& archive, const std::filesystem::path& target,
                                             const ExtractionLimits& limits, const ExtractionRefusals& refusals);

}  // namespace qorva
