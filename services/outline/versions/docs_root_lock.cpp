#include "services/outline/versions/docs_root_lock.hpp"

#include "core/app_state.hpp"

namespace qorva::outline {

std::unique_lock<std::mutex> DocsRootLocks::lock(const std::filesystem::path& docs_root) {
    // One spelling per folder, so "a/docs" and "a/./docs/" share a lock.
    auto folder = std::filesystem::absolute(docs_root).lexically_normal();
    if (!folder.has_filename()) folder = folder.parent_path();
    const auto key = folder.string();
    std::shared_ptr<std::mutex> root_mutex;
    {
        std::lock_guard guard(table_mutex_);
        auto& slot = locks_[key];
        if (!slot) slot = std::make_shared<std::mutex>();
        root_mutex = slot;
    }
    // Entries are never removed, so the mutex outlives the returned lock.
    return std::unique_lock<std::mutex>(*root_mutex);
}

DocsRootLocks& docs_root_locks(const AppState& state) {
    return make_feature_state<DocsRootLocks>(state);
}

}  // namespace qorva::outline
