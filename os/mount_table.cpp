#include "os/mount_table.hpp"

#include <charconv>
#include <fstream>
#include <iterator>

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
        table.mounts_.push_back(std::move(mount));
    }
    return table;
}

MountTable MountTable::read() {
    std::ifstream in("/proc/self/mountinfo", std::ios::binary);
    if (!in) return {};
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return parse(text);
}

const MountTable::Mount* MountTable::mount_of(const fs::path& path) const {
    if (!path.is_absolute()) return nullptr;
    const fs::path normal = path.lexically_normal();
    const Mount* best = nullptr;
    std::size_t best_length = 0;
    for (const auto& mount : mounts_) {
        const fs::path point(mount.point);
        if (!path_lies_below(normal, point)) continue;
        const std::size_t length = std::distance(point.begin(), point.end());
        // Equal length: the later one was mounted over the earlier.
        if (best == nullptr || length >= best_length) {
            best = &mount;
            best_length = length;
        }
    }
    return best;
}

std::vector<const MountTable::Mount*> MountTable::mounts_below(const fs::path& path) const {
    std::vector<const Mount*> found;
    if (!path.is_absolute()) return found;
    const fs::path normal = path.lexically_normal();
    for (const auto& mount : mounts_) {
        const fs::path point(mount.point);
        if (path_lies_below(point, normal) && point.lexically_normal() != normal) found.push_back(&mount);
    }
    return found;
}

const MountTable::Mount* MountTable::mount_by_id(std::uint64_t id) const {
    for (const auto& mount : mounts_) {
        if (mount.id == id) return &mount;
    }
    return nullptr;
}

}  // namespace qorva
