// What stat tells of a file, for caches of what was read from it. A rewrite
// through a rename changes the stamp, a rewrite in place its change time;
// but file times come from a coarse clock, so two writes within one of its
// ticks can leave the same stamp. A stamp vouches for the bytes only once
// the file had been left alone a while when it was taken (settled); until
// then a cache compares the bytes themselves.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

namespace qorva {

struct FileStamp {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::uint64_t size = 0;
    std::int64_t modified_ns = 0;
    std::int64_t changed_ns = 0;

    friend bool operator==(const FileStamp&, const FileStamp&) = default;
};

// The stamp of the regular file at `path` (links followed), or of the open
// file `descriptor`; nothing for anything else.
std::optional<FileStamp> file_stamp(const std::filesystem::path& path);
std::optional<FileStamp> file_stamp(int descriptor);
// The same, with the id of the mount the file lies on when the kernel
// tells it (`mount`), in one system call.
std::optional<FileStamp> file_stamp(int descriptor, std::optional<std::uint64_t>& mount);

// Whether the file had been left alone long enough (two seconds) when its
// stamp was taken, now.
bool stamp_settled(const FileStamp& stamp);

}  // namespace qorva
