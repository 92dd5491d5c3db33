// A regular file held open for reading: an answer can send it from the very
// file that was checked, whatever happens to its path meanwhile.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "core/file_stamp.hpp"

namespace qorva {

class OpenFile {
public:
    // Opens `path` (links followed) when it is a regular file: nothing for a
    // missing file, a folder, a pipe (never waited on) or a device.
    static std::shared_ptr<const OpenFile> open(const std::filesystem::path& path);

    // The same for `relative` below the folder open as `folder`, with the
    // kernel refusing every way out of it on the way (a link that leads
    // out, or any absolute link). Nothing, with `undecided` set, when the
    // way was refused or the kernel cannot resolve that way: whether the
    // file may be opened is then for the caller to tell by other means.
    static std::shared_ptr<const OpenFile> open_beneath(int folder, const std::string& relative, bool& undecided);

    // The file at the absolute `path` when no part of the way is a link:
    // a walk of exactly the names written. Nothing, with `linked` set, when
    // a link (or a kernel that cannot tell) stopped the walk.
    static std::shared_ptr<const OpenFile> open_unlinked(const std::string& path, bool& linked);

    // The same below `folder`, on a filesystem that answers from this
    // machine's memory (see local_filesystem), only when that cannot wait on
    // a disk: every name on the way is one the kernel holds already, and
    // the way stays on the folder's mount. `links`: a link on the way is
    // followed while it stays below the folder; otherwise it stops the walk.
    // Nothing, with `undecided` set, when the open would have to wait or the
    // way was refused (or the kernel cannot resolve that way): a worker
    // opens it then.
    static std::shared_ptr<const OpenFile> open_at_once(int folder, const std::string& relative, bool links,
                                                        bool& undecided);

    // Whether the filesystem of `descriptor` opens and reads files with no
    // other program or machine to ask (a disk or memory filesystem, not a
    // network or FUSE one): its pages in memory are read without waiting.
    static bool local_filesystem(int descriptor);
    ~OpenFile();
    OpenFile(const OpenFile&) = delete;
    OpenFile& operator=(const OpenFile&) = delete;

    int descriptor() const { return fd_; }
    // The size when it was opened.
    std::uint64_t size() const { return stamp_.size; }
    // What stat told of it when it was opened.
    const FileStamp& stamp() const { return stamp_; }
    // The id of the mount it lies on, when the kernel told it at the open.
    std::optional<std::uint64_t> mount_id() const { return mount_id_; }
    // Where the file really is, every link resolved; nothing when that
    // cannot be told (the file was removed meanwhile, for one).
    std::optional<std::filesystem::path> real_path() const;
    // The whole content, read from the start; nothing on a read failure, and
    // nothing with `too_large` set when it holds more than `most` bytes
    // (found before more than that is read).
    std::optional<std::string> read_all() const;
    std::optional<std::string> read_all(std::size_t most, bool& too_large) const;
    // The whole content when all of it is in memory now: read without ever
    // waiting on a disk (a read the kernel answers only from its page
    // cache), on a local filesystem. Nothing, with `waits` set, when a part
    // of it would have to come from the disk, when that cannot be told, or
    // when it holds more than `most` bytes: a worker reads it then. Nothing
    // without `waits` on a read failure.
    std::optional<std::string> read_all_at_once(std::size_t most, bool& waits) const;
    // Up to `size` bytes from `offset`; empty at the end, nothing on a failure.
    std::optional<std::string> read_at(std::uint64_t offset, std::size_t size) const;
    // Whether every page of the range is in memory on a local filesystem,
    // so that sending it (sendfile) cannot wait on a disk. False when that
    // cannot be told.
    bool in_memory(std::uint64_t offset, std::uint64_t length) const;

private:
    OpenFile(int fd, const FileStamp& stamp, bool local, std::optional<std::uint64_t> mount)
        : fd_(fd), stamp_(stamp), local_(local), mount_id_(mount) {}
    // Opens `path` from the folder `at` as the kernel resolves it under
    // `resolve`; `refused` when that resolution stopped the way (or the
    // kernel cannot resolve that way).
    static std::shared_ptr<const OpenFile> open_resolved(int at, const std::string& path, std::uint64_t resolve,
                                                         bool& refused);
    // Takes `fd` (may be -1) when it is a regular file; closes it otherwise.
    // `local`: its filesystem is known to be local; asked of it otherwise.
    static std::shared_ptr<const OpenFile> regular(int fd, std::optional<bool> local = std::nullopt);
    int fd_;
    FileStamp stamp_;
    bool local_;
    std::optional<std::uint64_t> mount_id_;
};

}  // namespace qorva
