// The process's mount table, as /proc/self/mountinfo lists it: which file
// system a path lies on, told from the text of the path and the table the
// kernel writes from memory, so nothing asks the file system itself (which
// may be the share that hangs).
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace qorva {

// Mount points and their devices, as /proc/self/mountinfo lists them.
class MountTable {
public:
    struct Mount {
        std::uint64_t id = 0;  // the mount's own id
        std::string point;     // absolute, unescaped
        std::uint32_t major = 0;
        std::uint32_t minor = 0;
    };

    // The text of a mountinfo file; lines it cannot read are left out.
    static MountTable parse(std::string_view mountinfo);
    // This process's table; empty when it cannot be read.
    static MountTable read();

    // The mount `path` (absolute, taken lexically) lies on: the last listed
    // of those with the longest mount point above it. Nothing for a
    // relative path or an empty table.
    const Mount* mount_of(const std::filesystem::path& path) const;
    // The mounts whose point lies strictly below `path`, in table order.
    std::vector<const Mount*> mounts_below(const std::filesystem::path& path) const;
    // The mount of that id; nothing when it is not listed (any more).
    const Mount* mount_by_id(std::uint64_t id) const;

private:
    std::vector<Mount> mounts_;
};

// The name of a file system's lane: "fs:<major>:<minor>" of its device. A
// file system is keyed by its device, not by the mount it is reached
// through: bind mounts of one share hang together, so they share one lane.
std::string file_system_lane_key(std::uint32_t major, std::uint32_t minor);

// Whether `path` is `point` or lies below it, component by component
// (both taken as they are written).
bool path_lies_below(const std::filesystem::path& path, const std::filesystem::path& point);

}  // namespace qorva
