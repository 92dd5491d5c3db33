#include "services/products/folders/folder_devices.hpp"

#include <sys/sysmacros.h>

#include <chrono>
#include <iterator>
#include <mutex>

#include "core/app_state.hpp"
#include "core/log.hpp"
#include "core/text.hpp"
#include "db/pool.hpp"
#include "db/product.hpp"
#include "db/row.hpp"
#include "services/products/folders/docs_folders.hpp"

namespace qorva {
namespace fs = std::filesystem;
namespace {

std::int64_t now_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

}  // namespace

FolderDevices::FolderDevices(std::function<MountTable()> read) : read_(std::move(read)) {
    if (!read_) read_ = [] { return MountTable::read(); };
    refresh_locked(true);
}

void FolderDevices::settle(Place& place) const {
    place.key.reset();
    place.inner.clear();
    if (place.path.empty()) return;
    const MountTable::Mount* root = table_ ? table_->mount_of(place.path) : nullptr;
    if (place.confirmed) {
        const auto device = static_cast<dev_t>(*place.confirmed);
        // The path led elsewhere than the table says (a link on the way):
        // the table cannot tell what lies below it either.
        if (root == nullptr || makedev(root->major, root->minor) != device) {
            place.key = file_system_lane_key(::major(device), ::minor(device));
            return;
        }
    }
    if (root == nullptr) return;
    place.key = file_system_lane_key(root->major, root->minor);
    for (const auto* mount : table_->mounts_below(place.path)) {
        place.inner.emplace_back(fs::path(mount->point).lexically_normal(), file_system_lane_key(mount->major, mount->minor));
    }
}

void FolderDevices::refresh_locked(bool force) {
    const auto now = now_ms();
    if (!force && !stale_ && table_ && now - table_read_ms_ < 1000) return;
    table_ = std::make_shared<const MountTable>(read_());
    table_read_ms_ = now;
    stale_ = false;
    for (auto& [product, known] : known_) {
        settle(known.project);
        settle(known.docs);
    }
}

void FolderDevices::remember(std::int64_t product, const fs::path& project, const fs::path& docs) {
    std::unique_lock lock(mutex_);
    refresh_locked(false);
    Known& known = known_[product];
    const auto place = [this](Place& kept, const fs::path& path) {
        const fs::path normal = path.empty() ? fs::path() : path.lexically_normal();
        if (kept.path != normal) kept.confirmed.reset();
        kept.path = normal;
        settle(kept);
    };
    place(known.project, project);
    place(known.docs, docs);
}

void FolderDevices::confirm(std::int64_t product, Folder folder, std::uint64_t device) {
    {
        // Told on every request a worker serves: mostly nothing changes, and
        // the lookups on the I/O threads are not held up for it.
        std::shared_lock lock(mutex_);
        const auto found = known_.find(product);
        if (found == known_.end()) return;
        const Place& place = folder == Folder::docs ? found->second.docs : found->second.project;
        if (place.confirmed == device && !stale_ && now_ms() - table_read_ms_ < 1000) return;
    }
    std::unique_lock lock(mutex_);
    refresh_locked(false);
    const auto found = known_.find(product);
    if (found == known_.end()) return;
    Place& place = folder == Folder::docs ? found->second.docs : found->second.project;
    if (place.confirmed == device) return;
    place.confirmed = device;
    settle(place);
}

void FolderDevices::forget(std::int64_t product) {
    std::unique_lock lock(mutex_);
    known_.erase(product);
}

void FolderDevices::mounts_changed() {
    std::unique_lock lock(mutex_);
    stale_ = true;
}

std::optional<std::string> FolderDevices::lane(std::int64_t product, Folder folder, std::string_view below) const {
    std::shared_lock lock(mutex_);
    const auto found = known_.find(product);
    if (found == known_.end()) return std::nullopt;
    const Place& place = folder == Folder::docs ? found->second.docs : found->second.project;
    if (place.inner.empty() || below.empty()) return place.key;
    // A file below a mount inside the folder: the deepest mount above it.
    const fs::path file = (place.path / fs::path(below).relative_path()).lexically_normal();
    const std::string* key = &*place.key;
    std::size_t depth = 0;
    for (const auto& [point, inner_key] : place.inner) {
        const std::size_t length = std::distance(point.begin(), point.end());
        if (length >= depth && path_lies_below(file, point)) {
            key = &inner_key;
            depth = length;
        }
    }
    return *key;
}

std::optional<std::string> FolderDevices::lane_of_path(const fs::path& path) const {
    std::shared_lock lock(mutex_);
    const MountTable::Mount* mount = table_ ? table_->mount_of(path) : nullptr;
    if (mount == nullptr) return std::nullopt;
    return file_system_lane_key(mount->major, mount->minor);
}

bool FolderDevices::knows(std::int64_t product) const {
    std::shared_lock lock(mutex_);
    return known_.contains(product);
}

FolderDevices& folder_devices(const AppState& state) { return make_feature_state<FolderDevices>(state); }

void remember_product_folders(const AppState& state, const db::ProductRow& row, bool only_unknown) {
    FolderDevices& devices = folder_devices(state);
    if (only_unknown && devices.knows(row.id)) return;
    fs::path project;
    if (row.root_path && !trim_white_space(*row.root_path).empty()) {
        project = fs::path(std::string(trim_white_space(*row.root_path)));
    }
    devices.remember(row.id, project, product_docs_root(state, row.id, row.root_path, row.docs_path));
}

void remember_all_product_folders(const AppState& state) {
    try {
        auto connection = state.db->acquire();
        for (const auto& row : db::select_rows<db::ProductRow>(*connection, "WHERE deleted = 0")) {
            remember_product_folders(state, row);
        }
    } catch (const std::exception& failure) {
        logger("qorva")->warn("the products' folders are learnt as they are used: {}", failure.what());
    }
}

}  // namespace qorva
