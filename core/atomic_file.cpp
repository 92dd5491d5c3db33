/*
 * Replaces files by writing a temporary sibling and renaming it over the target, and reads whole
 * files back. The three public writers differ in how they find the folder and choose the mode,
 * then share write_through_temporary. Each temporary's name ends in a keyed mark, which
 * read_atomic_write_temporary recomputes to recognise it. The key is shared by the whole process
 * behind a mutex, so set it before the first write: names marked with an earlier key are no longer
 * recognised.
 */
#include "core/atomic_file.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <charconv>
#include <mutex>
#include <stdexcept>
#include <cerrno>
#include <fstream>
#include <string>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <sodium.h>

namespace qorva {
namespace {

std::atomic<unsigned long long> g_temp_counter{0};

[[noreturn]] void throw_errno(const std::string& what, const std::filesystem::path& path, int error) {
    throw std::filesystem::filesystem_error(what, path, std::error_code(error, std::generic_category()));
}

}  // namespace

namespace {

// The mark: the first bytes of a keyed BLAKE2b hash of the name before it,
// in hexadecimal. Eight bytes: no writer's name carries one by chance, and
// nobody without the key can make one.
constexpr std::size_t kMarkBytes = 8;
constexpr std::size_t kMarkDigits = kMarkBytes * 2;
using MarkKey = std::array<std::uint8_t, 32>;

struct MarkKeyHolder {
    std::mutex mutex;
    std::optional<MarkKey> key;
};

MarkKeyHolder& mark_key_holder() {
    static MarkKeyHolder holder;
    return holder;
}

void start_sodium() {
    if (::sodium_init() < 0) throw std::runtime_error("libsodium could not be initialised");
}

// Returns a copy taken under the lock, so hashing runs without it. The random key is made once, on
// the first call that finds none, and stays until set_atomic_write_mark_key replaces it.
MarkKey mark_key() {
    auto& holder = mark_key_holder();
    const std::lock_guard lock(holder.mutex);
    if (!holder.key) {
        start_sodium();
        MarkKey own{};
        ::randombytes_buf(own.data(), own.size());
        holder.key = own;
    }
    return *holder.key;
}

std::string mark_of(std::string_view marked, const MarkKey& key) {
    // libsodium's shortest recommended hash is 16 bytes; only the first kMarkBytes of it go into
    // the mark.
    std::array<unsigned char, crypto_generichash_BYTES_MIN> hash{};
    ::crypto_generichash(hash.data(), hash.size(), reinterpret_cast<const unsigned char*>(marked.data()), marked.size(),
                         key.data(), key.size());
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string text;
    text.reserve(kMarkDigits);
    for (std::size_t i = 0; i < kMarkBytes; ++i) {
        // High half first: byte 0xa7 becomes "a7".
        text += kDigits[hash[i] >> 4];
        text += kDigits[hash[i] & 0x0f];
    }
    return text;
}

// The digits at the end of `name`, dropped from it; empty when there are none.
std::string_view drop_digits(std::string_view& name) {
    // For "plan.tmp.42.7" this returns "7" and leaves "plan.tmp.42." in name.
    std::size_t count = 0;
    while (count < name.size() && name[name.size() - 1 - count] >= '0' && name[name.size() - 1 - count] <= '9') ++count;
    const auto digits = name.substr(name.size() - count);
    name.remove_suffix(count);
    return digits;
}

}  // namespace

void set_atomic_write_mark_key(std::span<const std::uint8_t, 32> key) {
    start_sodium();
    // A key of its own, so that a mark tells nothing of the secret key.
    MarkKey derived{};
    ::crypto_kdf_derive_from_key(derived.data(), derived.size(), 1, "savetemp", key.data());
    auto& holder = mark_key_holder();
    const std::lock_guard lock(holder.mutex);
    holder.key = derived;
}

// Name "plan.md", process 42 and count 7 give "plan.md.tmp.42.7." followed by 16 hexadecimal
// digits. The mark covers all before its dot, so renaming the file or changing a number breaks it.
std::string atomic_write_temporary_name(std::string_view name, long process, unsigned long long count) {
    std::string marked = std::string(name) + ".tmp." + std::to_string(process) + "." + std::to_string(count);
    const auto mark = mark_of(marked, mark_key());
    return marked + "." + mark;
}

std::optional<AtomicWriteTemporary> read_atomic_write_temporary(std::string_view name) {
    // "<name>.tmp.<digits>.<digits>.<mark>", and the mark the key gives.
    if (name.size() < kMarkDigits + 1) return std::nullopt;
    const auto mark = name.substr(name.size() - kMarkDigits);
    if (!std::all_of(mark.begin(), mark.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); })) {
        return std::nullopt;
    }
    const auto marked = name.substr(0, name.size() - kMarkDigits - 1);
    if (name[marked.size()] != '.') return std::nullopt;
    // Read from the right, because the file's own name may hold dots, digits or even ".tmp.". With
    // "plan.md.tmp.42.7" the count 7 goes first, then the process 42, leaving "plan.md.tmp.".
    auto rest = marked;
    if (drop_digits(rest).empty() || !rest.ends_with('.')) return std::nullopt;
    rest.remove_suffix(1);
    const auto process = drop_digits(rest);
    if (process.empty() || !rest.ends_with(".tmp.")) return std::nullopt;
    AtomicWriteTemporary temporary;
    const auto [end, error] = std::from_chars(process.data(), process.data() + process.size(), temporary.process);
    // Refuses a process number too large for long.
    if (error != std::errc() || end != process.data() + process.size()) return std::nullopt;
    const auto expected = mark_of(marked, mark_key());
    // Both sides are kMarkDigits long here, and the comparison takes the same time wherever they
    // differ.
    if (::sodium_memcmp(expected.data(), mark.data(), kMarkDigits) != 0) return std::nullopt;
    return temporary;
}

bool is_atomic_write_temporary(std::string_view name) { return read_atomic_write_temporary(name).has_value(); }

namespace {

// A temporary sibling, unique per process and call, written, flushed, given
// `mode` (exactly, when asked: the umask applies at creation) and renamed
// over the target; removed again on every failure. `target` is taken from
// the folder open as `at` (AT_FDCWD: as the path says).
void write_through_temporary(int at, const std::filesystem::path& target, std::string_view content, mode_t mode,
                             bool exact_mode) {
    namespace fs = std::filesystem;
    // Only uniqueness matters, so relaxed order is enough.
    const auto counter = g_temp_counter.fetch_add(1, std::memory_order_relaxed);
    // The same folder as the target, since a rename cannot cross file systems.
    const fs::path temp = target.parent_path() / atomic_write_temporary_name(target.filename().string(), ::getpid(), counter);

    // O_EXCL makes an existing file or link of that name an error instead of writing into it.
    const int fd = ::openat(at, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd < 0) throw_errno("cannot create temporary file", temp, errno);

    auto fail = [&](const char* what) {
        // Saved first, as close and unlinkat may overwrite errno.
        const int error = errno;
        ::close(fd);
        ::unlinkat(at, temp.c_str(), 0);
        throw_errno(what, temp, error);
    };

    const char* data = content.data();
    std::size_t left = content.size();
    while (left > 0) {
        // write may take only part of the data, so the loop moves on by what was taken; an
        // interrupted call is repeated.
        const ssize_t written = ::write(fd, data, left);
        if (written < 0) {
            if (errno == EINTR) continue;
            fail("cannot write temporary file");
        }
        data += written;
        left -= static_cast<std::size_t>(written);
    }
    // Flushed before the rename, so that after a crash the target's name does not lead to content
    // that never reached the disk.
    if (::fsync(fd) != 0) fail("cannot flush temporary file");
    if (exact_mode && ::fchmod(fd, mode & 07777) != 0) fail("cannot set the file mode");
    // Not handled by fail, which would close the descriptor a second time.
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
    // A bare file name has no parent, and there is no folder to create.
    if (target.has_parent_path()) std::filesystem::create_directories(target.parent_path());
    write_through_temporary(AT_FDCWD, target, content, static_cast<mode_t>(mode), false);
}

void write_file_atomic_in(int folder, const std::string& name, std::string_view content, unsigned int mode) {
    // Refuses names that would lead out of the folder or mean the folder itself.
    if (name.empty() || name.find('/') != std::string::npos || name == "." || name == "..") {
        throw_errno("not a file name", name, EINVAL);
    }
    write_through_temporary(folder, name, content, static_cast<mode_t>(mode), false);
}

void replace_file_atomic(const std::filesystem::path& target, std::string_view content) {
    struct stat info {};
    // A missing target fails here, before a temporary exists.
    if (::stat(target.c_str(), &info) != 0) throw_errno("cannot read the file status", target, errno);
    write_through_temporary(AT_FDCWD, target, content, info.st_mode & 07777, true);
}

std::string read_file_bytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    // The stream need not set errno, so ENOENT stands in when it is zero.
    if (!in) throw_errno("cannot open file", path, errno ? errno : ENOENT);
    // One read of the size the file has now, then whatever lies beyond it
    // (a file still growing, or one that reports no size).
    std::string content;
    std::error_code size_error;
    const auto expected = std::filesystem::file_size(path, size_error);
    if (!size_error && expected > 0) {
        content.resize(static_cast<std::size_t>(expected));
        in.read(content.data(), static_cast<std::streamsize>(expected));
        // Cuts off the unread rest if the file shrank after its size was taken. Such a short read
        // also ends the stream, so the loop below is skipped.
        content.resize(static_cast<std::size_t>(in.gcount()));
    }
    char buffer[64 * 1024];
    while (in) {
        in.read(buffer, sizeof buffer);
        if (in.gcount() <= 0) break;
        content.append(buffer, static_cast<std::size_t>(in.gcount()));
    }
    // Reaching the end sets eofbit and failbit; only badbit means a real read error.
    if (in.bad()) throw_errno("cannot read file", path, EIO);
    return content;
}

}  // namespace qorva
