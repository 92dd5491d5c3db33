// The direct-write state of the server: every run since start-up, the nodes
// each running run still has to write, the access tokens of the agents, the
// active run, and the start and cancel operations.
//
// Each table sits behind its own mutex, taken one at a time; where two are
// held, `runs` comes before `pending`. Only the start lock is held across others.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "realtime/broadcast.hpp"
#include "realtime/reply_queue.hpp"
#include "services/direct_write/start_command.hpp"
#include "core/tasks.hpp"
#include "services/direct_write/run_record.hpp"

namespace qorva {
struct AppState;
}

namespace qorva::direct_write {

class DirectWriteService final {
public:
    static constexpr std::size_t kUpdateCapacity = 128;

    // Answers through `replies` with exactly one "direct-write.started" or "direct-write.failed".
    void start_direct_write(const AppState& state, const ReplySender& replies, const DirectWriteStart& command);
    DirectWriteRun cancel_direct_write(const AppState& state, const std::string& run_id);
    // The current run while it is queued or running.
    std::optional<DirectWriteRun> current_direct_write_run() { return active_direct_write_run(); }

    std::optional<DirectWriteRun> find_direct_write_run(const std::string& run_id);
    std::optional<DirectWriteRun> active_direct_write_run();
    // A copy on the update channel and "direct-write.updated" to every client.
    void publish_direct_write_snapshot(const AppState& state, const DirectWriteRun& run);
    BroadcastReceiver<DirectWriteRun> subscribe_updates() { return updates_.subscribe(); }

    // Runs `change` on the stored run (null when there is none) under the runs lock.
    template <class Change>
    auto with_run(const std::string& run_id, Change&& change) {
        std::lock_guard lock(runs_mutex_);
        const auto found = runs_.find(run_id);
        return change(found == runs_.end() ? nullptr : &found->second);
    }
    // The same for the run's pending record.
    template <class Change>
    auto with_pending(const std::string& run_id, Change&& change) {
        std::lock_guard lock(pending_mutex_);
        const auto found = pending_.find(run_id);
        return change(found == pending_.end() ? nullptr : &found->second);
    }

    // The run the token was issued for, while it is valid.
    std::optional<std::string> run_for_token(const std::string& token);
    // Removes every token of the run, its pending record, and the active slot when it names the run.
    void revoke_run_tokens(const std::string& run_id);
    void remove_pending(const std::string& run_id);
    void clear_active_run(const std::string& run_id);

    // The start's final step: stores the token, run, pending record and active slot.
    void store_started_run(const std::string& token, const DirectWriteRun& run, DirectWritePending pending);

    // How the start hands a run to its agent; the default spawns the agent run on its own thread.
    using AgentLauncher = std::function<void(const AppState& state, std::string run_id, std::string token,
                                             CancellationToken cancel)>;
    void set_agent_launcher(AgentLauncher launcher) { launcher_ = std::move(launcher); }

private:
    std::mutex runs_mutex_;
    std::map<std::string, DirectWriteRun> runs_;
    std::mutex pending_mutex_;
    std::map<std::string, DirectWritePending> pending_;
    std::mutex tokens_mutex_;
    std::map<std::string, std::string> run_tokens_;
    std::mutex active_mutex_;
    std::optional<std::string> active_run_id_;
    std::mutex start_mutex_;
    BroadcastChannel<DirectWriteRun> updates_{kUpdateCapacity};
    AgentLauncher launcher_;
};

// The service installed at start-up.
std::shared_ptr<DirectWriteService> new_direct_write_service();
// The state's service; 500 when none is installed.
DirectWriteService& direct_write_service(const AppState& state);

// "direct-write-<milliseconds>-<sequence>", the sequence advancing once per call.
std::string next_direct_write_run_id();
// A random version-4 UUID in lower-case text.
std::string new_direct_write_token();

}  // namespace qorva::direct_write
