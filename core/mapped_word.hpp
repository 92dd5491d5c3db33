// A four-byte word of a file read through a shared mapping of the file's
// first page. The mapping is the file's own cached page, so a write by any
// process shows in the next read, and a read costs no system call. A file
// cut short of the word (emptied by another program) reads as nothing: the
// fault of that read is caught, not left to end the process.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>

namespace qorva {

class MappedWord {
public:
    // The word at `offset` (a multiple of four, within the first page) of
    // the file at `path`; nothing when the file cannot be opened or mapped.
    static std::unique_ptr<MappedWord> map(const std::filesystem::path& path, std::size_t offset);
    ~MappedWord();
    MappedWord(const MappedWord&) = delete;
    MappedWord& operator=(const MappedWord&) = delete;

    // The word, stored big-endian; nothing while the file does not reach it.
    std::optional<std::uint32_t> read_big_endian() const;

private:
    MappedWord(void* page, std::size_t offset);
    void* page_;
    const std::uint32_t* word_;
};

}  // namespace qorva
