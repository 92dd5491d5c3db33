#include "core/open_file.hpp"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>

namespace qorva {

namespace {

// Non-blocking, so a pipe in a file's place opens at once and is refused.
constexpr int kOpenFlags = O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY;

// The page-cache census of a file range (Linux 6.5); the C library has no
// wrapper yet, and older headers no number.
#ifndef __NR_cachestat
#define __NR_cachestat 451
#endif
struct CacheRange {
    __u64 offset;
    __u64 length;
};
struct CacheCensus {
    __u64 cached;
    __u64 dirty;
    __u64 writeback;
    __u64 evicted;
    __u64 recently_evicted;
};
// Set once the kernel has refused the census: nothing is in memory as far
// as the server can tell, and every body is read by a worker.
std::atomic<bool> no_census{false};

// Disk and memory filesystems. Whatever else (NFS, SMB, FUSE, 9p, Ceph, a
// filesystem this list does not know) may ask another program or machine
// to open or read a file even when its pages are in memory.
constexpr std::array<unsigned long, 11> kLocalFilesystems = {
    0xEF53,      // ext2, ext3, ext4
    0x58465342,  // xfs
    0x9123683E,  // btrfs
    0x01021994,  // tmpfs
    0x858458F6,  // ramfs
    0xF2F52010,  // f2fs
    0xCA451A4E,  // bcachefs
    0x794C7630,  // overlayfs
    0x4D44,      // vfat
    0x2011BAB0,  // exfat
    0x7366746E,  // ntfs3
};

}  // namespace

std::shared_ptr<const OpenFile> OpenFile::open(const std::filesystem::path& path) {
    return regular(::open(path.c_str(), kOpenFlags));
}

std::shared_ptr<const OpenFile> OpenFile::open_resolved(int at, const std::string& path, std::uint64_t resolve,
                                                        bool& refused) {
    refused = false;
    open_how how{};
    how.flags = static_cast<__u64>(kOpenFlags);
    how.resolve = resolve;
    // EAGAIN: a rename anywhere on the machine while the walk went up a "..":
    // the kernel asks to try again. Still so after a few tries, the answer is
    // left to the caller's own check rather than taken for a missing file.
    int fd = -1;
    for (int attempt = 0; attempt < 8; ++attempt) {
        fd = static_cast<int>(::syscall(SYS_openat2, at, path.c_str(), &how, sizeof how));
        if (fd >= 0 || errno != EAGAIN) break;
    }
    // EXDEV: the way led out (or jumped by an absolute link); ELOOP: too many
    // or refused links; ENOSYS, EINVAL, E2BIG: a kernel without this call.
    if (fd < 0) {
        refused = errno == EXDEV || errno == ELOOP || errno == ENOSYS || errno == EINVAL || errno == E2BIG ||
                  errno == EAGAIN;
    }
    return regular(fd);
}

std::shared_ptr<const OpenFile> OpenFile::open_beneath(int folder, const std::string& relative, bool& undecided) {
    return open_resolved(folder, relative, RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS, undecided);
}

std::shared_ptr<const OpenFile> OpenFile::open_unlinked(const std::string& path, bool& linked) {
    return open_resolved(AT_FDCWD, path, RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS, linked);
}

std::shared_ptr<const OpenFile> OpenFile::open_at_once(int folder, const std::string& relative, bool links,
                                                       bool& undecided) {
    undecided = true;
    open_how how{};
    how.flags = static_cast<__u64>(kOpenFlags);
    // RESOLVE_CACHED: EAGAIN rather than read a folder or ask a filesystem
    // about a name. RESOLVE_NO_XDEV: a mount below the folder (a FUSE or
    // network one among them) is never entered, so the file's own open is
    // the local filesystem's.
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS | RESOLVE_NO_XDEV | RESOLVE_CACHED |
                  (links ? 0 : RESOLVE_NO_SYMLINKS);
    int fd = -1;
    // EAGAIN also when a rename elsewhere disturbed the walk from memory:
    // tried again then, a few times, as the kernel itself would.
    for (int attempt = 0; attempt < 3; ++attempt) {
        fd = static_cast<int>(::syscall(SYS_openat2, folder, relative.c_str(), &how, sizeof how));
        if (fd >= 0 || errno != EAGAIN) break;
    }
    if (fd < 0) {
        // Missing, or refused for what it is: no worker would find more.
        undecided = !(errno == ENOENT || errno == ENOTDIR || errno == EACCES);
        return nullptr;
    }
    undecided = false;
    return regular(fd, true);
}

bool OpenFile::local_filesystem(int descriptor) {
    struct statfs info {};
    if (::fstatfs(descriptor, &info) != 0) return false;
    return std::find(kLocalFilesystems.begin(), kLocalFilesystems.end(),
                     static_cast<unsigned long>(info.f_type)) != kLocalFilesystems.end();
}

std::shared_ptr<const OpenFile> OpenFile::regular(int fd, std::optional<bool> local) {
    if (fd < 0) return nullptr;
    std::optional<std::uint64_t> mount;
    const auto stamp = file_stamp(fd, mount);
    if (!stamp) {
        ::close(fd);
        return nullptr;
    }
    const bool on_local = local ? *local : local_filesystem(fd);
    return std::shared_ptr<const OpenFile>(new OpenFile(fd, *stamp, on_local, mount));
}

OpenFile::~OpenFile() { ::close(fd_); }

std::optional<std::filesystem::path> OpenFile::real_path() const {
    std::array<char, 4096> buffer{};
    const std::string link = "/proc/self/fd/" + std::to_string(fd_);
    const ssize_t length = ::readlink(link.c_str(), buffer.data(), buffer.size());
    if (length <= 0 || static_cast<std::size_t>(length) >= buffer.size()) return std::nullopt;
    std::string_view target(buffer.data(), static_cast<std::size_t>(length));
    // A removed file is named "<path> (deleted)"; where it was is no answer.
    if (target.empty() || target.front() != '/' || target.ends_with(" (deleted)")) return std::nullopt;
    return std::filesystem::path(target);
}

std::optional<std::string> OpenFile::read_all() const {
    bool too_large = false;
    return read_all(std::string().max_size(), too_large);
}

std::optional<std::string> OpenFile::read_all(std::size_t most, bool& too_large) const {
    too_large = stamp_.size > most;
    if (too_large) return std::nullopt;
    // One byte more than its size, so the end shows without growing the text;
    // a file that grew since it was opened is read to its new end, or until
    // it holds more than `most`.
    std::string content(static_cast<std::size_t>(stamp_.size) + 1, '\0');
    std::size_t done = 0;
    for (;;) {
        if (done == content.size()) {
            if (done > most) {
                too_large = true;
                return std::nullopt;
            }
            content.resize(std::min(content.size() * 2, most + 1));
        }
        const ssize_t got = ::pread(fd_, content.data() + done, content.size() - done, static_cast<off_t>(done));
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return std::nullopt;
        if (got == 0) break;
        done += static_cast<std::size_t>(got);
    }
    if (done > most) {
        too_large = true;
        return std::nullopt;
    }
    content.resize(done);
    return content;
}

std::optional<std::string> OpenFile::read_all_at_once(std::size_t most, bool& waits) const {
    waits = true;
    if (!local_ || stamp_.size > most) return std::nullopt;
    // One byte more than its size, as read_all: the end shows in the same read.
    std::string content(static_cast<std::size_t>(stamp_.size) + 1, '\0');
    std::size_t done = 0;
    for (;;) {
        if (done == content.size()) {
            if (done > most) return std::nullopt;
            content.resize(std::min(content.size() * 2, most + 1));
        }
        iovec piece{content.data() + done, content.size() - done};
        // RWF_NOWAIT: what the page cache holds, and "try again" (or a short
        // read, whose next read says so) where a page would need the disk.
        const ssize_t got = ::preadv2(fd_, &piece, 1, static_cast<off_t>(done), RWF_NOWAIT);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0 && errno == EOPNOTSUPP) {
            // A filesystem that cannot read that way: the census of its pages
            // tells instead.
            if (!in_memory(0, stamp_.size)) return std::nullopt;
            bool too_large = false;
            auto whole = read_all(most, too_large);
            waits = too_large;
            return whole;
        }
        if (got < 0) {
            waits = errno == EAGAIN;
            return std::nullopt;
        }
        if (got == 0) break;
        done += static_cast<std::size_t>(got);
        // Short at the size it had when opened: its end, as a rule. A read
        // cut short by a page not in memory just there is told apart by
        // the next read, which costs every answer a system call; the file as
        // it was opened is then what is answered.
        if (done == stamp_.size && static_cast<std::size_t>(got) < piece.iov_len) break;
    }
    content.resize(done);
    waits = false;
    return content;
}

std::optional<std::string> OpenFile::read_at(std::uint64_t offset, std::size_t size) const {
    std::string piece(size, '\0');
    for (;;) {
        const ssize_t got = ::pread(fd_, piece.data(), size, static_cast<off_t>(offset));
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return std::nullopt;
        piece.resize(static_cast<std::size_t>(got));
        return piece;
    }
}

bool OpenFile::in_memory(std::uint64_t offset, std::uint64_t length) const {
    if (!local_ || no_census.load(std::memory_order_relaxed)) return false;
    if (length == 0) return true;
    CacheRange range{offset, length};
    CacheCensus census{};
    if (::syscall(__NR_cachestat, fd_, &range, &census, 0) != 0) {
        if (errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP) no_census.store(true, std::memory_order_relaxed);
        return false;
    }
    static const std::uint64_t page = static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
    const std::uint64_t pages = (offset + length - 1) / page - offset / page + 1;
    return census.cached >= pages;
}

}  // namespace qorva
