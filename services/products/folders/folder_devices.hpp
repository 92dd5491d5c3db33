// Which file system each product's folders lie on, told at once: the key
// of the lane its requests wait in, so one share that stops answering costs
// its lane's workers however many products lie on it, and nothing else.
//
// The lookups ask no file system. A folder's file system is found in the
// process's mount table (/proc/self/mountinfo, which the kernel writes from
// memory) by the longest mount point its real path lies below, so a share
// mounted inside a local folder is told apart from that folder, and work on
// the whole folder is in the lane of the shares it goes into. The real path
// follows the folder's links where they lie on a local file system (never
// a look into a share, see MountTable::resolve), so a folder moved onto a
// share with a link left in its place is in the share's lane. A worker that
// has opened a folder may tell its real device, which is kept over the
// table's answer. While the map follows the mounts (follow_mounts), the
// table is read again once per change the kernel tells of (a burst of
// changes read once), every folder settled again only when the table read
// differs from the one kept, and the links of the products asked for since
// the last look followed every second, every product's every half minute;
// else workers read it (remember, confirm), at most once a second. The
// lookups on the I/O threads read what is kept, also while a request
// waits for its lane.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "os/mount_table.hpp"

namespace qorva {

struct AppState;
namespace db {
struct ProductRow;
}

class FolderDevices {
public:
    enum class Folder { project, docs };

    // Reads the mount table once; `read` reads it (this process's own
    // when unset), `read_link` follows a link (readlink(2) when unset).
    explicit FolderDevices(std::function<MountTable()> read = {}, MountTable::ReadLink read_link = {});
    ~FolderDevices();

    // From now on the map follows the mount table on a thread of its own:
    // at once when the kernel tells of a mount or an unmount, and every
    // `every` for links swapped meanwhile (those of the products asked for
    // since; every product's each `full_walk`).
    void follow_mounts(std::chrono::milliseconds every = std::chrono::seconds(1),
                       std::chrono::milliseconds full_walk = std::chrono::seconds(30));

    // Grows each time any folder's lane changes: what was keyed before may
    // be keyed elsewhere now.
    std::uint64_t epoch() const noexcept { return epoch_.load(std::memory_order_acquire); }

    // The product's folders as its row names them (the project folder may
    // be empty). No file system access; the mount table is read again when
    // it was read more than a second ago.
    void remember(std::int64_t product, const std::filesystem::path& project, const std::filesystem::path& docs);
    // A worker that opened `folder` of `product` found it on `device`
    // (st_dev), through the mount of id `mount` when the kernel tells it.
    // The mount, when the table lists it, names the lane: its files may tell
    // another device than the mount table does (a btrfs subvolume).
    void confirm(std::int64_t product, Folder folder, std::uint64_t device,
                 std::optional<std::uint64_t> mount = std::nullopt);
    void forget(std::int64_t product);
    bool knows(std::int64_t product) const;

    // The lane key of `folder` of `product`, or of the file `below` it (a
    // relative path inside it, as a request names it): "fs:<major>:<minor>"
    // of its file system; nothing when the product is not known here (or
    // has no such folder). From memory only.
    std::optional<std::string> lane(std::int64_t product, Folder folder, std::string_view below = {}) const;
    // The same for a folder a request names, not a product's.
    std::optional<std::string> lane_of_path(const std::filesystem::path& path) const;

    // Whether lane `key` (as lane() names one: "fs:<major>:<minor>", or
    // those of a folder and the shares below it joined by "+") is only of
    // file systems the table lists and that answer from this machine's own
    // disks or memory. From memory only.
    bool answers_locally(std::string_view key) const;
    // Where lane `key` lies, as the user knows it: the mount point of the
    // first share it names; empty when it names none the table lists (a
    // local disk is not what fails to answer). From memory only.
    std::string place_of_lane(std::string_view key) const;

    // The mount table is read again at the next remember() or confirm().
    void mounts_changed();

private:
    struct Place {
        std::filesystem::path path;  // normalised lexically; empty: none
        std::filesystem::path real;  // its links followed (as far as is safe)
        std::optional<std::uint64_t> confirmed;
        std::optional<std::uint64_t> confirmed_mount;
        // The table's mount of the path when the device was confirmed: a
        // confirmation tells nothing once another is mounted there.
        std::uint64_t confirmed_on = 0;
        // Worked out when the path, the device or the table changes, so a
        // lookup is a copy: the lane of work on the whole folder, the lane
        // of its own file system, and the mounts inside the folder with
        // theirs (mostly none), deepest last.
        std::optional<std::string> key;
        std::optional<std::string> own_key;
        std::vector<std::pair<std::filesystem::path, std::string>> inner;
    };
    void settle(Place& place) const;
    struct Known {
        Place project;
        Place docs;
        // A lane of it was asked for since its links were last followed.
        mutable std::atomic<bool> asked{false};
    };

    // Reads the table when it is due (or `force`), follows every folder's
    // links outside the lock and settles each folder's lane. Without
    // `table_changed` (the watch's look for links), the table kept stands
    // and only the links of the products asked for are followed, unless a
    // whole walk is due.
    void refresh(bool force, bool table_changed = true);
    bool due() const;
    std::filesystem::path resolved(const MountTable& table, const std::filesystem::path& path) const;

    std::function<MountTable()> read_;
    MountTable::ReadLink read_link_;
    mutable std::shared_mutex mutex_;
    std::shared_ptr<const MountTable> table_;
    std::int64_t table_read_ms_ = 0;
    std::int64_t walked_ms_ = 0;  // the last time every product's links were followed
    std::int64_t full_walk_ms_ = 30'000;
    std::atomic<bool> following_{false};  // set before the watch's first look
    bool stale_ = true;
    std::unordered_map<std::int64_t, Known> known_;
    std::atomic<std::uint64_t> epoch_{0};
    // Last: stopped before the rest goes.
    std::unique_ptr<MountWatch> watch_;
};

// The server's map: the feature's slot of the application state.
FolderDevices& folder_devices(const AppState& state);

// Remembers the folders of product `row` (its project folder, when it
// names one, and its docs root), unless `only_unknown` and they are known
// already. No file system access.
void remember_product_folders(const AppState& state, const db::ProductRow& row, bool only_unknown = false);
// The same for every live product (at start-up). A database failure is
// logged and leaves the products to be learnt as they are used.
void remember_all_product_folders(const AppState& state);

}  // namespace qorva
