#include "project_folder/folder_lane.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <charconv>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <system_error>
#include <thread>

#include "core/log.hpp"
#include "os/mount_table.hpp"

namespace qorva {
namespace {

constexpr std::string_view kLogTarget = "qorva::project_folder::lane";
// How often a waiter looks at its stop, its limits and the folder's answers
// (the work's end wakes it at once).
constexpr std::chrono::milliseconds kLaneLook{50};
// How long a folder may keep quiet before its work is looked for where its
// path lies now, and how often (a local disk answers in far less).
constexpr std::chrono::milliseconds kPlaceLook{1000};

// The lanes of the file systems: how many threads work there, and how many
// of them were given up by their waiters.
struct Lane {
    std::size_t working = 0;
    std::size_t given_up = 0;
};

struct Lanes {
    std::mutex mutex;
    std::condition_variable changed;
    std::map<std::string, Lane, std::less<>> by_key;
};

// Never destroyed: a thread given up may end after everything else.
Lanes& lanes() {
    static auto* all = new Lanes();
    return *all;
}

std::atomic<std::uint64_t> threads_started{0};

// The watch of the lane work this thread runs.
thread_local FolderWatch* t_watch = nullptr;

std::int64_t steady_now_count() noexcept { return std::chrono::steady_clock::now().time_since_epoch().count(); }

void leave(Lanes& all, const std::string& key, bool given_up) {
    Lane& lane = all.by_key[key];
    --lane.working;
    if (given_up) --lane.given_up;
    if (lane.working == 0) all.by_key.erase(key);
}

}  // namespace

FolderWatch::FolderWatch() : last_answer_(steady_now_count()) {}

std::uint64_t folder_lane_threads_started() noexcept { return threads_started.load(std::memory_order_relaxed); }

bool folder_lane_work_ended(std::chrono::milliseconds within) {
    auto& all = lanes();
    std::unique_lock lock(all.mutex);
    return all.changed.wait_for(lock, within, [&] { return all.by_key.empty(); });
}

void folder_answered() noexcept {
    if (t_watch != nullptr) t_watch->answered();
}

void FolderWatch::answered() noexcept { last_answer_.store(steady_now_count()); }

std::chrono::steady_clock::time_point FolderWatch::last_answer() const noexcept {
    return std::chrono::steady_clock::time_point(std::chrono::steady_clock::duration(last_answer_.load()));
}

namespace {

// The milliseconds a test sets in variable `name`, else `chosen`.
std::chrono::milliseconds test_bound_or(const char* name, std::chrono::milliseconds chosen) {
    if (const char* text = std::getenv(name)) {
        std::int64_t value = 0;
        const std::string_view view(text);
        const auto [end, error] = std::from_chars(view.data(), view.data() + view.size(), value);
        if (error == std::errc() && end == view.data() + view.size() && value > 0) {
            chosen = std::chrono::milliseconds(value);
        }
    }
    return chosen;
}

}  // namespace

std::chrono::milliseconds folder_answer_limit() {
    static const std::chrono::milliseconds limit = test_bound_or("QORVA_TEST_FOLDER_ANSWER_MS", std::chrono::milliseconds{8'000});
    return limit;
}

std::chrono::milliseconds folder_lane_quiet_bound() {
    static const std::chrono::milliseconds limit = test_bound_or("QORVA_TEST_FOLDER_LANE_QUIET_MS", folder_answer_limit());
    return limit;
}

std::string folder_lane_key(const std::filesystem::path& folder) {
    std::error_code ignored;
    // Only text: the current folder's name, never a look at `folder`.
    const std::filesystem::path path =
        folder.is_absolute() ? folder : std::filesystem::current_path(ignored) / folder;
    // As of the call: a share mounted meanwhile, or the folder moved onto
    // one with a link left in its place, is where the work goes now. The
    // links are followed only where they lie on a local disk, and work on
    // the whole folder goes into the shares mounted below it too.
    const auto table = MountTable::current();
    const auto real = table->resolve(path.lexically_normal()).value_or(path.lexically_normal());
    if (auto lane = table->folder_lane(real)) return *lane;
    return "fs:unknown";
}

std::string folder_lane_key(int descriptor) {
    // What the kernel holds of the open folder: no call reaches its file
    // system (a share that hangs would hold the caller here).
    struct statx found {};
    if (::statx(descriptor, "", AT_EMPTY_PATH | AT_STATX_DONT_SYNC, STATX_MNT_ID, &found) != 0) {
        const int error = errno;
        throw internal_error_from(std::string("cannot look at the folder: ") + std::strerror(error));
    }
    // The table's device of the mount it was opened through, so the folder
    // is in the lane its path names; the folder's own device when the mount
    // is not listed (any more).
    if ((found.stx_mask & STATX_MNT_ID) != 0) {
        const auto table = MountTable::current();
        if (const auto* mount = table->mount_by_id(found.stx_mnt_id)) {
            return file_system_lane_key(mount->major, mount->minor);
        }
    }
    return file_system_lane_key(found.stx_dev_major, found.stx_dev_minor);
}

void run_in_file_system_lane(const std::string& key, const FolderLaneWait& wait,
                             std::function<void(const std::shared_ptr<FolderWatch>&)> work) {
    using Clock = std::chrono::steady_clock;
    // No answer limit: a deadline never reached.
    const auto deadline = wait.answer_limit ? Clock::now() + *wait.answer_limit : Clock::time_point::max();
    const auto stopped = [&] { return wait.stopped && wait.stopped(); };
    auto& all = lanes();
    std::unique_lock lock(all.mutex, std::defer_lock);
    // The error for work given up, logged once the lanes are let go.
    const auto give_up = [&](std::string_view why) {
        if (lock.owns_lock()) lock.unlock();
        logger(kLogTarget)->warn("folder work given up: {} folder={} lane={}", why, wait.folder, key);
        return wait.not_answering ? wait.not_answering(why)
                                  : ApiError(504, "project.folderNotAnswering").with_retry_after(5);
    };
    // Waits a look's time at most, and never past the deadline.
    const auto look = [&] {
        auto until = Clock::now() + kLaneLook;
        if (deadline < until) until = deadline;
        all.changed.wait_until(lock, until);
    };

    // A thread of the lane. Work that keeps answering is waited for as long
    // as the caller's limits allow; once all of a full lane's threads are
    // given up the file system is not answering: no one waits for them
    // past the answer limit, or at all without one.
    lock.lock();
    for (;;) {
        Lane& lane = all.by_key[key];
        if (lane.working < wait.threads) break;
        // A caller with an answer limit waits for a thread within it (the
        // share may come back meanwhile); one without is told at once.
        if (!wait.answer_limit && lane.given_up >= lane.working) {
            throw give_up("every thread of its file system waits on it still");
        }
        if (stopped()) throw give_up("stopped while it waited for its file system");
        if (Clock::now() >= deadline) throw give_up("its file system had no thread free in time");
        look();
    }
    ++all.by_key[key].working;
    // The lane the work is counted in now: a call that went into a share
    // mounted over its folder since it began is counted in the share's lane
    // (see below), never in the file system it began on.
    const auto counted = std::make_shared<std::string>(key);

    struct Outcome {
        bool done = false;
        std::exception_ptr failure;
    };
    const auto outcome = std::make_shared<Outcome>();
    const auto watch = std::make_shared<FolderWatch>();
    try {
        std::thread([counted, folder = wait.folder, watch, outcome, work = std::move(work)] {
            std::exception_ptr failure;
            t_watch = watch.get();
            try {
                work(watch);
            } catch (...) {
                failure = std::current_exception();
            }
            t_watch = nullptr;
            // The file system answered again at last: its lane has the thread back.
            auto& all = lanes();
            {
                std::lock_guard ended(all.mutex);
                if (watch->given_up()) {
                    logger(kLogTarget)->info("folder work given up has ended folder={} lane={}", folder, *counted);
                }
                leave(all, *counted, watch->given_up());
                outcome->done = true;
                outcome->failure = failure;
            }
            all.changed.notify_all();
        }).detach();
        threads_started.fetch_add(1, std::memory_order_relaxed);
    } catch (const std::system_error& failure) {
        leave(all, *counted, false);
        lock.unlock();
        all.changed.notify_all();
        throw internal_error_from(failure);
    }

    // Where the work's folder lies now, looked at once a second while the
    // folder keeps quiet: a share mounted over it takes the work's call.
    auto next_look_at_place = Clock::now() + kPlaceLook;
    const auto follow_place = [&] {
        if (wait.folder.empty() || Clock::now() < next_look_at_place) return;
        next_look_at_place = Clock::now() + kPlaceLook;
        if (Clock::now() - watch->last_answer() < kPlaceLook) return;
        lock.unlock();
        const std::string now = folder_lane_key(std::filesystem::path(wait.folder));
        lock.lock();
        if (outcome->done || now == *counted || now == "fs:unknown") return;
        Lane& from = all.by_key[*counted];
        --from.working;
        if (from.working == 0) all.by_key.erase(*counted);
        ++all.by_key[now].working;
        logger(kLogTarget)->info("folder work counted where its folder lies now folder={} from={} lane={}",
                                 wait.folder, *counted, now);
        *counted = now;
        all.changed.notify_all();
    };
    while (!outcome->done) {
        follow_place();
        if (outcome->done) break;
        std::string_view why;
        if (stopped()) {
            why = "stopped while it waited for the folder";
        } else if (wait.quiet_limit && Clock::now() - watch->last_answer() > *wait.quiet_limit) {
            why = "the folder did not answer in time";
        } else if (Clock::now() >= deadline) {
            why = "the folder did not answer in time";
        }
        if (!why.empty()) {
            // Left to end on its own; its lane keeps counting it until then.
            watch->give_up();
            ++all.by_key[*counted].given_up;
            throw give_up(why);
        }
        look();
    }
    if (outcome->failure) std::rethrow_exception(outcome->failure);
}

}  // namespace qorva
