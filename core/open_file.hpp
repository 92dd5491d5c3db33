// A regular file held open for reading: an answer can send it from the very
// file that was checked, whatever happens to its path meanwhile.
#pragma once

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
    ~OpenFile();
    OpenFile(const OpenFile&) = delete;
    OpenFile& operator=(const OpenFile&) = delete;

    int descriptor() const { return fd_; }
    // The size when it was opened.
    std::uint64_t size() const { return stamp_.size; }
    // What stat told of it when it was opened.
    const FileStamp& stamp() const { return stamp_; }
    // Where the file really is, every link resolved; nothing when that
    // cannot be told (the file was removed meanwhile, for one).
    std::optional<std::filesystem::path> real_path() const;
    // The whole content, read from the start; nothing on a read failure.
    std::optional<std::string> read_all() const;

private:
    OpenFile(int fd, const FileStamp& stamp) : fd_(fd), stamp_(stamp) {}
    // Opens `path` from the folder `at` as the kernel resolves it under
    // `resolve`; `refused` when that resolution stopped the way (or the
    // kernel cannot resolve that way).
    static std::shared_ptr<const OpenFile> open_resolved(int at, const std::string& path, std::uint64_t resolve,
                                                         bool& refused);
    // Takes `fd` (may be -1) when it is a regular file; closes it otherwise.
    static std::shared_ptr<const OpenFile> regular(int fd);
    int fd_;
    FileStamp stamp_;
};

}  // namespace qorva
