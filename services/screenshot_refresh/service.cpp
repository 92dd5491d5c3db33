/*
 * Keeps the in-memory record that lets one thread wait for, or end, the refresh work of another.
 * Agent runs are bracketed by enter_agent and leave_agent, tasks by enter_task and leave_task;
 * stop_agent and wait_for_task sleep until the job's entry is gone or the limit passes. One mutex
 * guards the runner and both maps, while the checkpoint locks have a mutex of their own.
 */
#include "services/screenshot_refresh/service.hpp"

#include "core/app_state.hpp"
#include "core/error.hpp"

namespace qorva::screenshot_refresh {

namespace {
constexpr std::string_view kAgentTaskKind = "screenshot-refresh-agent";
}

RefreshService& refresh_service(const AppState& state) {
    return feature_state<RefreshService>(state, "screenshot refresh service");
}

std::shared_ptr<RefreshAgentRunner> RefreshService::runner() const {
    const std::lock_guard lock(mutex_);
    if (!runner_) runner_ = std::make_shared<CodexRefreshAgentRunner>();
    return runner_;
}

void RefreshService::install_runner(std::shared_ptr<RefreshAgentRunner> runner) {
    const std::lock_guard lock(mutex_);
    runner_ = std::move(runner);
}

CancellationToken RefreshService::enter_agent(const AppState& state, const std::string& job_id) {
    const std::lock_guard lock(mutex_);
    CancellationToken token = state.tasks ? state.tasks->register_task(kAgentTaskKind, job_id) : CancellationToken();
    agents_[job_id] = token;
    return token;
}

void RefreshService::leave_agent(const AppState& state, const std::string& job_id) {
    {
        const std::lock_guard lock(mutex_);
        const auto found = agents_.find(job_id);
        if (found != agents_.end()) {
            if (state.tasks) state.tasks->finish(kAgentTaskKind, job_id, found->second);
            agents_.erase(found);
        }
    }
    // Agent and task waits share this condition variable with different predicates, so waking just
    // one waiter could pick the wrong one and leave the right one asleep.
    left_.notify_all();
}

void RefreshService::stop_agent(const std::string& job_id, std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    const auto found = agents_.find(job_id);
    if (found == agents_.end()) return;
    found->second.cancel();
    // The wait releases the mutex, which leave_agent needs to erase the entry.
    left_.wait_for(lock, limit, [&] { return !agents_.contains(job_id); });
}

bool RefreshService::agent_running(const std::string& job_id) const {
    const std::lock_guard lock(mutex_);
    return agents_.contains(job_id);
}

void RefreshService::enter_task(const std::string& job_id) {
    const std::lock_guard lock(mutex_);
    ++tasks_[job_id];
}

void RefreshService::leave_task(const std::string& job_id) {
    {
        const std::lock_guard lock(mutex_);
        // Two posts of one job count 2: the first leave keeps the entry at 1, the second erases it
        // and ends the waits.
        if (--tasks_[job_id] <= 0) tasks_.erase(job_id);
    }
    left_.notify_all();
}

void RefreshService::wait_for_task(const std::string& job_id, std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    left_.wait_for(lock, limit, [&] { return !tasks_.contains(job_id); });
}

bool RefreshService::task_running(const std::string& job_id) const {
    const std::lock_guard lock(mutex_);
    return tasks_.contains(job_id);
}

std::shared_ptr<std::mutex> RefreshService::checkpoint_lock(const std::filesystem::path& backup_folder) {
    const std::lock_guard lock(checkpoint_locks_mutex_);
    // Normalized, "a/./b" and "a/b" share one lock. The map holds it weakly, so callers must keep
    // the returned pointer while they use it.
    auto& slot = checkpoint_locks_[backup_folder.lexically_normal().string()];
    auto existing = slot.lock();
    if (existing) return existing;
    auto fresh = std::make_shared<std::mutex>();
    slot = fresh;
    return fresh;
}

}  // namespace qorva::screenshot_refresh
