#include "os/mount_table.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <deque>
#include <fstream>
#include <iterator>
#include <thread>

namespace qorva {
namespace fs = std::filesystem;
namespace {

// Mount points are written with space, tab, newline and backslash as \ooo.
std::string unescape_mount_point(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\\' && i + 3 < text.size()) {
            const std::string_view digits = text.substr(i + 1, 3);
            unsigned value = 0;
            bool octal = digits.size() == 3;
            for (const char c : digits) {
                if (c < '0' || c > '7') octal = false;
                else value = value * 8 + static_cast<unsigned>(c - '0');
            }
            if (octal && value < 256) {
                out.push_back(static_cast<char>(value));
                i += 3;
                continue;
            }
        }
        out.push_back(text[i]);
    }
    return out;
}

std::vector<std::string_view> fields_of(std::string_view line) {
    std::vector<std::string_view> fields;
    std::size_t at = 0;
    while (at < line.size()) {
        const auto space = line.find(' ', at);
        const auto end = space == std::string_view::npos ? line.size() : space;
        if (end > at) fields.push_back(line.substr(at, end - at));
        at = end + 1;
    }
    return fields;
}

// A path's text normalised, without a trailing separator ("/" stays "/").
std::string normal_text(const fs::path& path) {
    std::string text = path.lexically_normal().string();
    while (text.size() > 1 && text.back() == '/') text.pop_back();
    return text;
}

// Whether the normalised absolute `path` is `point` or lies below it.
bool text_lies_below(std::string_view path, std::string_view point) {
    if (point == "/") return path.starts_with('/');
    return path.starts_with(point) && (path.size() == point.size() || path[point.size()] == '/');
}

template <class Number>
bool parse_number(std::string_view text, Number& value) {
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    return error == std::errc() && end == text.data() + text.size();
}

}  // namespace

bool path_lies_below(const fs::path& path, const fs::path& point) {
    auto p = path.begin();
    for (auto q = point.begin(); q != point.end(); ++q, ++p) {
        if (q->empty()) continue;  // the empty last name of "/a/"
        if (p == path.end() || *p != *q) return false;
    }
    return true;
}

std::string file_system_lane_key(std::uint32_t major, std::uint32_t minor) {
    return "fs:" + std::to_string(major) + ":" + std::to_string(minor);
}

MountTable MountTable::parse(std::string_view mountinfo) {
    MountTable table;
    std::size_t at = 0;
    while (at < mountinfo.size()) {
        const auto newline = mountinfo.find('\n', at);
        const auto end = newline == std::string_view::npos ? mountinfo.size() : newline;
        const auto fields = fields_of(mountinfo.substr(at, end - at));
        at = end + 1;
        // id, parent, major:minor, root, mount point, ...
        if (fields.size() < 5) continue;
        const auto colon = fields[2].find(':');
        if (colon == std::string_view::npos) continue;
        Mount mount;
        if (!parse_number(fields[0], mount.id) || !parse_number(fields[2].substr(0, colon), mount.major) ||
            !parse_number(fields[2].substr(colon + 1), mount.minor)) {
            continue;
        }
        mount.point = unescape_mount_point(fields[4]);
        if (!mount.point.starts_with('/')) continue;
        // Optional fields, then "-", then the file system's type.
        for (std::size_t i = 5; i + 1 < fields.size(); ++i) {
            if (fields[i] == "-") {
                mount.type = std::string(fields[i + 1]);
                break;
            }
        }
        table.normal_points_.push_back(normal_text(mount.point));
        table.mounts_.push_back(std::move(mount));
    }
    return table;
}

namespace {

// The calling thread's own view: a thread may live in a mount namespace of
// its own (the tests' shares do), which /proc/self, the process's first
// thread, does not show.
const char* mountinfo_path() {
    static const char* path =
        ::access("/proc/thread-self/mountinfo", R_OK) == 0 ? "/proc/thread-self/mountinfo" : "/proc/self/mountinfo";
    return path;
}

}  // namespace

bool MountTable::answers_locally(std::string_view type) {
    static constexpr std::array<std::string_view, 38> kLocal = {
        "ext2",     "ext3",      "ext4",     "xfs",        "btrfs",   "f2fs",       "jfs",        "reiserfs",
        "zfs",      "bcachefs",  "nilfs2",   "erofs",      "squashfs", "iso9660",   "udf",        "vfat",
        "msdos",    "exfat",     "ntfs3",    "hfsplus",    "tmpfs",   "ramfs",      "devtmpfs",   "overlay",
        "proc",     "sysfs",     "devpts",   "cgroup",     "cgroup2", "mqueue",     "hugetlbfs",  "securityfs",
        "debugfs",  "tracefs",   "configfs", "bpf",        "pstore",  "nsfs"};
    for (const auto local : kLocal) {
        if (type == local) return true;
    }
    return false;
}

MountTable MountTable::read() {
    std::ifstream in(mountinfo_path(), std::ios::binary);
    if (!in) return {};
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return parse(text);
}

std::shared_ptr<const MountTable> MountTable::current() {
    // Per thread: a thread may live in a mount namespace of its own, and
    // the kernel's mark is kept per open file, so each thread polls its own.
    struct Kept {
        int file = -1;
        ino_t space = 0;
        std::shared_ptr<const MountTable> table;
        ~Kept() {
            if (file >= 0) ::close(file);
        }
    };
    thread_local Kept kept;
    struct stat space {};
    const bool space_known = ::stat("/proc/thread-self/ns/mnt", &space) == 0;
    if (kept.table && kept.file >= 0 && (!space_known || space.st_ino == kept.space)) {
        // Each poll takes the marks made before it: no mark since the last
        // look, no change.
        pollfd look{kept.file, POLLPRI, 0};
        if (::poll(&look, 1, 0) == 0) return kept.table;
    } else {
        if (kept.file >= 0) ::close(kept.file);
        // Opened before the read: a change made after the opening but
        // before the read marks the file, so at worst the next call reads
        // a table that had already shown it.
        kept.file = ::open(mountinfo_path(), O_RDONLY | O_CLOEXEC);
        kept.space = space_known ? space.st_ino : 0;
    }
    kept.table = std::make_shared<const MountTable>(read());
    return kept.table;
}

const MountTable::Mount* MountTable::mount_of_normal(std::string_view normal) const {
    const Mount* best = nullptr;
    std::size_t best_length = 0;
    for (std::size_t i = 0; i < mounts_.size(); ++i) {
        const std::string& point = normal_points_[i];
        if (!text_lies_below(normal, point)) continue;
        // All lie above one path: the longer text is the deeper point.
        // Equal length: the later one was mounted over the earlier.
        if (best == nullptr || point.size() >= best_length) {
            best = &mounts_[i];
            best_length = point.size();
        }
    }
    return best;
}

const MountTable::Mount* MountTable::mount_of(const fs::path& path) const {
    if (!path.is_absolute()) return nullptr;
    return mount_of_normal(normal_text(path));
}

std::vector<const MountTable::Mount*> MountTable::mounts_below(const fs::path& path) const {
    std::vector<const Mount*> found;
    if (!path.is_absolute()) return found;
    const std::string normal = normal_text(path);
    for (std::size_t i = 0; i < mounts_.size(); ++i) {
        const std::string& point = normal_points_[i];
        if (point != normal && text_lies_below(point, normal)) found.push_back(&mounts_[i]);
    }
    return found;
}

const MountTable::Mount* MountTable::mount_by_id(std::uint64_t id) const {
    for (const auto& mount : mounts_) {
        if (mount.id == id) return &mount;
    }
    return nullptr;
}

std::vector<fs::path> MountTable::points_not_in(const MountTable& other) const {
    std::vector<fs::path> points;
    for (const auto& mount : mounts_) {
        if (std::find(other.mounts_.begin(), other.mounts_.end(), mount) == other.mounts_.end()) {
            points.push_back(fs::path(mount.point).lexically_normal());
        }
    }
    return points;
}

const MountTable::Mount* MountTable::mount_by_device(std::uint32_t major, std::uint32_t minor) const {
    for (const auto& mount : mounts_) {
        if (mount.major == major && mount.minor == minor) return &mount;
    }
    return nullptr;
}

std::optional<fs::path> MountTable::resolve(const fs::path& path, const ReadLink& read_link) const {
    if (!path.is_absolute()) return std::nullopt;
    // Bounded like the kernel's own walk.
    constexpr int kMostLinks = 40;
    std::deque<fs::path> todo;
    for (const auto& part : path.relative_path()) todo.push_back(part);
    fs::path done = "/";
    int links = 0;
    while (!todo.empty()) {
        const fs::path part = std::move(todo.front());
        todo.pop_front();
        if (part.empty() || part == ".") continue;
        if (part == "..") {
            done = done.parent_path();
            continue;
        }
        const fs::path next = done / part;
        const std::string next_text = normal_text(next);
        if (std::find(normal_points_.begin(), normal_points_.end(), next_text) != normal_points_.end()) {
            done = next;
            continue;
        }
        const Mount* around = mount_of_normal(normal_text(done));
        if (around == nullptr || !answers_locally(around->type)) {
            // Looking further would ask the file system that may not answer.
            fs::path rest = next;
            for (const auto& left : todo) rest /= left;
            return rest.lexically_normal();
        }
        const auto target = read_link(next);
        if (!target) {
            done = next;
            continue;
        }
        if (++links > kMostLinks) return std::nullopt;
        const fs::path to(*target);
        if (to.is_absolute()) done = "/";
        const fs::path relative = to.relative_path();
        const std::vector<fs::path> parts(relative.begin(), relative.end());
        for (auto it = parts.rbegin(); it != parts.rend(); ++it) todo.push_front(*it);
    }
    return done.lexically_normal();
}

std::optional<std::string> MountTable::folder_lane(const fs::path& path) const {
    const Mount* own = mount_of(path);
    if (own == nullptr) return std::nullopt;
    const std::string own_key = file_system_lane_key(own->major, own->minor);
    // Another local disk below costs nothing to wait on; a share does.
    std::vector<std::string> inner;
    for (const auto* mount : mounts_below(path)) {
        if (answers_locally(mount->type)) continue;
        std::string key = file_system_lane_key(mount->major, mount->minor);
        if (key != own_key && std::find(inner.begin(), inner.end(), key) == inner.end()) inner.push_back(std::move(key));
    }
    if (inner.empty()) return own_key;
    std::string joined;
    for (const auto& key : inner) joined += (joined.empty() ? "" : "+") + key;
    return joined;
}

std::optional<fs::path> MountTable::resolve(const fs::path& path) const {
    return resolve(path, [](const fs::path& name) -> std::optional<std::string> {
        std::array<char, 4096> buffer{};
        const auto length = ::readlink(name.c_str(), buffer.data(), buffer.size());
        // Not a link, gone, or no right to look: the name as it is.
        if (length <= 0 || static_cast<std::size_t>(length) >= buffer.size()) return std::nullopt;
        return std::string(buffer.data(), static_cast<std::size_t>(length));
    });
}

struct MountWatch::State {
    int stop = -1;
    std::thread thread;
};

MountWatch::MountWatch(std::function<void(bool table_changed)> changed, std::chrono::milliseconds every)
    : state_(std::make_shared<State>()) {
    state_->stop = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    const int stop = state_->stop;
    state_->thread = std::thread([stop, changed = std::move(changed), every] {
        // A burst of mounts (a container host, a desktop mounting a disk's
        // partitions) is read once: the marks that come within this long of
        // the first are taken by the same read.
        constexpr int kCoalesceMs = 100;
        const int table = ::open(mountinfo_path(), O_RDONLY | O_CLOEXEC);
        changed(true);
        for (;;) {
            // A descriptor that could not be made (-1) is passed over.
            std::array<pollfd, 2> watched{pollfd{stop, POLLIN, 0}, pollfd{table, POLLPRI, 0}};
            const int ready = ::poll(watched.data(), watched.size(), static_cast<int>(every.count()));
            if (ready < 0 && errno != EINTR) break;
            if (stop < 0 || (watched[0].revents & POLLIN) != 0) break;
            const bool marked = (watched[1].revents & (POLLPRI | POLLERR)) != 0;
            if (marked) {
                // Each poll takes the marks made before it: wait out the
                // burst, then take those made meanwhile, then read once.
                std::array<pollfd, 1> stopping{pollfd{stop, POLLIN, 0}};
                if (::poll(stopping.data(), stopping.size(), kCoalesceMs) > 0) break;
                pollfd again{table, POLLPRI, 0};
                [[maybe_unused]] const int taken = ::poll(&again, 1, 0);
            }
            changed(marked);
        }
        if (table >= 0) ::close(table);
    });
}

MountWatch::~MountWatch() {
    if (state_->stop >= 0) {
        const std::uint64_t one = 1;
        [[maybe_unused]] const auto written = ::write(state_->stop, &one, sizeof one);
    }
    if (state_->thread.joinable()) state_->thread.join();
    if (state_->stop >= 0) ::close(state_->stop);
}

}  // namespace qorva
