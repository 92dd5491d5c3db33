// The one live exploration: its view, its event log, its mission and the
// handles of its run, behind one lock. Every change made here is published:
// the view as "exploration.toolbar-state" (a localised copy, made under the
// lock and sent after it is released), log entries as "exploration.event".
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "services/exploration/live/views.hpp"
#include "core/tasks.hpp"
#include "services/exploration/runs/agent_loop_launcher.hpp"
#include "services/exploration/start/mission.hpp"
#include "services/exploration/runs/run_handles.hpp"
#include "services/exploration/live/status_texts.hpp"

namespace qorva {
class RealtimeHub;
struct AppState;
}  // namespace qorva

namespace qorva::exploration {

class BridgeRegistry;

inline constexpr std::size_t kExplorationEventLogLimit = 500;

struct ExplorationServiceState {
    ExplorationStateView view;
    // What the session's own run last read or published of `view`. Its
    // publications write only the fields it changed since then, so a field
    // another writer set meanwhile (a stop, a pause, a failed batch item)
    // is not lost to the run's older copy.
    ExplorationStateView session_base;
    std::deque<ExplorationEventView> events;  // oldest first
    std::optional<ExplorationMission> mission;
    std::optional<std::string> progress_signature;
    std::optional<std::chrono::steady_clock::time_point> progress_at;
    std::optional<std::chrono::steady_clock::time_point> authoritative_progress_at;
    CancellationToken run_token;
    std::optional<CancellationToken> auto_run_token;
    std::optional<CommandSender> command_sender;
    std::shared_ptr<RunNotifier> run_notifier = std::make_shared<RunNotifier>();
    std::int64_t next_event_sequence = 1;
};

struct ExplorationRunHandles {
    CancellationToken run_token;
    CommandReceiver commands;
    std::shared_ptr<RunNotifier> notifier;
};

class ExplorationService final {
public:
    ExplorationService(std::shared_ptr<RealtimeHub> hub, AgentLoopLauncher agent_loop);

    // A localised copy of the view.
    ExplorationStateView exploration_state_snapshot();
    ExplorationEventsPage exploration_events_since(std::optional<std::int64_t> session_filter, std::int64_t after);

    bool has_exploration_command_channel();
    ExplorationRunHandles replace_exploration_state(ExplorationStateView view);
    // Installs a recovered view in place of the current one, dropping the
    // run handles the old state held, and publishes it.
    void install_recovered_view(ExplorationStateView view);
    std::shared_ptr<RunNotifier> exploration_shared_handle();
    // 409 "exploration.notReady" without a channel or once the loop has ended.
    void send_exploration_command(ExplorationRunCommand command);
    void record_exploration_event(std::string kind, std::string status, std::string title,
                                  std::optional<std::string> detail = std::nullopt);
    // The same with the title's message made beside it: it is shown as made,
    // not read back out of the text.
    void record_exploration_event(std::string kind, std::string status, ExplorationText title,
                                  std::optional<std::string> detail = std::nullopt);
    void record_exploration_event_full(std::string kind, std::string status, std::string title,
                                       std::optional<std::string> detail, std::optional<std::string> correlation_id,
                                       std::vector<ExplorationEventScreenshot> screenshots);
    void record_exploration_event_full(std::string kind, std::string status, ExplorationText title,
                                       std::optional<std::string> detail, std::optional<std::string> correlation_id,
                                       std::vector<ExplorationEventScreenshot> screenshots);
    std::int64_t next_exploration_event_sequence();
    void push_exploration_event(std::int64_t sequence, std::string kind, std::string status, std::string title,
                                std::optional<std::string> detail, std::optional<std::string> correlation_id,
                                std::vector<ExplorationEventScreenshot> screenshots,
                                std::optional<LocalizedMessage> title_message = std::nullopt,
                                std::optional<LocalizedMessage> detail_message = std::nullopt);
    ExplorationStateView cancel_exploration_state();
    bool exploration_session_busy();

    // Runs `change` under the lock and publishes the localised view afterwards;
    // returns that copy.
    ExplorationStateView change_state(const std::function<void(ExplorationServiceState&)>& change);
    // The same when `change` returns true; false means nothing changed and
    // nothing is published.
    std::optional<ExplorationStateView> change_state_if(const std::function<bool(ExplorationServiceState&)>& change);
    // Runs `read` under the lock; publishes nothing.
    void read_state(const std::function<void(const ExplorationServiceState&)>& read);
    // The session run's copy of the live view, remembered as the run's base.
    ExplorationStateView session_view();
    // Publishes the session run's working copy as field updates: the fields
    // it changed since its last read or publication. `working` then holds
    // the live view, which also becomes the run's new base.
    void publish_session_view(ExplorationStateView& working);
    // The same for a writer that keeps its own base (read from the live view
    // before it started changing its copy); `base` and `working` then both
    // hold the live view.
    void publish_view_changes(ExplorationStateView& base, ExplorationStateView& working);
    // Publishes a localised copy of `view` (made by the caller under the lock).
    void publish_view(const ExplorationStateView& localised);

    // The live bridges of the sessions an agent drives; its own lock.
    BridgeRegistry& bridges() { return *bridges_; }

    // The automatic exploration's agent loop, given at start-up; empty when none.
    const AgentLoopLauncher& agent_loop_launcher() const { return agent_loop_; }

private:
    std::shared_ptr<RealtimeHub> hub_;
    std::shared_ptr<BridgeRegistry> bridges_;
    const AgentLoopLauncher agent_loop_;
    std::mutex mutex_;
    ExplorationServiceState state_;
};

ExplorationStateView default_exploration_state_view();
// Writes into `live` each field of `working` that differs from `base`; the
// other fields of `live` stay as they are.
void merge_view_changes(const ExplorationStateView& base, const ExplorationStateView& working,
                        ExplorationStateView& live);
// Takes away the waiting mark and the last error with its code, provider and model.
void clear_view_errors(ExplorationStateView& view);

// The service held by the application state (created at start-up).
ExplorationService& exploration_service(const AppState& state);
// The live exploration's mission; none before one is set.
std::optional<ExplorationMission> current_exploration_mission(const AppState& state);
std::shared_ptr<ExplorationService> make_exploration_service(std::shared_ptr<RealtimeHub> hub,
                                                             AgentLoopLauncher agent_loop = {});

}  // namespace qorva::exploration
