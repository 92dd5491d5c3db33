/*
 * Builds a comparable stamp from the metadata of a regular file, reached by path or by open
 * descriptor, and tells whether the file's times are old enough to rely on. The overloads fill the
 * same fields in the same units, so their stamps can be compared with each other.
 */
#include "core/file_stamp.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <cerrno>
#include <time.h>

#include <algorithm>

namespace qorva {
namespace {

constexpr std::int64_t kSettledNs = 2'000'000'000;

// A template because timespec and statx_timestamp are distinct types that share these two member
// names.
template <class Time>
std::int64_t nanoseconds(const Time& time) {
    return std::int64_t{time.tv_sec} * 1'000'000'000 + time.tv_nsec;
}

std::optional<FileStamp> regular(const struct stat& info) {
    if (!S_ISREG(info.st_mode)) return std::nullopt;
    return FileStamp{static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino),
                     static_cast<std::uint64_t>(info.st_size), nanoseconds(info.st_mtim), nanoseconds(info.st_ctim)};
}

}  // namespace

std::optional<FileStamp> file_stamp(const std::filesystem::path& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return std::nullopt;
    return regular(info);
}

std::optional<FileStamp> file_stamp(int descriptor) {
    struct stat info {};
    if (::fstat(descriptor, &info) != 0) return std::nullopt;
    return regular(info);
}

std::optional<FileStamp> file_stamp(int descriptor, std::optional<std::uint64_t>& mount) {
    mount.reset();
    struct statx info {};
    if (::statx(descriptor, "", AT_EMPTY_PATH, STATX_BASIC_STATS | STATX_MNT_ID, &info) != 0) {
        // Only a kernel without statx falls back to fstat; the mount then stays empty.
        if (errno != ENOSYS) return std::nullopt;
        return file_stamp(descriptor);
    }
    constexpr unsigned kNeeded = STATX_TYPE | STATX_INO | STATX_SIZE | STATX_MTIME | STATX_CTIME;
    // A filesystem may leave fields unfilled, and the mask tells which ones are valid.
    if ((info.stx_mask & kNeeded) != kNeeded) return file_stamp(descriptor);
    if (!S_ISREG(info.stx_mode)) return std::nullopt;
    if ((info.stx_mask & STATX_MNT_ID) != 0) mount = info.stx_mnt_id;
    // Packs major and minor into one number, as st_dev holds them.
    return FileStamp{static_cast<std::uint64_t>(makedev(info.stx_dev_major, info.stx_dev_minor)), info.stx_ino,
                     info.stx_size, nanoseconds(info.stx_mtime), nanoseconds(info.stx_ctime)};
}

bool stamp_settled(const FileStamp& stamp) {
    timespec now {};
    ::clock_gettime(CLOCK_REALTIME, &now);
    // The later of the two times counts; one in the future gives a negative age, so it is not
    // settled.
    return nanoseconds(now) - std::max(stamp.modified_ns, stamp.changed_ns) > kSettledNs;
}

}  // namespace qorva
