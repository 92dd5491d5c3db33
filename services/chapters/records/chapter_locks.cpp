/*
 * Hands out one mutex per kind of lock, docs folder and node, created on first use and found again
 * by a string key. The start and save locks of one chapter have different keys, so holding one
 * does not block the other.
 */
#include "services/chapters/records/chapter_locks.hpp"

#include "core/app_state.hpp"

namespace qorva::chapters {

std::unique_lock<std::mutex> ChapterLocks::start_lock(const std::filesystem::path& docs_root, std::int64_t node_id) {
    return lock('s', docs_root, node_id);
}

std::unique_lock<std::mutex> ChapterLocks::save_lock(const std::filesystem::path& docs_root, std::int64_t node_id) {
    return lock('w', docs_root, node_id);
}

std::unique_lock<std::mutex> ChapterLocks::lock(char kind, const std::filesystem::path& docs_root,
                                                std::int64_t node_id) {
    // One spelling per folder, so "a/docs" and "a/./docs/" share a lock.
    auto folder = std::filesystem::absolute(docs_root).lexically_normal();
    // A trailing slash survives normalising as an empty file name: "/a/docs/" becomes "/a/docs"
    // here.
    if (!folder.has_filename()) folder = folder.parent_path();
    std::string key(1, kind);
    key += std::to_string(node_id);
    key += '|';
    key += folder.string();
    std::shared_ptr<std::mutex> chapter_mutex;
    {
        // Held for the lookup only, so waiting for a busy chapter below does not stop callers that
        // need other chapters.
        std::lock_guard guard(table_mutex_);
        auto& slot = locks_[key];
        if (!slot) slot = std::make_shared<std::mutex>();
        chapter_mutex = slot;
    }
    // The returned lock does not own the mutex; the table's entry, which is not erased, keeps it
    // alive.
    return std::unique_lock<std::mutex>(*chapter_mutex);
}

ChapterLocks& chapter_locks(const AppState& state) {
    return make_feature_state<ChapterLocks>(state);
}

}  // namespace qorva::chapters
