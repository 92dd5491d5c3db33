// The two locks of one chapter file.
//
// The start lock orders the operations that decide whether a chapter may be
// started or written at all (creation, copy, batch start). The save lock
// covers each short read-check-write of the chapter file, so a write that
// lands between two steps of a running generation is re-read, never
// overwritten by a stale record. Neither is held across a model call or an
// agent run.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

namespace qorva {
struct AppState;
}

namespace qorva::chapters {

class ChapterLocks {
public:
    std::unique_lock<std::mutex> start_lock(const std::filesystem::path& docs_root, std::int64_t node_id);
    std::unique_lock<std::mutex> save_lock(const std::filesystem::path& docs_root, std::int64_t node_id);

private:
    std::unique_lock<std::mutex> lock(char kind, const std::filesystem::path& docs_root, std::int64_t node_id);

    std::mutex table_mutex_;
    // Entries stay for the life of the process: one per chapter ever written.
    std::unordered_map<std::string, std::shared_ptr<std::mutex>> locks_;
};

// The table of the application state; a state built without one shares one
// table for the whole process.
ChapterLocks& chapter_locks(const AppState& state);

}  // namespace qorva::chapters
