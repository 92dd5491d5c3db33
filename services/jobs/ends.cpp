/*
 * Runs a job's closing write and, when it throws, holds it in memory for further tries.
 * write_job_end makes the first try; on failure the write joins the list in Shared, where the
 * background thread and settle_now both go through try_one. Two mutexes divide the work: `tries`
 * is held across a whole try, `mutex` just while the list is touched, and `tries` is taken first
 * where both are needed. The writes run without `mutex`, so looking up or keeping an end does not
 * wait for a slow database.
 */
#include "services/jobs/ends.hpp"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "core/app_state.hpp"
#include "core/error.hpp"
#include "core/log.hpp"

namespace qorva::jobs {

struct JobEnds::Shared {
    struct Kept {
        std::string kind;
        std::string id;
        std::string code;
        std::string label;
        std::string log_target;
        std::function<void()> write;
        // Starts at 1 for the failed try made before the end was kept: an end that lands on its
        // first retry is logged as written after 2 tries.
        int tries = 1;
    };

    explicit Shared(std::chrono::milliseconds pause) : pause(pause) {}

    const std::chrono::milliseconds pause;
    // Guards `kept`, `stopped` and `thread`.
    mutable std::mutex mutex;
    std::condition_variable woken;
    std::vector<Kept> kept;
    bool stopped = false;
    std::thread thread;
    // One try at a time, whoever makes it: the retries and a start that
    // settles a job at once never write one end twice over each other.
    std::mutex tries;

    // Tries the kept end of (kind, id) once; the lock on `tries` is held.
    // True when it landed (and was taken out).
    bool try_one(const std::string& kind, const std::string& id, bool rethrow) {
        // Copies, because the entry can move or go while `mutex` is released for the write.
        std::function<void()> write;
        std::string label;
        std::string target;
        int tries_so_far = 0;
        {
            const std::lock_guard lock(mutex);
            const auto found = find(kind, id);
            // Another try may have landed the end since the caller looked, so a missing entry
            // counts as success.
            if (found == kept.end()) return true;
            write = found->write;
            label = found->label;
            target = found->log_target;
            tries_so_far = found->tries;
        }
        try {
            write();
        } catch (...) {
            const std::lock_guard lock(mutex);
            // Looked up again: an iterator from before the write may no longer be valid.
            if (const auto found = find(kind, id); found != kept.end()) ++found->tries;
            if (rethrow) throw;
            return false;
        }
        std::function<void()> landed;
        {
            const std::lock_guard lock(mutex);
            if (const auto found = find(kind, id); found != kept.end()) {
                landed = std::move(found->write);
                kept.erase(found);
            }
        }
        logger(target)->info("{} job's end written after {} tries job_id={}", label, tries_so_far + 1, id);
        // `landed` goes here, outside every lock: it may hold the last copy
        // of the state that owns these ends.
        return true;
    }

    // Call with `mutex` held, and drop the iterator before releasing it.
    std::vector<Kept>::iterator find(std::string_view kind, std::string_view id) {
        return std::find_if(kept.begin(), kept.end(), [&](const Kept& k) { return k.kind == kind && k.id == id; });
    }

    void run() {
        for (;;) {
            std::vector<std::pair<std::string, std::string>> due;
            {
                std::unique_lock lock(mutex);
                // A kept end does not wake this wait, so it gets its first retry when the current
                // pause runs out; stop does wake it and ends the loop at once.
                woken.wait_for(lock, pause, [&] { return stopped; });
                if (stopped) return;
                // Just the keys are taken, so that `mutex` is free during the writes; try_one
                // fetches the rest and copes with an end settled meanwhile.
                for (const auto& k : kept) due.emplace_back(k.kind, k.id);
            }
            for (const auto& [kind, id] : due) {
                // Taken anew for each job, which lets settle_now in between two retries instead of
                // after the whole pass.
                const std::lock_guard one(tries);
                {
                    const std::lock_guard lock(mutex);
                    // Checked before each job, so stop waits for at most the write in progress,
                    // not for the rest of the pass.
                    if (stopped) return;
                }
                try_one(kind, id, false);
            }
        }
    }
};

JobEnds::JobEnds(std::chrono::milliseconds pause) : shared_(std::make_shared<Shared>(pause)) {}

JobEnds::~JobEnds() { stop(); }

void JobEnds::keep(const JobKind& kind, const std::string& id, std::string error_code, std::function<void()> write) {
    // Declared before the lock so that the old write is destroyed after `mutex` is released: its
    // captures may own the state, whose destruction can come back to stop and lock `mutex` again.
    std::function<void()> replaced;
    {
        const std::lock_guard lock(shared_->mutex);
        if (shared_->stopped) return;
        Shared::Kept kept{std::string(kind.name), id, std::move(error_code), std::string(kind.label_or_name()),
                          std::string(kind.log_target), std::move(write)};
        if (auto found = shared_->find(kind.name, id); found != shared_->kept.end()) {
            replaced = std::move(found->write);
            // The count goes on across a replacement, so the final log line covers the tries of
            // both writes.
            kept.tries = found->tries;
            *found = std::move(kept);
        } else {
            shared_->kept.push_back(std::move(kept));
        }
        if (!shared_->thread.joinable()) {
            // The thread starts with the first kept end and holds its own reference to Shared,
            // which therefore outlives this object if stop detaches the thread.
            shared_->thread = std::thread([shared = shared_] { shared->run(); });
        }
    }
}

std::optional<std::string> JobEnds::ending(std::string_view kind, std::string_view id) const {
    const std::lock_guard lock(shared_->mutex);
    const auto found = shared_->find(kind, id);
    if (found == shared_->kept.end()) return std::nullopt;
    return found->code;
}

void JobEnds::settle_now(std::string_view kind, std::string_view id) {
    const std::lock_guard one(shared_->tries);
    shared_->try_one(std::string(kind), std::string(id), true);
}

void JobEnds::stop() {
    // Emptied into a local so that the writes' captures are destroyed after `mutex` is released.
    std::vector<Shared::Kept> dropped;
    std::thread thread;
    {
        const std::lock_guard lock(shared_->mutex);
        shared_->stopped = true;
        dropped = std::move(shared_->kept);
        shared_->kept.clear();
        thread = std::move(shared_->thread);
    }
    shared_->woken.notify_all();
    for (const auto& k : dropped) {
        logger(k.log_target)
            ->warn("{} job's end was never written job_id={} code={}; the next start ends it", k.label, k.id, k.code);
    }
    // No end was ever kept, or an earlier stop already took the thread; this makes the
    // destructor's call after an explicit stop harmless.
    if (!thread.joinable()) return;
    // The last copy of the state may go on the thread itself, once an end
    // it wrote lets go of it: that thread is left to end on its own.
    if (thread.get_id() == std::this_thread::get_id()) {
        thread.detach();
    } else {
        thread.join();
    }
}

JobEnds& job_ends(const AppState& state) { return make_feature_state<JobEnds>(state); }

bool write_job_end(const AppState& state, const JobKind& kind, const std::string& id, std::string error_code,
                   std::function<void()> write) {
    try {
        write();
        return true;
    } catch (...) {
        const ApiError error = error_from_exception(std::current_exception());
        logger(kind.log_target)
            ->warn("{} job's end could not be written job_id={} code={} description={}; it is tried again every "
                   "second",
                   kind.label_or_name(), id, error.code(), error.message());
    }
    job_ends(state).keep(kind, id, std::move(error_code), std::move(write));
    return false;
}

std::optional<std::string> ending_code(const AppState& state, const JobKind& kind, std::string_view id) {
    return job_ends(state).ending(kind.name, id);
}

bool end_now_if_ending(const AppState& state, const JobKind& kind, std::string_view id) {
    auto& ends = job_ends(state);
    // If the background thread lands the end between this look and settle_now, settle_now finds
    // nothing kept and the answer is still true.
    if (!ends.ending(kind.name, id)) return false;
    ends.settle_now(kind.name, id);
    return true;
}

}  // namespace qorva::jobs
