// The rule for every folder the server writes under a project folder: the
// docs folder, its "qorva-docs" folder and every folder between the project
// folder and it are real folders, reached with no symbolic link on the way.
// A project folder is often a cloned repository, and git keeps links: one
// in the docs folder's place would have the server write, serve and pack
// another folder's files. Every writer, the preview and the export go
// through this one walk, and whatever is read as a whole tree (the export's
// runner, the clone) is a copy taken through the folder it opened.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "project_folder/folder_lane.hpp"

namespace qorva {

// A folder held open (O_PATH): what is found or made below it is below the
// very folder that was checked, whatever happens to its path meanwhile.
class RealFolder {
public:
    RealFolder() = default;
    explicit RealFolder(int fd) : fd_(fd) {}
    ~RealFolder();
    RealFolder(RealFolder&& other) noexcept : fd_(other.release()) {}
    RealFolder& operator=(RealFolder&& other) noexcept;
    RealFolder(const RealFolder&) = delete;
    RealFolder& operator=(const RealFolder&) = delete;

    // -1 when the folder is missing (and was not to be made).
    int descriptor() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }
    int release() {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }

private:
    int fd_ = -1;
};

// The project folder a docs folder (or a folder below it) belongs to: the
// folder that holds the last "qorva-docs" on its path ("/p" for
// "/p/qorva-docs/en/chapters"), else the folder that holds it. The walk
// starts there.
std::filesystem::path docs_project_folder(const std::filesystem::path& docs_root);

enum class FolderMaking { check_only, make_missing };

// Walks from the project folder down to `docs_root` one name at a time,
// each opened below the one before without following a link. With
// `make_missing` the folders missing on the way are made there (the project
// folder itself included), so none of them can be a link either. Throws 400
// "product.docsPathLinked" (field "rootPath") when a link is on the way (the
// project folder's own name included) or the path names "." or "..",
// the internal error when a folder cannot be opened or made. A folder that
// is missing (and not to be made) passes: nothing is open then.
RealFolder open_docs_folder(const std::filesystem::path& docs_root, FolderMaking making = FolderMaking::check_only);

// The names in a folder the walk opened ("." and ".." left out), sorted;
// none when it is missing. `where` is its path, for messages. Throws the
// internal error when it cannot be listed.
std::vector<std::string> real_folder_entry_names(const RealFolder& folder, const std::filesystem::path& where);

// The same walk, never throwing: the open folder, or nothing when it is
// linked, missing or cannot be opened.
RealFolder open_docs_folder_quietly(const std::filesystem::path& docs_root) noexcept;

// What a copy of a real folder takes from it.
struct FolderCopyRules {
    // Entries left out by their name (`folder`: the entry is a folder), with
    // everything below them; none when empty.
    std::function<bool(std::string_view name, bool folder)> leave_out;
    // The most bytes the copied files may hold together.
    std::uint64_t max_bytes = std::numeric_limits<std::uint64_t>::max();
    // Told of every answer of the folder; once given up, the copy ends at
    // its next step with FolderGivenUp.
    std::shared_ptr<FolderWatch> watch;
    // A regular file of several hard links is copied only when the copy
    // meets every one of its names below the folder: one linked from
    // outside (a user's private file given a name in the docs folder) is
    // left out, its copies removed once the walk is over.
    bool only_links_within = false;
};

struct FolderCopy {
    std::uint64_t files = 0;
    std::uint64_t bytes = 0;
    // The files held more than `max_bytes`: the copy stopped copying there,
    // and what it made so far is incomplete.
    bool too_large = false;
    // Copies of files linked from outside the folder, left out
    // (FolderCopyRules::only_links_within).
    std::uint64_t left_out_linked = 0;
    // Once too large: what the regular files it found hold together, as
    // their sizes say (the copy goes on looking, without copying).
    std::uint64_t bytes_found = 0;
};

// The folders nest deeper than a copy goes: 400 "docs.folderTooDeep".
inline constexpr std::size_t kMostCopyDepth = 128;

// Thrown inside work whose waiter gave it up (see FolderWatch).
struct FolderGivenUp : std::exception {
    const char* what() const noexcept override { return "the folder's waiter gave it up"; }
};

// Copies the regular files and folders below `from` into `to` (made as
// needed; a file of the same name there is replaced), reading only through
// the folder held open: each folder and file is opened below the one that
// holds it, never through a link. A link, a FIFO (never waited on), a device
// or a socket is left out, and so is an entry that vanished or turned into
// one of those meanwhile, so whatever happens to the paths while it copies,
// nothing from outside `from` is copied. A folder or file of another file
// system than `from` (a mount point, a bind mount) is left out too: the
// copy never crosses into another file system. A name that was a folder,
// stopped being one when opened and is one again is opened again (a few
// times at most). A file is copied up to the size it had when it was
// opened. Throws 400 "docs.folderTooDeep" when the folders nest more than
// kMostCopyDepth deep, the internal error when a folder or file cannot be
// read or written.
FolderCopy copy_real_folder(const RealFolder& from, const std::filesystem::path& to, const FolderCopyRules& rules = {});
// The same into the folder held open as `to`.
FolderCopy copy_real_folder(const RealFolder& from, const RealFolder& to, const FolderCopyRules& rules = {});

// How long a waiter waits on a folder that may stop answering.
struct FolderWait {
    // The longest the folder may go without answering a call.
    std::chrono::milliseconds quiet_limit{20'000};
    // The waiter's own stop (a job stopped, a client gone); polled.
    std::function<bool()> stopped;
    // The folder's path as the caller found it, for the log line of work
    // given up; may be empty.
    std::string folder;
};

// The quiet limit a wait on a folder takes: `fallback` (FolderWait's
// unless given), or the "folder=<ms>" item of QORVA_TEST_TIMEOUTS_MS (a
// comma-separated list) for tests that cannot wait so long.
std::chrono::milliseconds folder_quiet_limit(std::chrono::milliseconds fallback = FolderWait{}.quiet_limit);

// The threads an export's copies may hold of one file system's lane (see
// run_in_file_system_lane). Fewer than a request's reads: a copy reads a
// whole tree for long, and a lane's last threads are kept for the requests
// that wait on the same share.
inline constexpr std::size_t kFolderLaneThreads = 2;

// Runs `work` on a thread of the lane of `folder`'s file system, never on
// the caller's, and waits for it: first for a free thread of the lane (as
// long as the work there goes on), then for the work to end. The caller
// gives the work up when the folder goes `quiet_limit` without answering
// (as told through the watch), when its stop is asked, or at once when
// every thread of the lane is held by work given up before (the share is
// not answering): it then throws 504 "docs.folderNotAnswering" (with a
// Retry-After), and the work's thread is left to end on its own when the
// folder answers, still counted in the lane. What `work` throws is thrown
// to the caller.
void run_in_folder_lane(const RealFolder& folder, const FolderWait& wait,
                        std::function<void(const std::shared_ptr<FolderWatch>&)> work);
// How a docs folder's work waits for its lane's threads (run_in_folder_lane):
// `wait`'s quiet limit and stop, and 504 "docs.folderNotAnswering" once the
// folder has gone quiet.
FolderLaneWait docs_folder_lane_wait(const FolderWait& wait);

}  // namespace qorva
