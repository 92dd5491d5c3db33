// The threads that run the server's blocking handlers. Internal to the
// server's files under http/.
#pragma once

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

namespace qorva::server_detail {

// The cores this process may run on: a server pinned to two cores (taskset,
// a container's cpuset) sizes its threads for two, not for the machine.
std::size_t cores();

// Hands the memory that handlers freed back to the system, once they have
// built a large answer: glibc keeps freed pieces in its arenas, and a
// desktop user should not hold hundreds of megabytes after browsing one
// large outline. One trim at a time; it runs after the answer went out.
void give_back_free_memory();

// Threads for the synchronous handlers. A task wakes a sleeping thread only
// while fewer than `eager` threads are awake; beyond that the awake threads
// take the next task as they finish one, which saves a wake-up per task under
// load. When the queue has not moved for kWakeTime (the running handlers
// block), a watcher wakes one more thread, up to all of them.
//
// The net under the lanes: when every thread is inside a task and the queue
// has not moved for `stall` (a handler that waits on something that never
// answers, outside every lane), the pool starts one more thread, and again
// after each further `stall` without a move, up to `cap` threads; `grown`
// is told each time (outside the pool's lock), so the server can name what
// holds the threads. Once the pool has more threads than it started with,
// a thread that has found nothing to do for `idle_exit` ends, so the pool
// shrinks back to its size once the held tasks are over, and never below.
struct WorkerPoolGrowth {
    std::size_t cap = 0;  // 0: the threads it starts with
    std::chrono::milliseconds stall{500};
    std::function<void(std::size_t threads)> grown;
    std::chrono::milliseconds idle_exit{30'000};  // zero: the threads started stay
};

class WorkerPool {
public:
    using Growth = WorkerPoolGrowth;

    WorkerPool(std::size_t threads, std::size_t eager, Growth growth = {})
        : threads_count_(std::max<std::size_t>(1, threads)),
          base_(threads_count_),
          eager_(std::clamp<std::size_t>(eager, 1, threads_count_)),
          cap_(std::max(growth.cap, threads_count_)),
          stall_(growth.stall),
          idle_exit_(growth.idle_exit),
          grown_(std::move(growth.grown)) {
        {
            std::lock_guard lock(mutex_);
            for (std::size_t i = 0; i < threads_count_; ++i) start_thread();
        }
        watcher_ = std::thread([this] { watch(); });
    }
    ~WorkerPool() {
        stop();
        join();
    }

    template <class Function>
    void post(Function function) {
        struct Holder final : Task {
            explicit Holder(Function f) : f(std::move(f)) {}
            void run() override { f(); }
            Function f;
        };
        auto task = std::make_unique<Holder>(std::move(function));
        bool wake = false;
        bool wake_watcher = false;
        {
            std::lock_guard lock(mutex_);
            queue_.push_back(std::move(task));
            const std::size_t awake = threads_count_ - sleeping_ + pending_wakes_;
            if (sleeping_ > pending_wakes_ && awake < eager_) {
                ++pending_wakes_;
                wake = true;
            } else if (watcher_idle_) {
                watcher_idle_ = false;
                wake_watcher = true;
            }
        }
        if (wake) ready_.notify_one();
        if (wake_watcher) watch_.notify_one();
    }

    // Running tasks finish; queued ones are dropped.
    void stop() {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        ready_.notify_all();
        watch_.notify_all();
    }
    // Only the watcher adds threads: once it has ended, the list only loses
    // threads that end, each moved to the retired ones as it goes.
    void join() {
        if (watcher_.joinable()) watcher_.join();
        std::vector<std::thread> all;
        for (;;) {
            {
                std::lock_guard lock(mutex_);
                for (auto& [id, thread] : threads_) all.push_back(std::move(thread));
                threads_.clear();
                for (auto& thread : retired_) all.push_back(std::move(thread));
                retired_.clear();
            }
            if (all.empty()) return;
            for (auto& thread : all)
                if (thread.joinable()) thread.join();
            all.clear();
        }
    }

    // The threads the pool has now.
    std::size_t threads() const {
        std::lock_guard lock(mutex_);
        return threads_count_;
    }

private:
    struct Task {
        virtual ~Task() = default;
        virtual void run() = 0;
    };
    static constexpr auto kWakeTime = std::chrono::milliseconds(1);

    // Under the lock.
    void start_thread() {
        const std::uint64_t id = next_id_++;
        threads_.emplace_back(id, std::thread([this, id] { work(id); }));
    }

    void work(std::uint64_t id) {
        std::unique_lock lock(mutex_);
        for (;;) {
            if (stopping_) return;
            if (queue_.empty()) {
                ++sleeping_;
                const bool may_end = idle_exit_.count() > 0 && threads_count_ > base_;
                bool idle = false;
                if (may_end) {
                    idle = ready_.wait_for(lock, idle_exit_) == std::cv_status::timeout;
                } else {
                    ready_.wait(lock);
                }
                --sleeping_;
                // Ends only when nothing was asked of it meanwhile: no task
                // waits and no wake-up is on its way to a sleeper.
                if (idle && !stopping_ && queue_.empty() && pending_wakes_ == 0 && threads_count_ > base_) {
                    retire(id);
                    return;
                }
                if (pending_wakes_ > 0) --pending_wakes_;
                continue;
            }
            std::unique_ptr<Task> task = std::move(queue_.front());
            queue_.pop_front();
            ++taken_;
            lock.unlock();
            task->run();
            task.reset();
            lock.lock();
        }
    }

    // Under the lock: the thread leaves the pool; the watcher joins it.
    void retire(std::uint64_t id) {
        --threads_count_;
        const auto own = std::find_if(threads_.begin(), threads_.end(), [&](const auto& entry) { return entry.first == id; });
        if (own != threads_.end()) {
            retired_.push_back(std::move(own->second));
            threads_.erase(own);
        }
        if (watcher_idle_) {
            watcher_idle_ = false;
            watch_.notify_one();
        }
    }

    // Joins the threads that ended; takes and gives back the lock.
    void join_retired(std::unique_lock<std::mutex>& lock) {
        if (retired_.empty()) return;
        std::vector<std::thread> ended;
        ended.swap(retired_);
        lock.unlock();
        for (auto& thread : ended)
            if (thread.joinable()) thread.join();
        lock.lock();
    }

    void watch() {
        std::unique_lock lock(mutex_);
        // Since when the queue has waited with every thread inside a task.
        bool held = false;
        std::chrono::steady_clock::time_point held_since{};
        std::uint64_t held_at = 0;
        while (!stopping_) {
            join_retired(lock);
            if (stopping_) break;
            if (queue_.empty() && sleeping_ == threads_count_) {
                // Nothing queued or running: sleep until a task is left unwoken.
                held = false;
                watcher_idle_ = true;
                watch_.wait(lock, [&] { return !watcher_idle_ || stopping_; });
                watcher_idle_ = false;
                continue;
            }
            const std::uint64_t seen = taken_;
            watch_.wait_for(lock, kWakeTime);
            if (stopping_) break;
            if (queue_.empty() || taken_ != seen) {
                held = false;
                continue;
            }
            if (sleeping_ > pending_wakes_) {
                ++pending_wakes_;
                ready_.notify_one();
                held = false;
                continue;
            }
            // Every thread is inside a task and the queue stands.
            const auto now = std::chrono::steady_clock::now();
            if (!held || held_at != taken_) {
                held = true;
                held_since = now;
                held_at = taken_;
                continue;
            }
            if (now - held_since < stall_ || threads_count_ >= cap_) continue;
            start_thread();
            ++threads_count_;
            held_since = now;
            const std::size_t count = threads_count_;
            if (grown_) {
                lock.unlock();
                grown_(count);
                lock.lock();
            }
        }
    }

    std::size_t threads_count_;
    const std::size_t base_;  // the threads it started with: never fewer
    const std::size_t eager_;
    const std::size_t cap_;
    const std::chrono::milliseconds stall_;
    const std::chrono::milliseconds idle_exit_;
    const std::function<void(std::size_t)> grown_;
    mutable std::mutex mutex_;
    std::condition_variable ready_;
    std::condition_variable watch_;
    std::deque<std::unique_ptr<Task>> queue_;
    std::size_t sleeping_ = 0;
    std::size_t pending_wakes_ = 0;  // notified, not yet awake
    std::uint64_t taken_ = 0;
    bool watcher_idle_ = false;
    bool stopping_ = false;
    std::uint64_t next_id_ = 0;
    std::vector<std::pair<std::uint64_t, std::thread>> threads_;
    std::vector<std::thread> retired_;  // ended, not yet joined
    std::thread watcher_;
};

}  // namespace qorva::server_detail
