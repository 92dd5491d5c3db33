// One lock per docs root around every read-change-save of its outline.
//
// The outline is two files and every edit rewrites them whole, so two
// overlapping edits of one product would otherwise lose one of them, and
// two id allocations would hand out one id twice. Handlers run on a worker
// pool and block while they wait; no lock is held while an agent runs.
#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

namespace qorva {
struct AppState;
}

namespace qorva::outline {

class DocsRootLocks {
public:
    // Takes the lock of this docs root, waiting for it when another request has it.
    std::unique_lock<std::mutex> lock(const std::filesystem::path& docs_root);

private:
    std::mutex table_mutex_;
    // Entries stay for the life of the process: one per docs root ever edited.
    std::unordered_map<std::string, std::shared_ptr<std::mutex>> locks_;
};

// The table of the application state; an AppState built without one (a
// test that wires its own state) shares one table for the whole process.
DocsRootLocks& docs_root_locks(const AppState& state);

}  // namespace qorva::outline
