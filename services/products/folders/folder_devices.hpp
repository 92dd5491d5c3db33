// Which file system each product's folders lie on, told at once: the key
// of the lane its requests wait in, so one share that stops answering costs
// its lane's workers however many products lie on it, and nothing else.
//
// Nothing here asks a file system. A folder's file system is found in the
// process's mount table (/proc/self/mountinfo, which the kernel writes from
// memory) by the longest mount point its path lies below, so a share
// mounted inside a local folder is told apart from that folder; a worker
// that has opened a folder may tell its real device (the path went through
// a link onto another file system), which is kept over the table's answer.
// The table is read again by workers only (remember, confirm), at most once
// a second; the lookups on the I/O threads read what is kept.
#pragma once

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
    // when unset).
    explicit FolderDevices(std::function<MountTable()> read = {});

    // The product's folders as its row names them (the project folder may
    // be empty). No file system access; the mount table is read again when
    // it was read more than a second ago.
    void remember(std::int64_t product, const std::filesystem::path& project, const std::filesystem::path& docs);
    // A worker that opened `folder` of `product` found it on `device`
    // (st_dev).
    void confirm(std::int64_t product, Folder folder, std::uint64_t device);
    void forget(std::int64_t product);
    bool knows(std::int64_t product) const;

    // The lane key of `folder` of `product`, or of the file `below` it (a
    // relative path inside it, as a request names it): "fs:<major>:<minor>"
    // of its file system; nothing when the product is not known here (or
    // has no such folder). From memory only.
    std::optional<std::string> lane(std::int64_t product, Folder folder, std::string_view below = {}) const;
    // The same for a folder a request names, not a product's.
    std::optional<std::string> lane_of_path(const std::filesystem::path& path) const;

    // The mount table is read again at the next remember() or confirm().
    void mounts_changed();

private:
    struct Place {
        std::filesystem::path path;  // normalised lexically; empty: none
        std::optional<std::uint64_t> confirmed;
        // Worked out when the path, the device or the table changes, so a
        // lookup is a copy: the folder's lane, and the mounts inside the
        // folder with theirs (mostly none), deepest last.
        std::optional<std::string> key;
        std::vector<std::pair<std::filesystem::path, std::string>> inner;
    };
    void settle(Place& place) const;
    struct Known {
        Place project;
        Place docs;
    };

    void refresh_locked(bool force);

    std::function<MountTable()> read_;
    mutable std::shared_mutex mutex_;
    std::shared_ptr<const MountTable> table_;
    std::int64_t table_read_ms_ = 0;
    bool stale_ = true;
    std::unordered_map<std::int64_t, Known> known_;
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
