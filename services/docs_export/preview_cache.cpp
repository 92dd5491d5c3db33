#include "services/docs_export/preview_cache.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <system_error>

#include "core/app_state.hpp"
#include "services/products/folders/real_folders.hpp"

namespace qorva::docs_export {
namespace fs = std::filesystem;
namespace {

std::string_view without_trailing_slashes(std::string_view path) {
    while (path.size() > 1 && path.ends_with('/')) path.remove_suffix(1);
    return path;
}

}  // namespace

PreviewRoots::Root::Root(fs::path real_path, bool exact_path, int folder_fd, std::uint64_t device_id,
                         std::uint64_t inode_number)
    : real(std::move(real_path)), exact(exact_path), folder(folder_fd), device(device_id), inode(inode_number) {}

PreviewRoots::Root::~Root() { ::close(folder); }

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
    auto resolved = std::make_shared<const Root>(std::move(real), exact, folder, static_cast<std::uint64_t>(opened.st_dev),
                                                 static_cast<std::uint64_t>(opened.st_ino));
    std::lock_guard lock(mutex_);
    // Each kept root holds a folder open: a server that has previewed more
    // roots than this starts over rather than run out of descriptors.
    if (roots_.size() >= kRoots && !roots_.contains(key)) roots_.clear();
    roots_[key] = resolved;
    return resolved;
}

std::shared_ptr<const PreviewRoots::Root> PreviewRoots::known(const fs::path& root) {
    std::lock_guard lock(mutex_);
    const auto known = roots_.find(root.native());
    return known == roots_.end() ? nullptr : known->second;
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
