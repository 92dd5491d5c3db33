#include "core/atomic_file.hpp"

#include <atomic>
#include <cerrno>
#include <fstream>
#include <string>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qorva {
namespace {

std::atomic<unsigned long long> g_temp_counter{0};

[[noreturn]] void throw_errno(const std::string& what, const std::filesystem::path& path, int error) {
    throw std::filesystem::filesystem_error(what, path, std::error_code(error, std::generic_category()));
}

}  // namespace

bool is_atomic_write_temporary(std::string_view name) {
    // ".tmp." and two runs of digits split by ".", at the end.
    const auto drop_digits = [&name] {
        std::size_t count = 0;
        while (count < name.size() && name[name.size() - 1 - count] >= '0' && name[name.size() - 1 - count] <= '9') ++count;
        name.remove_suffix(count);
        return count > 0;
    };
    if (!drop_digits() || !name.ends_with('.')) return false;
    name.remove_suffix(1);
    return drop_digits() && name.ends_with(".tmp.");
}

namespace {

// A temporary sibling, unique per process and call, written, flushed, given
// `mode` (exactly, when asked: the umask applies at creation) and renamed
// over the target; removed again on every failure. `target` is taken from
// the folder open as `at` (AT_FDCWD: as the path says).
void write_through_temporary(int at, const std::filesystem::path& target, std::string_view content, mode_t mode,
                             bool exact_mode) {
    namespace fs = std::filesystem;
    const auto counter = g_temp_counter.fetch_add(1, std::memory_order_relaxed);
    fs::path temp = target;
    temp += ".tmp." + std::to_string(::getpid()) + "." + std::to_string(counter);

    const int fd = ::openat(at, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd < 0) throw_errno("cannot create temporary file", temp, errno);

    auto fail = [&](const char* what) {
        const int error = errno;
        ::close(fd);
        ::unlinkat(at, temp.c_str(), 0);
        throw_errno(what, temp, error);
    };

    const char* data = content.data();
    std::size_t left = content.size();
    while (left > 0) {
        const ssize_t written = ::write(fd, data, left);
        if (written < 0) {
            if (errno == EINTR) continue;
            fail("cannot write temporary file");
        }
        data += written;
        left -= static_cast<std::size_t>(written);
    }
    if (::fsync(fd) != 0) fail("cannot flush temporary file");
    if (exact_mode && ::fchmod(fd, mode & 07777) != 0) fail("cannot set the file mode");
    if (::close(fd) != 0) {
        const int error = errno;
        ::unlinkat(at, temp.c_str(), 0);
        throw_errno("cannot close temporary file", temp, error);
    }
    if (::renameat(at, temp.c_str(), at, target.c_str()) != 0) {
        const int error = errno;
        ::unlinkat(at, temp.c_str(), 0);
        throw_errno("cannot replace file", target, error);
    }
}

}  // namespace

void write_file_atomic(const std::filesystem::path& target, std::string_view content, unsigned int mode) {
    if (target.has_parent_path()) std::filesystem::create_directories(target.parent_path());
    write_through_temporary(AT_FDCWD, target, content, static_cast<mode_t>(mode), false);
}

void write_file_atomic_in(int folder, const std::string& name, std::string_view content, unsigned int mode) {
    if (name.empty() || name.find('/') != std::string::npos || name == "." || name == "..") {
        throw_errno("not a file name", name, EINVAL);
    }
    write_through_temporary(folder, name, content, static_cast<mode_t>(mode), false);
}

void replace_file_atomic(const std::filesystem::path& target, std::string_view content) {
    struct stat info {};
    if (::stat(target.c_str(), &info) != 0) throw_errno("cannot read the file status", target, errno);
    write_through_temporary(AT_FDCWD, target, content, info.st_mode & 07777, true);
}

std::string read_file_bytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw_errno("cannot open file", path, errno ? errno : ENOENT);
    // One read of the size the file has now, then whatever lies beyond it
    // (a file still growing, or one that reports no size).
    std::string content;
    std::error_code size_error;
    const auto expected = std::filesystem::file_size(path, size_error);
    if (!size_error && expected > 0) {
        content.resize(static_cast<std::size_t>(expected));
        in.read(content.data(), static_cast<std::streamsize>(expected));
        content.resize(static_cast<std::size_t>(in.gcount()));
    }
    char buffer[64 * 1024];
    while (in) {
        in.read(buffer, sizeof buffer);
        if (in.gcount() <= 0) break;
        content.append(buffer, static_cast<std::size_t>(in.gcount()));
    }
    if (in.bad()) throw_errno("cannot read file", path, EIO);
    return content;
}

}  // namespace qorva
