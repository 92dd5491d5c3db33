// The refresh state one server owns, held in its application state: the
// installed agent runner (the codex runner unless a test installs another),
// the agent process groups and tasks of running jobs by job id, and the
// locks of the checkpoint files. Everything lives in memory only: no process
// id is ever kept in a file the agent could write.
#pragma once

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "core/tasks.hpp"
#include "services/screenshot_refresh/agent.hpp"

namespace qorva {
struct AppState;
}

namespace qorva::screenshot_refresh {

class RefreshService {
public:
    std::shared_ptr<RefreshAgentRunner> runner() const;
    // A null runner puts the codex runner back.
    void install_runner(std::shared_ptr<RefreshAgentRunner> runner);

    // Registers the job's agent run, also in the state's task registry so
    // that shut-down ends it; its token ends the agent's whole group.
    CancellationToken enter_agent(const AppState& state, const std::string& job_id);
    void leave_agent(const AppState& state, const std::string& job_id);
    // Ends a still-registered agent group of the job and waits (up to
    // `limit`) until its run has reaped it. Nothing when none is registered.
    void stop_agent(const std::string& job_id, std::chrono::milliseconds limit = std::chrono::seconds(15));
    bool agent_running(const std::string& job_id) const;

    // A job's task from its start to its end: a job is settled in its row a
    // moment before its task has merged the final report and tidied its
    // folders, so whoever touches those folders next waits for the task.
    void enter_task(const std::string& job_id);
    void leave_task(const std::string& job_id);
    void wait_for_task(const std::string& job_id, std::chrono::milliseconds limit = std::chrono::seconds(30));
    bool task_running(const std::string& job_id) const;

    // One lock per backup folder: the job's run and a view that reconciles
    // the same checkpoint write one after the other.
    std::shared_ptr<std::mutex> checkpoint_lock(const std::filesystem::path& backup_folder);

private:
    mutable std::mutex mutex_;
    mutable std::shared_ptr<RefreshAgentRunner> runner_;
    std::condition_variable left_;
    std::map<std::string, CancellationToken> agents_;
    std::map<std::string, int> tasks_;
    std::mutex checkpoint_locks_mutex_;
    std::map<std::string, std::weak_ptr<std::mutex>> checkpoint_locks_;
};

// The state's refresh service; 500 "internal.error" when the state was
// built without one.
RefreshService& refresh_service(const AppState& state);

}  // namespace qorva::screenshot_refresh
