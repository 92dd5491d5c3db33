#include "services/docs_export/preview_cache.hpp"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <atomic>
#include <optional>
#include <system_error>

#include "core/app_state.hpp"
#include "core/open_file.hpp"
#include "services/products/folders/real_folders.hpp"

namespace qorva::docs_export {
namespace fs = std::filesystem;
namespace {

std::string_view without_trailing_slashes(std::string_view path) {
    while (path.size() > 1 && path.ends_with('/')) path.remove_suffix(1);
    return path;
}

// The top folder of the mount that `real` (a path with no link) lies on.
std::optional<fs::path> mount_top(const fs::path& real) {
    for (fs::path at = real;; at = at.parent_path()) {
        struct statx info {};
        if (::statx(AT_FDCWD, at.c_str(), AT_SYMLINK_NOFOLLOW, STATX_BASIC_STATS, &info) != 0) return std::nullopt;
        if ((info.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) == 0) return std::nullopt;
        if ((info.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0) return at;
        if (at == at.parent_path()) return std::nullopt;
    }
}

std::optional<std::uint64_t> mount_id(int descriptor) {
    struct statx info {};
    if (::statx(descriptor, "", AT_EMPTY_PATH | AT_STATX_DONT_SYNC, STATX_MNT_ID, &info) != 0) return std::nullopt;
    if ((info.stx_mask & STATX_MNT_ID) == 0) return std::nullopt;
    return info.stx_mnt_id;
}

}  // namespace

bool PreviewRoots::leads_to(const fs::path& path, const Root& root) {
    open_how how{};
    how.flags = O_PATH | O_DIRECTORY | O_CLOEXEC;
    how.resolve = RESOLVE_CACHED | RESOLVE_NO_MAGICLINKS;
    // O_PATH: no filesystem is asked to open anything; RESOLVE_CACHED: no
    // name is looked up that the kernel does not hold.
    int fd = -1;
    for (int attempt = 0; attempt < 3; ++attempt) {  // EAGAIN: see OpenFile::open_at_once
        fd = static_cast<int>(::syscall(SYS_openat2, AT_FDCWD, path.c_str(), &how, sizeof how));
        if (fd >= 0 || errno != EAGAIN) break;
    }
    if (fd < 0) return false;
    struct statx info {};
    // From the kernel's own record, not asked of the filesystem again.
    const bool same = ::statx(fd, "", AT_EMPTY_PATH | AT_STATX_DONT_SYNC, STATX_INO, &info) == 0 &&
                      makedev(info.stx_dev_major, info.stx_dev_minor) == root.device && info.stx_ino == root.inode;
    ::close(fd);
    return same;
}

bool PreviewRoots::on_root_mount(const OpenFile& file, const Root& root) {
    if (file.stamp().device != root.device) return false;
    // A bind mount of a folder of the same file system has the same device:
    // only the mount id tells it apart.
    if (!root.mount_id) return true;
    const auto own = file.mount_id() ? file.mount_id() : mount_id(file.descriptor());
    return own && *own == *root.mount_id;
}

PreviewRoots::Root::Root(fs::path real_path, bool exact_path, int folder_fd, std::uint64_t device_id,
                         std::uint64_t inode_number)
    : real(std::move(real_path)), exact(exact_path), folder(folder_fd), device(device_id), inode(inode_number) {}

PreviewRoots::Root::~Root() {
    ::close(folder);
    if (mount >= 0) ::close(mount);
}

std::shared_ptr<const PreviewRoots::Root> PreviewRoots::root(const fs::path& root, bool fresh) {
    // The folder at the root's path now; resolved again when it is another
    // one than the folder resolved before (the path relinked or replaced).
    struct stat status {};
    if (::stat(root.c_str(), &status) != 0 || !S_ISDIR(status.st_mode)) return nullptr;
    const std::string& key = root.native();
    if (!fresh) {
        std::lock_guard lock(mutex_);
        const auto known = roots_.find(key);
        if (known != roots_.end() && known->second->device == status.st_dev && known->second->inode == status.st_ino) {
            return known->second;
        }
    }
    std::error_code ec;
    fs::path real = fs::canonical(root, ec);
    if (ec) return nullptr;
    // Walked from the project folder with no link on the way: a docs root
    // reached through one is not served at all.
    const int folder = open_docs_folder_quietly(root).release();
    if (folder < 0) return nullptr;
    struct stat opened {};
    if (::fstat(folder, &opened) != 0) {
        ::close(folder);
        return nullptr;
    }
    const bool exact = real.native() == without_trailing_slashes(key);
    auto made = std::make_shared<Root>(real, exact, folder, static_cast<std::uint64_t>(opened.st_dev),
                                       static_cast<std::uint64_t>(opened.st_ino));
    made->local = OpenFile::local_filesystem(folder);
    made->mount_id = mount_id(folder);
    if (const auto top = exact && made->local ? mount_top(real) : std::nullopt) {
        made->mount = ::open(top->c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        made->below_mount = real.lexically_relative(*top).native();
        // Mounted over meanwhile: the files are for the checks by stat.
        if (made->mount >= 0 && mount_id(made->mount) != mount_id(folder)) {
            ::close(made->mount);
            made->mount = -1;
        }
    }
    std::shared_ptr<const Root> resolved = std::move(made);
    std::lock_guard lock(mutex_);
    // Each kept root holds a folder open: a server that has previewed more
    // roots than this starts over rather than run out of descriptors.
    if (roots_.size() >= kRoots && !roots_.contains(key)) roots_.clear();
    roots_[key] = resolved;
    changes_.fetch_add(1, std::memory_order_release);
    return resolved;
}

namespace {

std::atomic<std::uint64_t> g_next_roots{1};

// The root a thread was handed last, with the count of kept roots then.
struct RootOnThread {
    std::uint64_t roots = 0;
    std::uint64_t changes = 0;
    std::string key;
    std::shared_ptr<const PreviewRoots::Root> root;
};

thread_local RootOnThread t_root;

}  // namespace

PreviewRoots::PreviewRoots() : identity_(g_next_roots.fetch_add(1, std::memory_order_relaxed)) {}

std::shared_ptr<const PreviewRoots::Root> PreviewRoots::known(const fs::path& root) {
    RootOnThread& own = t_root;
    const std::string& key = root.native();
    if (own.root && own.roots == identity_ && own.changes == changes_.load(std::memory_order_acquire) &&
        own.key == key) {
        return own.root;
    }
    std::lock_guard lock(mutex_);
    const auto known = roots_.find(key);
    if (known == roots_.end()) return nullptr;
    own.roots = identity_;
    own.changes = changes_.load(std::memory_order_relaxed);
    own.key = key;
    // Counted apart from the kept one, which it holds: the copies a
    // request makes then touch no count that another thread touches too.
    own.root = std::shared_ptr<const Root>(known->second.get(), [kept = known->second](const Root*) {});
    return own.root;
}

namespace {

std::atomic<std::uint64_t> g_next_texts{1};

// The text a thread was handed last, as its own copy.
struct TextOnThread {
    std::uint64_t texts = 0;
    std::string key;
    std::shared_ptr<const PreviewText> text;
};

thread_local TextOnThread t_text;

}  // namespace

PreviewTexts::PreviewTexts() : identity_(g_next_texts.fetch_add(1, std::memory_order_relaxed)) {}

std::shared_ptr<const PreviewText> PreviewTexts::find_current(const std::string& key, const FileStamp& stamp) {
    TextOnThread& own = t_text;
    if (own.text && own.texts == identity_ && own.key == key && own.text->stamp == stamp) return own.text;
    auto found = find(key);
    if (!found || !found->settled || !(found->stamp == stamp) ||
        found->source.size() + found->text.size() > kLargestThreadCopy) {
        return found;
    }
    own.texts = identity_;
    own.key = key;
    own.text = std::make_shared<const PreviewText>(*found);
    return own.text;
}

std::shared_ptr<const PreviewText> PreviewTexts::find(const std::string& key) {
    std::lock_guard lock(mutex_);
    const auto found = texts_.find(key);
    return found == texts_.end() ? nullptr : found->second;
}

void PreviewTexts::store(const std::string& key, std::shared_ptr<const PreviewText> text) {
    const std::size_t size = text->source.size() + text->text.size();
    std::lock_guard lock(mutex_);
    if (const auto old = texts_.find(key); old != texts_.end()) {
        bytes_ -= old->second->source.size() + old->second->text.size();
        texts_.erase(old);
    }
    if (texts_.size() >= kEntries || bytes_ + size > kBytes) {
        texts_.clear();
        bytes_ = 0;
    }
    bytes_ += size;
    texts_.emplace(key, std::move(text));
}

PreviewCaches& preview_caches(const AppState& state) { return make_feature_state<PreviewCaches>(state); }

}  // namespace qorva::docs_export
