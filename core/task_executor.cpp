#include "core/task_executor.hpp"

#include <algorithm>
#include <exception>
#include <system_error>

#include "core/app_state.hpp"
#include "core/log.hpp"

namespace qorva {

TaskExecutor::TaskExecutor(std::size_t max_threads) : max_threads_(std::max<std::size_t>(1, max_threads)) {}

TaskExecutor::~TaskExecutor() {
    {
        std::unique_lock lock(mutex_);
        stopping_ = true;
        ready_.notify_all();
        // Queued tasks still run: each holds work somebody waits for.
        idle_.wait(lock, [&] { return queue_.empty() && running_ == 0; });
    }
    ready_.notify_all();
    for (auto& thread : threads_) {
        if (thread.joinable()) thread.join();
    }
}

bool TaskExecutor::post(std::function<void()> task) {
    std::unique_lock lock(mutex_);
    if (stopping_) return false;
    // Threads that are waiting already will take the task; start one more
    // only when every thread is busy and the bound allows it.
    if (waiting_threads_ <= queue_.size() && threads_.size() < max_threads_) {
        try {
            threads_.emplace_back([this] { work(); });
        } catch (const std::system_error& failure) {
            // No thread to be had now: the running ones take it when free.
            logger("qorva")->warn("task thread not started threads={} error={}", threads_.size(), failure.what());
            if (threads_.empty()) return false;
        }
    }
    queue_.push_back(std::move(task));
    lock.unlock();
    ready_.notify_one();
    return true;
}

void TaskExecutor::work() {
    std::unique_lock lock(mutex_);
    for (;;) {
        ++waiting_threads_;
        ready_.wait(lock, [&] { return !queue_.empty() || stopping_; });
        --waiting_threads_;
        if (queue_.empty()) return;  // stopping, and nothing left to run
        auto task = std::move(queue_.front());
        queue_.pop_front();
        ++running_;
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
        --running_;
        if (queue_.empty() && running_ == 0) idle_.notify_all();
    }
}

bool TaskExecutor::shutdown(std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    stopping_ = true;
    ready_.notify_all();
    return idle_.wait_for(lock, limit, [&] { return queue_.empty() && running_ == 0; });
}

std::size_t TaskExecutor::thread_count() const {
    std::lock_guard lock(mutex_);
    return threads_.size();
}

std::size_t TaskExecutor::unfinished() const {
    std::lock_guard lock(mutex_);
    return queue_.size() + running_;
}

bool post_background(const AppState& state, std::function<void()> task) {
    if (const auto executor = state.background.lock(); executor && executor->post(std::move(task))) return true;
    logger("qorva")->warn("background task not started: no executor, or shutting down");
    return false;
}

}  // namespace qorva
