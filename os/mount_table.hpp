// The process's mount table, as /proc/self/mountinfo lists it: which file
// system a path lies on, told from the text of the path and the table the
// kernel writes from memory, so nothing asks the file system itself (which
// may be the share that hangs).
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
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
        std::string type;  // "ext4", "nfs4", "fuse.sshfs", ...
        bool operator==(const Mount&) const = default;
    };
    bool operator==(const MountTable&) const = default;

    // Whether a file system of this type answers from this machine's own
    // disks or memory: a look at a name on it is safe to make. Shares,
    // FUSE file systems and any type not known to be local may not answer.
    static bool answers_locally(std::string_view type);

    // The text of a mountinfo file; lines it cannot read are left out.
    static MountTable parse(std::string_view mountinfo);
    // This process's table; empty when it cannot be read.
    static MountTable read();
    // The calling thread's table as of now, read again only when the kernel
    // has marked a mount or an unmount in its namespace since this thread
    // last read it (or the thread moved to another namespace): a call costs
    // two system calls, not a read of every line, however many mounts the
    // machine has. The table stays valid for as long as it is held.
    static std::shared_ptr<const MountTable> current();

    // The mount `path` (absolute, taken lexically) lies on: the last listed
    // of those with the longest mount point above it. Nothing for a
    // relative path or an empty table.
    const Mount* mount_of(const std::filesystem::path& path) const;
    // The mounts whose point lies strictly below `path`, in table order.
    std::vector<const Mount*> mounts_below(const std::filesystem::path& path) const;
    // The mount of that id; nothing when it is not listed (any more).
    const Mount* mount_by_id(std::uint64_t id) const;
    // The mount points of the mounts this table lists and `other` does not
    // (a mount that came, went or changed its device), normalised.
    std::vector<std::filesystem::path> points_not_in(const MountTable& other) const;
    // A mount of that device; nothing when none is listed.
    const Mount* mount_by_device(std::uint32_t major, std::uint32_t minor) const;

    // Where `path` (absolute) really leads: its symbolic links followed
    // one component at a time by `read_link` (nothing: not a link), which
    // is asked only of names inside a file system that answers locally,
    // never of a mount point (its own look goes to the mounted file
    // system). Once the way enters one that may not answer, the rest is
    // taken as written. Nothing for a relative path, a loop of links or
    // a link that cannot be read.
    using ReadLink = std::function<std::optional<std::string>(const std::filesystem::path&)>;
    std::optional<std::filesystem::path> resolve(const std::filesystem::path& path, const ReadLink& read_link) const;
    // The same with readlink(2).
    std::optional<std::filesystem::path> resolve(const std::filesystem::path& path) const;

    // The lane of work on the whole folder at `path` (absolute, its links
    // resolved): its file system's, or, when file systems that may not
    // answer are mounted below it, theirs: such work enters them too, and
    // its own may answer while they hang ("fs:0:52", "fs:0:52+fs:0:60", in
    // table order). Nothing
    // for a relative path or an empty table.
    std::optional<std::string> folder_lane(const std::filesystem::path& path) const;

private:
    // The mount whose normalised point `normal` (no trailing separator)
    // lies on; see mount_of.
    const Mount* mount_of_normal(std::string_view normal) const;

    std::vector<Mount> mounts_;
    // Each mount's point normalised, without a trailing separator ("/"
    // stays "/"), so a look compares text instead of making paths.
    std::vector<std::string> normal_points_;
};

// Follows the mount table as it changes: the kernel marks the mountinfo
// file at every mount and unmount in the namespace (poll with POLLPRI), and
// a thread of the watch's own calls `changed(true)` then, the marks of a
// burst of changes coalesced into one call at most every tenth of a second,
// and `changed(false)` every `every` without a mark (links may be swapped
// meanwhile, which the kernel does not signal). The first call, with true,
// comes at once. Nothing else waits on it: `changed` runs on the watch's
// thread only, which is in the mount namespace of the thread that made the
// watch.
class MountWatch {
public:
    MountWatch(std::function<void(bool table_changed)> changed, std::chrono::milliseconds every);
    // Stops the thread and waits for it (a call under way ends first).
    ~MountWatch();
    MountWatch(const MountWatch&) = delete;
    MountWatch& operator=(const MountWatch&) = delete;

    struct State;

private:
    std::shared_ptr<State> state_;
};

// The name of a file system's lane: "fs:<major>:<minor>" of its device. A
// file system is keyed by its device, not by the mount it is reached
// through: bind mounts of one share hang together, so they share one lane.
std::string file_system_lane_key(std::uint32_t major, std::uint32_t minor);

// Whether `path` is `point` or lies below it, component by component
// (both taken as they are written).
bool path_lies_below(const std::filesystem::path& path, const std::filesystem::path& point);

}  // namespace qorva
