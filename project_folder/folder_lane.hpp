// Work on a user's folder that may never answer (a network share that
// hangs, a FUSE file system whose calls never return) runs on a thread of
// its file system's lane, never on the caller's, and the caller waits for
// it a bounded time. A thread inside such a call cannot be ended, so work
// that does not answer in time is given up to its thread (its result, if it
// ever comes, is thrown away) and the caller gets a 504 with a Retry-After.
//
// A lane is one file system (keyed by its device, see file_system_lane_key):
// it has a few threads, counted for every caller alike, so a share costs
// the same threads whether a request's read or an export's copy reaches
// it, and through whichever mount. While every thread of a full lane is
// inside work given up, a further caller adds no stuck thread: it waits for
// one within its answer limit, or is answered at once when it has none.
// Other file systems go on.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/error.hpp"

namespace qorva {

// What a piece of work on a folder that may stop answering tells its waiter:
// that the folder answered, and whether the waiter has given it up, after
// which the work ends at its next step.
class FolderWatch {
public:
    FolderWatch();
    // A call on the folder returned.
    void answered() noexcept;
    // When the folder last answered (or the work began).
    std::chrono::steady_clock::time_point last_answer() const noexcept;
    void give_up() noexcept { given_up_.store(true); }
    bool given_up() const noexcept { return given_up_.load(); }

private:
    std::atomic<std::int64_t> last_answer_;
    std::atomic<bool> given_up_{false};
};

// Tells the watch of the lane work running on this thread, if any, that
// its folder answered a call: the readers of a folder call it after each
// call on it, so a slow share that answers every call is never taken for
// one that hangs. Elsewhere it does nothing.
void folder_answered() noexcept;

// How a caller waits on its folder's lane.
struct FolderLaneWait {
    // The caller goes in while fewer than this many threads of the lane are
    // busy (whoever's work they run).
    std::size_t threads = 4;
    // The longest the whole wait may take, for a thread and for the work.
    std::optional<std::chrono::milliseconds> answer_limit;
    // The longest the folder may go without answering (told through the
    // watch) once the work runs.
    std::optional<std::chrono::milliseconds> quiet_limit;
    // The caller's own stop (a job stopped, a client gone); polled.
    std::function<bool()> stopped;
    // The error the caller is given when it gives the work up, told why.
    std::function<ApiError(std::string_view why)> not_answering;
    // What the work is on, for the log line of work given up.
    std::string folder;
};

// How long a request waits for a read of its project folder: 8 seconds, or
// QORVA_TEST_FOLDER_ANSWER_MS when set (the tests).
std::chrono::milliseconds folder_answer_limit();
// How long a share's call may go without an answer and still count as
// answering, for the bound over the calls that do not answer: the same, or
// QORVA_TEST_FOLDER_LANE_QUIET_MS when set (the tests, which hold calls past a
// quiet bound shorter than their reads' own).
std::chrono::milliseconds folder_lane_quiet_bound();

// The lane of work on `folder`, from the text of the path, its links where
// they lie on a local disk and the process's mount table as it is now,
// without touching the folder itself: its file system's, or the shares'
// mounted below it (MountTable::folder_lane).
std::string folder_lane_key(const std::filesystem::path& folder);
// The lane of the folder open as `descriptor`: the device of the mount it
// was opened through, asked of the kernel's memory, never of the folder's
// file system. Throws the internal error when it cannot be told.
std::string folder_lane_key(int descriptor);

// Runs `work` on a thread of lane `lane` and waits for it: first for a
// thread (as long as the lane's work goes on and the wait's limits allow),
// then for the work to end. The caller gives the work up when its answer
// limit is over, the folder goes its quiet limit without answering, or its
// stop is asked, and (a caller without an answer limit) at once when every
// thread of a full lane is inside work given up before: it throws
// `wait.not_answering`, and the work's
// thread is left to end on its own, still counted in the lane. What `work`
// throws is thrown to the caller. `work` must own everything it uses: it
// may outlive the wait.
void run_in_file_system_lane(const std::string& lane, const FolderLaneWait& wait,
                             std::function<void(const std::shared_ptr<FolderWatch>&)> work);

// Waits up to `within` until no lane runs any work, work given up included
// (a share that answers again lets it end); whether none is left. For a
// program that is about to end, so that no work left on a share ends after
// what it logs to has gone.
bool folder_lane_work_ended(std::chrono::milliseconds within);

// How many threads the lanes have started since the process began (each
// work runs on a thread of its own): what a batch of looks costs, for the
// tests.
std::uint64_t folder_lane_threads_started() noexcept;

// The threads a request's reads may hold of one file system's lane.
inline constexpr std::size_t kFolderReadThreads = 4;

// Runs `read()` in `folder`'s lane for at most `limit`; its result, or the
// exception it threw; 504 "project.folderNotAnswering" when it did not
// answer in time or the lane's threads are all inside reads that did not.
template <class Read>
auto read_in_folder_lane(const std::filesystem::path& folder, Read read,
                         std::chrono::milliseconds limit = folder_answer_limit()) {
    using Result = std::invoke_result_t<Read&>;
    FolderLaneWait wait{
        .threads = kFolderReadThreads,
        .answer_limit = limit,
        .quiet_limit = std::nullopt,
        .stopped = {},
        .not_answering = [](std::string_view) {
            return ApiError(504, "project.folderNotAnswering").with_retry_after(5);
        },
        .folder = folder.string(),
    };
    if constexpr (std::is_void_v<Result>) {
        run_in_file_system_lane(folder_lane_key(folder), wait,
                                [read = std::move(read)](const std::shared_ptr<FolderWatch>&) mutable { read(); });
    } else {
        auto value = std::make_shared<std::optional<Result>>();
        run_in_file_system_lane(folder_lane_key(folder), wait,
                                [value, read = std::move(read)](const std::shared_ptr<FolderWatch>&) mutable {
                                    value->emplace(read());
                                });
        return std::move(**value);
    }
}

// `items` in groups by the lane of the folder each names (folder_lane_key,
// which touches no folder), each group in the order given, the groups in
// the order of their first item. Looks into many folders (a start's, one
// for each product) run one work per group, on one thread of its lane,
// instead of a thread each.
template <class Item, class FolderOf>
std::vector<std::vector<Item>> group_by_folder_lane(std::vector<Item> items, FolderOf folder_of) {
    std::vector<std::vector<Item>> groups;
    std::map<std::string, std::size_t, std::less<>> group_of_lane;
    for (auto& item : items) {
        const auto [at, added] = group_of_lane.try_emplace(folder_lane_key(folder_of(item)), groups.size());
        if (added) groups.emplace_back();
        groups[at->second].push_back(std::move(item));
    }
    return groups;
}

}  // namespace qorva
