#include "core/open_file.hpp"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/syscall.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>

namespace qorva {

namespace {

// Non-blocking, so a pipe in a file's place opens at once and is refused.
constexpr int kOpenFlags = O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY;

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
    const int fd = static_cast<int>(::syscall(SYS_openat2, at, path.c_str(), &how, sizeof how));
    // EXDEV: the way led out (or jumped by an absolute link); ELOOP: too many
    // or refused links; ENOSYS, EINVAL, E2BIG: a kernel without this call.
    if (fd < 0) refused = errno == EXDEV || errno == ELOOP || errno == ENOSYS || errno == EINVAL || errno == E2BIG;
    return regular(fd);
}

std::shared_ptr<const OpenFile> OpenFile::open_beneath(int folder, const std::string& relative, bool& undecided) {
    return open_resolved(folder, relative, RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS, undecided);
}

std::shared_ptr<const OpenFile> OpenFile::open_unlinked(const std::string& path, bool& linked) {
    return open_resolved(AT_FDCWD, path, RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS, linked);
}

std::shared_ptr<const OpenFile> OpenFile::regular(int fd) {
    if (fd < 0) return nullptr;
    const auto stamp = file_stamp(fd);
    if (!stamp) {
        ::close(fd);
        return nullptr;
    }
    return std::shared_ptr<const OpenFile>(new OpenFile(fd, *stamp));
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
    // One byte more than its size, so the end shows without growing the text;
    // a file that grew since it was opened is read to its new end.
    std::string content(stamp_.size + 1, '\0');
    std::size_t done = 0;
    for (;;) {
        if (done == content.size()) content.resize(content.size() * 2);
        const ssize_t got = ::pread(fd_, content.data() + done, content.size() - done, static_cast<off_t>(done));
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return std::nullopt;
        if (got == 0) break;
        done += static_cast<std::size_t>(got);
    }
    content.resize(done);
    return content;
}

}  // namespace qorva
