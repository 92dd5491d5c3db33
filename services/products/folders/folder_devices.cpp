#include "services/products/folders/folder_devices.hpp"

#include <sys/sysmacros.h>

#include <charconv>
#include <chrono>
#include <iterator>
#include <mutex>
#include <tuple>

#include <fmt/format.h>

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

FolderDevices::FolderDevices(std::function<MountTable()> read, MountTable::ReadLink read_link)
    : read_(std::move(read)), read_link_(std::move(read_link)) {
    if (!read_) read_ = [] { return MountTable::read(); };
    refresh(true);
}

FolderDevices::~FolderDevices() { watch_.reset(); }

void FolderDevices::follow_mounts(std::chrono::milliseconds every, std::chrono::milliseconds full_walk) {
    {
        std::unique_lock lock(mutex_);
        full_walk_ms_ = full_walk.count();
    }
    following_.store(true);
    watch_ = std::make_unique<MountWatch>([this](bool table_changed) { refresh(true, table_changed); }, every);
}

fs::path FolderDevices::resolved(const MountTable& table, const fs::path& path) const {
    if (path.empty()) return {};
    const auto real = read_link_ ? table.resolve(path, read_link_) : table.resolve(path);
    // A loop of links: the path as written (its first look fails anyway).
    return real ? *real : path;
}

void FolderDevices::settle(Place& place) const {
    place.key.reset();
    place.own_key.reset();
    place.inner.clear();
    if (place.path.empty()) return;
    const fs::path& at = place.real.empty() ? place.path : place.real;
    const MountTable::Mount* root = table_ ? table_->mount_of(at) : nullptr;
    if (place.confirmed && place.confirmed_on != (root != nullptr ? root->id : 0)) {
        place.confirmed.reset();
        place.confirmed_mount.reset();
    }
    if (place.confirmed) {
        // The path led elsewhere than the table says: the table cannot
        // tell what lies below it either. The mount it was opened through
        // tells where, as the table keys it; the device only when the
        // mount is not known.
        const MountTable::Mount* opened =
            place.confirmed_mount && table_ ? table_->mount_by_id(*place.confirmed_mount) : nullptr;
        if (opened != nullptr) {
            if (opened != root) {
                place.key = place.own_key = file_system_lane_key(opened->major, opened->minor);
                return;
            }
        } else {
            const auto device = static_cast<dev_t>(*place.confirmed);
            if (root == nullptr || makedev(root->major, root->minor) != device) {
                place.key = place.own_key = file_system_lane_key(::major(device), ::minor(device));
                return;
            }
        }
    }
    if (root == nullptr) return;
    place.own_key = file_system_lane_key(root->major, root->minor);
    place.key = table_->folder_lane(at);
    for (const auto* mount : table_->mounts_below(at)) {
        place.inner.emplace_back(fs::path(mount->point).lexically_normal(), file_system_lane_key(mount->major, mount->minor));
    }
}

bool FolderDevices::due() const {
    if (watch_) return false;  // the watch reads it as it changes
    return stale_ || !table_ || now_ms() - table_read_ms_ >= 1000;
}

void FolderDevices::refresh(bool force, bool table_changed) {
    // The folders as they are named now; their links are followed outside
    // the lock (the lookups on the I/O threads go on meanwhile).
    struct Named {
        fs::path project, docs, project_real, docs_real;
    };
    std::unordered_map<std::int64_t, Named> named;
    std::shared_ptr<const MountTable> kept;
    {
        std::shared_lock lock(mutex_);
        if (!force && !due()) return;
        kept = table_;
    }
    auto table = kept;
    bool table_moved = false;
    // The mount points that came or went: only folders on their way (below
    // one, or with one below them) are settled anew.
    std::vector<fs::path> moved_points;
    if (table_changed || !kept) {
        auto read = std::make_shared<const MountTable>(read_());
        // What did not change is kept: the same table settles nothing anew.
        table_moved = !kept || !(*read == *kept);
        if (table_moved && kept) {
            moved_points = kept->points_not_in(*read);
            for (auto& point : read->points_not_in(*kept)) moved_points.push_back(std::move(point));
        }
        if (table_moved) table = std::move(read);
    }
    bool walk = table_moved && !kept;
    {
        std::shared_lock lock(mutex_);
        // Without the watch a worker's look is due once a second at most,
        // and follows every product's links as it always did.
        walk = walk || !following_.load() || now_ms() - walked_ms_ >= full_walk_ms_;
        const auto on_the_way = [&](const Place& place) {
            for (const fs::path* at : {&place.path, &place.real}) {
                if (at->empty()) continue;
                for (const auto& point : moved_points) {
                    if (path_lies_below(*at, point) || path_lies_below(point, *at)) return true;
                }
            }
            return false;
        };
        for (const auto& [product, known] : known_) {
            // At rest nobody asks: nothing is looked at but the table's mark.
            const bool asked = known.asked.exchange(false, std::memory_order_relaxed);
            if (!asked && !walk && !on_the_way(known.project) && !on_the_way(known.docs)) continue;
            named[product] = Named{known.project.path, known.docs.path, {}, {}};
        }
    }
    for (auto& [product, folders] : named) {
        folders.project_real = resolved(*table, folders.project);
        folders.docs_real = resolved(*table, folders.docs);
    }
    std::vector<std::string> moves;
    {
        std::unique_lock lock(mutex_);
        table_ = table;
        table_read_ms_ = now_ms();
        if (walk) walked_ms_ = table_read_ms_;
        stale_ = false;
        bool moved = false;
        for (auto& [product, known] : known_) {
            const auto found = named.find(product);
            // Nothing on its way changed: as it was.
            if (found == named.end()) continue;
            const auto again = [&](Place& place, const fs::path& was_named, const fs::path& real, const char* folder) {
                // A folder named anew meanwhile was settled by remember().
                if (was_named != place.path) return;
                if (place.real == real && !table_moved) return;
                place.real = real;
                const auto before = place.key;
                const auto before_own = place.own_key;
                const auto before_inner = place.inner;
                settle(place);
                if (place.key == before && place.own_key == before_own && place.inner == before_inner) return;
                moved = true;
                if (place.key != before) {
                    moves.push_back(fmt::format("product={} folder={} from={} to={} path={}", product, folder,
                                                before.value_or("-"), place.key.value_or("-"), place.real.string()));
                }
            };
            const Named none;
            const Named& folders = found != named.end() ? found->second : none;
            again(known.project, folders.project, folders.project_real, "project");
            again(known.docs, folders.docs, folders.docs_real, "docs");
        }
        if (moved) epoch_.fetch_add(1, std::memory_order_acq_rel);
    }
    // A request of such a folder waits in its new lane from now on.
    for (const auto& move : moves) logger("qorva")->info("folder lane moved {}", move);
}

void FolderDevices::remember(std::int64_t product, const fs::path& project, const fs::path& docs) {
    refresh(false);
    const fs::path project_normal = project.empty() ? fs::path() : project.lexically_normal();
    const fs::path docs_normal = docs.empty() ? fs::path() : docs.lexically_normal();
    std::shared_ptr<const MountTable> table;
    {
        std::shared_lock lock(mutex_);
        table = table_;
    }
    const fs::path project_real = table ? resolved(*table, project_normal) : project_normal;
    const fs::path docs_real = table ? resolved(*table, docs_normal) : docs_normal;
    std::unique_lock lock(mutex_);
    Known& known = known_[product];
    bool moved = false;
    const auto place = [&](Place& kept, const fs::path& normal, const fs::path& real) {
        if (kept.path != normal) {
            kept.confirmed.reset();
            kept.confirmed_mount.reset();
        }
        kept.path = normal;
        kept.real = real;
        const auto before = kept.key;
        const auto before_own = kept.own_key;
        settle(kept);
        if (kept.key != before || kept.own_key != before_own) moved = true;
    };
    place(known.project, project_normal, project_real);
    place(known.docs, docs_normal, docs_real);
    if (moved) epoch_.fetch_add(1, std::memory_order_acq_rel);
}

void FolderDevices::confirm(std::int64_t product, Folder folder, std::uint64_t device,
                            std::optional<std::uint64_t> mount) {
    {
        // Told on every request a worker serves: mostly nothing changes, and
        // the lookups on the I/O threads are not held up for it.
        std::shared_lock lock(mutex_);
        const auto found = known_.find(product);
        if (found == known_.end()) return;
        const Place& place = folder == Folder::docs ? found->second.docs : found->second.project;
        if (place.confirmed == device && place.confirmed_mount == mount && !due()) return;
    }
    refresh(false);
    std::unique_lock lock(mutex_);
    const auto found = known_.find(product);
    if (found == known_.end()) return;
    Place& place = folder == Folder::docs ? found->second.docs : found->second.project;
    if (place.confirmed == device && place.confirmed_mount == mount) return;
    place.confirmed = device;
    place.confirmed_mount = mount;
    const fs::path& at = place.real.empty() ? place.path : place.real;
    const MountTable::Mount* root = table_ ? table_->mount_of(at) : nullptr;
    place.confirmed_on = root != nullptr ? root->id : 0;
    const auto before = place.key;
    settle(place);
    if (place.key != before) epoch_.fetch_add(1, std::memory_order_acq_rel);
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
    // Its links are followed at the next look; most lookups find it marked.
    if (!found->second.asked.load(std::memory_order_relaxed)) found->second.asked.store(true, std::memory_order_relaxed);
    const Place& place = folder == Folder::docs ? found->second.docs : found->second.project;
    if (below.empty() || !place.own_key) return place.key;
    if (place.inner.empty()) return place.own_key;
    // A file below a mount inside the folder: the deepest mount above it.
    const fs::path& at = place.real.empty() ? place.path : place.real;
    const fs::path file = (at / fs::path(below).relative_path()).lexically_normal();
    const std::string* key = &*place.own_key;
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

namespace {

// The mount of one part of a lane key ("fs:0:52"), if the table lists it.
const MountTable::Mount* mount_of_part(const MountTable& table, std::string_view part) {
    const auto number = [](std::string_view text, std::uint32_t& out) {
        const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), out);
        return error == std::errc() && end == text.data() + text.size();
    };
    if (!part.starts_with("fs:")) return nullptr;
    part.remove_prefix(3);
    const auto colon = part.find(':');
    std::uint32_t major = 0;
    std::uint32_t minor = 0;
    if (colon == std::string_view::npos || !number(part.substr(0, colon), major) ||
        !number(part.substr(colon + 1), minor)) {
        return nullptr;
    }
    return table.mount_by_device(major, minor);
}

// Calls `each` with every part of `key` between the joiners.
template <class Each>
void for_each_part(std::string_view key, std::string_view joiners, Each&& each) {
    for (std::size_t at = 0; at <= key.size();) {
        const auto next = key.find_first_of(joiners, at);
        each(key.substr(at, next == std::string_view::npos ? std::string_view::npos : next - at));
        if (next == std::string_view::npos) break;
        at = next + 1;
    }
}

}  // namespace

bool FolderDevices::answers_locally(std::string_view key) const {
    std::shared_lock lock(mutex_);
    if (!table_) return false;
    // "fs:0:52", or for a folder with shares below it "fs:0:52+fs:0:60".
    bool local = true;
    for_each_part(key, "+", [&](std::string_view part) {
        const MountTable::Mount* mount = mount_of_part(*table_, part);
        if (mount == nullptr || !MountTable::answers_locally(mount->type)) local = false;
    });
    return local;
}

std::string FolderDevices::place_of_lane(std::string_view key) const {
    std::shared_lock lock(mutex_);
    if (!table_) return {};
    // A model's lane beside a share joins the share's key with "|".
    std::string found;
    for_each_part(key, "+|", [&](std::string_view part) {
        const MountTable::Mount* mount = found.empty() ? mount_of_part(*table_, part) : nullptr;
        if (mount != nullptr && !MountTable::answers_locally(mount->type)) found = mount->point;
    });
    return found;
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
