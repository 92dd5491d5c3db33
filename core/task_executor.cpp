#include "core/task_executor.hpp"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "core/app_state.hpp"
#include "core/log.hpp"

namespace qorva {

struct TaskExecutor::Pool {
    // Whether nothing is queued and no task runs but the caller's own (one
    // when it is one of these threads, and so inside a task).
    bool settled_for(std::thread::id caller) const {
        const bool inside = std::any_of(threads.begin(), threads.end(),
                                        [&](const std::thread& thread) { return thread.get_id() == caller; });
        return queue.empty() && running == (inside ? 1u : 0u);
    }

    void work() {
        std::unique_lock lock(mutex);
        for (;;) {
            ++waiting_threads;
            ready.wait(lock, [&] { return !queue.empty() || stopping; });
            --waiting_threads;
            if (queue.empty()) return;  // stopping, and nothing left to run
            auto task = std::move(queue.front());
            queue.pop_front();
            ++running;
            lock.unlock();
            try {
                task();
            } catch (const std::exception& failure) {
                logger("qorva")->error("task failed error={}", failure.what());
            } catch (...) {
                logger("qorva")->error("task failed error=unknown");
            }
            // The task's captures go before it counts as ended: shut-down may
            // destroy what they point at as soon as nothing is unfinished.
            task = nullptr;
            lock.lock();
            --running;
            idle.notify_all();
        }
    }

    std::mutex mutex;
    std::condition_variable ready;  // a task queued, or stopping
    std::condition_variable idle;   // a task ended
    std::deque<std::function<void()>> queue;
    std::size_t waiting_threads = 0;
    std::size_t running = 0;
    bool stopping = false;
    std::vector<std::thread> threads;
};

TaskExecutor::TaskExecutor(std::size_t max_threads)
    : max_threads_(std::max<std::size_t>(1, max_threads)), pool_(std::make_shared<Pool>()) {}

TaskExecutor::~TaskExecutor() {
    const auto caller = std::this_thread::get_id();
    std::vector<std::thread> threads;
    {
        std::unique_lock lock(pool_->mutex);
        pool_->stopping = true;
        pool_->ready.notify_all();
        // Queued tasks still run: each holds work somebody waits for.
        pool_->idle.wait(lock, [&] { return pool_->settled_for(caller); });
        threads = std::move(pool_->threads);
    }
    pool_->ready.notify_all();
    for (auto& thread : threads) {
        if (thread.get_id() == caller) {
            // Its task is this very call's caller: it ends that task, finds
            // the pool stopped and empty, and goes with its share of the pool.
            thread.detach();
        } else if (thread.joinable()) {
            thread.join();
        }
    }
}

bool TaskExecutor::post(std::function<void()> task) {
    Pool& pool = *pool_;
    std::unique_lock lock(pool.mutex);
    if (pool.stopping) return false;
    // Threads that are waiting already will take the task; start one more
    // only when every thread is busy and the bound allows it.
    if (pool.waiting_threads <= pool.queue.size() && pool.threads.size() < max_threads_) {
        try {
            pool.threads.emplace_back([shared = pool_] { shared->work(); });
        } catch (const std::system_error& failure) {
            // No thread to be had now: the running ones take it when free.
            logger("qorva")->warn("task thread not started threads={} error={}", pool.threads.size(), failure.what());
            if (pool.threads.empty()) return false;
        }
    }
    pool.queue.push_back(std::move(task));
    lock.unlock();
    pool.ready.notify_one();
    return true;
}

bool TaskExecutor::shutdown(std::chrono::milliseconds limit) {
    const auto caller = std::this_thread::get_id();
    std::unique_lock lock(pool_->mutex);
    pool_->stopping = true;
    pool_->ready.notify_all();
    return pool_->idle.wait_for(lock, limit, [&] { return pool_->settled_for(caller); });
}

std::size_t TaskExecutor::thread_count() const {
    std::lock_guard lock(pool_->mutex);
    return pool_->threads.size();
}

std::size_t TaskExecutor::unfinished() const {
    std::lock_guard lock(pool_->mutex);
    return pool_->queue.size() + pool_->running;
}

bool post_background(const AppState& state, std::function<void()> task) {
    if (const auto executor = state.background.lock(); executor && executor->post(std::move(task))) return true;
    logger("qorva")->warn("background task not started: no executor, or shutting down");
    return false;
}

}  // namespace qorva
