/*
 * Records what a user does by hand in the browser page, from the database row opened at the start
 * to the manifest and final state at the end. A loop waits for commands until the next tick; on a
 * tick it reads the toolbar, drains the recorder's queue and takes a frame after a page change.
 * One progress object carries the counters and the manifest through all these steps. Leaving the
 * loop leads to a last drain, after which the session either becomes ready again or is cancelled.
 */
#include "services/exploration/live/status_texts.hpp"
#include "services/exploration/runner/manual_recording.hpp"

#include <atomic>

#include "db/recording_session.hpp"
#include "core/clock.hpp"
#include "core/error.hpp"
#include "services/exploration/runner/controlled_session.hpp"
#include "db/with_connection.hpp"
#include "services/exploration/runner/page_scripts.hpp"
#include "services/exploration/runner/recorded_events.hpp"
#include "services/exploration/live/recording.hpp"
#include "services/exploration/live/repository.hpp"
#include "services/exploration/runner/runner_session.hpp"
#include "services/exploration/live/state.hpp"
#include "services/exploration/runner/toolbar.hpp"

namespace qorva::exploration {
namespace {

using Clock = std::chrono::steady_clock;

// Shared by the whole process and atomic, so recordings started on different threads get different
// numbers.
std::atomic<std::uint64_t> recording_counter{1};

void publish(ExplorationService& service, ExplorationStateView& view) {
    view.updated_at = utc_now_text();
    service.publish_session_view(view);
}

// Older live recordings of the node are stopped and the new row inserted in one transaction.
void insert_recording_row(const AppState& state, const ExplorationStartPlan& plan, const std::string& id,
                          const std::string& now) {
    with_connection(state, [&](db::Connection& connection) {
        db::Transaction transaction(connection);
        // Limited to the same product and node, and to rows still live and not deleted; recordings
        // of other nodes stay as they are.
        connection.execute(
            "UPDATE recording_session SET status = 'stopped', failure_reason = ?, ended_at = ?, updated_at = ? "
            "WHERE product_id = ? AND outline_node_id = ? AND status IN ('recording', 'paused') AND deleted = 0",
            {std::string("探索会话已中断"), now, now, plan.product_id, plan.node_id});
        db::RecordingSessionRow row;
        row.id = id;
        row.product_id = plan.product_id;
        row.outline_node_id = plan.node_id;
        row.status = "recording";
        // The three times share one value, which is also the end time given to the recordings
        // stopped above.
        row.started_at = row.created_at = row.updated_at = now;
        db::insert_row(connection, db::RowChange<db::RecordingSessionRow>::all_set(row));
        transaction.commit();
    });
}

// Writes the final counters into the row; until then the row does not show how far the recording
// has come.
void stop_recording_row(const AppState& state, const RecordingProgress& progress) {
    const std::string now = utc_now_text();
    with_connection(state, [&](db::Connection& connection) {
        connection.execute(
            "UPDATE recording_session SET status = 'stopped', event_count = ?, evidence_count = ?, ended_at = ?, "
            "updated_at = ? WHERE id = ?",
            {static_cast<std::int64_t>(progress.event_counter), static_cast<std::int64_t>(progress.frame_counter), now,
             now, progress.recording_id});
    });
}

// A frame the mask could not vouch for is left out; the recording goes on
// and the next page change tries again.
template <class Capture>
void keep_frame_if_masked(const AppState& state, Capture&& capture) {
    try {
        capture();
    } catch (const ApiError& error) {
        // This one code is tolerated. Other API errors pass through and end the recording.
        if (error.code() != "exploration.screenshotMaskFailed") throw;
        exploration_service(state).record_exploration_event("action", "partial", "录制画面未保存：敏感字段无法遮盖");
    }
}

// The drain comes first because its steps decide whether a new frame is due. The elapsed time is
// taken after the drain and counts from the start of the recording.
void drain_and_capture(const AppState& state, RunnerSession& runner, RecordingProgress& progress,
                       Clock::time_point started) {
    const auto drained = drain_recorded_events(runner);
    const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started);
    const auto steps = record_drained_events(drained, elapsed, exploration_service(state), progress);
    keep_frame_if_masked(state, [&] { capture_after_page_change(steps, state, runner, progress); });
}

}  // namespace

std::string next_recording_id(std::int64_t node_id) {
    const auto millis =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    // fetch_add returns the old value, so the first id of the process ends in "-1" and the next in
    // "-2", even within the same millisecond.
    return "recording-" + std::to_string(node_id) + "-" + std::to_string(millis) + "-" +
           std::to_string(recording_counter.fetch_add(1));
}

void run_manual_recording(const AppState& state, const ExplorationStartPlan& plan, ExplorationStateView& view,
                          RunnerSession& runner, const CancellationToken& token, CommandReceiver& commands) {
    auto& service = exploration_service(state);
    RecordingProgress progress;
    progress.product_id = plan.product_id;
    progress.recording_id = next_recording_id(plan.node_id);
    // The row is inserted before the view names the recording, so an id seen by the interface
    // already has its row.
    insert_recording_row(state, plan, progress.recording_id, utc_now_text());

    view.recording_id = progress.recording_id;
    view.mode = "recording";
    view.status = "exploring";
    view.last_step = fixed_exploration_text("recording");
    // A session can hold several recordings one after another, so the count and can_finish left by
    // the last one are reset.
    view.step_count = 0;
    view.can_finish = false;
    publish(service, view);
    try {
        runner.send("browser", "installRecorder", Json{{"script", load_recorder_script()}});
    } catch (const std::exception&) {
        // Without a recorder the drains find an empty queue; the recording goes on.
    }
    // The first flag marks the toolbar as recording; the tick below repeats it, and the push after
    // the loop clears it.
    sync_toolbar_state(runner, std::nullopt, true, false, false);
    service.record_exploration_event("user", "ok", fixed_exploration_text("user.startRecording"), view.current_url);
    save_exploration_session(state, view);

    const auto started = Clock::now();
    // The opening frame is taken before any action, so the recording also shows the page it
    // started from.
    keep_frame_if_masked(state, [&] { capture_recording_frame(std::nullopt, state, runner, progress, true); });

    // stopped ends the session and terminated adds that the toolbar asked for it. With both false,
    // the user has only left the recording.
    bool stopped = false;
    bool terminated = false;
    auto next_tick = Clock::now();
    for (bool leave = false; !leave;) {
        const auto wait = commands.receive_until(next_tick, token.stop_token());
        switch (wait.kind) {
        case CommandWait::Kind::stopped:
        case CommandWait::Kind::closed:
            // Cancellation and a closed channel count as a stop, but the recording still gets its
            // last drain and its manifest.
            stopped = true;
            leave = true;
            break;
        case CommandWait::Kind::command:
            // A stop from the channel sets stopped alone, so unlike the toolbar's stop it keeps
            // the manifest.
            if (std::holds_alternative<StopSessionCommand>(*wait.command)) {
                stopped = true;
                leave = true;
            } else if (const auto* set = std::get_if<SetRecordingCommand>(&*wait.command); set && !set->recording) {
                // Other commands, a second request to start recording among them, are taken from
                // the channel and dropped.
                leave = true;
            }
            break;
        case CommandWait::Kind::timeout: {
            next_tick += kToolbarPollInterval;
            sync_toolbar_state(runner, std::nullopt, true, false, false);
            const auto action = take_toolbar_action(runner);
            if (action && std::holds_alternative<StopSessionCommand>(*action)) {
                stopped = terminated = true;
                leave = true;
                break;
            }
            if (const auto* set = action ? std::get_if<SetRecordingCommand>(&*action) : nullptr; set && !set->recording) {
                leave = true;
                // Leaves the switch before the regular drain; the drain after the loop picks up
                // what is still queued.
                break;
            }
            drain_and_capture(state, runner, progress, started);
            // The count covers events since the start of the recording, not just those of this
            // tick.
            view.step_count = static_cast<std::int64_t>(progress.event_counter);
            view.last_step = recording_progress_text(progress.event_counter);
            publish(service, view);
            break;
        }
        }
    }

    // Collects the actions made since the last tick, so up to one interval of work is not lost. It
    // must come before the manifest and the row are written, as both use the final progress.
    drain_and_capture(state, runner, progress, started);
    push_toolbar_state(runner, std::nullopt, false, false, false);
    // The toolbar's own stop ends the session without keeping the recording.
    if (!terminated) docs_store::write_recording_manifest(state.data_root, plan.product_id, progress.recording_id, progress.manifest);
    stop_recording_row(state, progress);
    // The session is over: the cancelled state from the service is saved instead of the local
    // view, and a failed save does not turn the stop into an error.
    if (stopped) {
        if (terminated) service.record_exploration_event("user", "ok", fixed_exploration_text("user.terminate"));
        const auto cancelled = service.cancel_exploration_state();
        try {
            save_exploration_session(state, cancelled);
        } catch (const std::exception&) {
        }
        return;
    }
    view.step_count = static_cast<std::int64_t>(progress.event_counter);
    // Back to "ready", so the session's command loop can go on and start another recording.
    view.status = "ready";
    view.can_finish = true;
    view.last_step = fixed_exploration_text("recordingStopped");
    publish(service, view);
    service.record_exploration_event("user", "ok", fixed_exploration_text("user.stopRecording"),
                                     "已记录 " + std::to_string(progress.event_counter) + " 个操作");
    save_exploration_session(state, view);
}

}  // namespace qorva::exploration
