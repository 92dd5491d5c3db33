/*
 * Opens the browser or the mobile app for a session, marks the session ready and then serves
 * commands until one ends it. Commands come from the channel and from the page toolbar, and both
 * go through the same handler. Device commands share one runner, so its mutex is held while they
 * are sent here; it is released before an automatic run, whose launcher callback locks it itself.
 * The working view is passed by reference along the whole path and refreshed from the service
 * before a command is handled.
 */
#include "services/exploration/live/status_texts.hpp"
#include "services/exploration/runner/controlled_session.hpp"

#include <mutex>

#include "browser/chrome.hpp"
#include "core/app_state.hpp"
#include "core/clock.hpp"
#include "core/error.hpp"
#include "core/text.hpp"
#include "services/exploration/live/auto_run.hpp"
#include "services/exploration/start/cache.hpp"
#include "services/exploration/runner/manual_recording.hpp"
#include "services/exploration/live/repository.hpp"
#include "services/exploration/runner/runner_failure.hpp"
#include "services/exploration/runner/runner_session.hpp"
#include "services/llm/billing.hpp"
#include "services/exploration/runner/staged_controls.hpp"
#include "services/exploration/live/state.hpp"
#include "services/exploration/runner/toolbar.hpp"

namespace qorva::exploration {
namespace {

using Clock = std::chrono::steady_clock;

// The time is set on the caller's own view, so a save that follows starts from the same updated_at
// that was published.
void publish_live_view(ExplorationService& service, ExplorationStateView& view) {
    view.updated_at = utc_now_text();
    service.publish_session_view(view);
}

// The runner's answers and pictures keep out every secret the run knows, a
// value the agent caches on the way included. The secrets are read again
// only when what they come from changed, not for every command.
void keep_known_secrets_out(const AppState& state, RunnerSession& runner, const ExplorationStateView& view) {
    if (!view.session_id) return;
    auto cache = std::make_shared<KnownSecretsCache>(state, *view.session_id);
    // The lambda shares ownership of the cache, which therefore lives as long as the runner keeps
    // the source and not just for this call.
    runner.set_device_secrets_source([cache] { return cache->current(); });
}

void open_browser(RunnerSession& runner, const ExplorationStartPlan& plan, const AppState& state,
                  ExplorationStateView& view) {
    // Looked up before anything is sent, so a machine without Chrome gets its own error instead of
    // a failed launch.
    const auto browser = find_chrome(system_chrome_search(state.config.get()));
    if (!browser || browser->empty()) throw bad_request("exploration.chromeUnavailable");
    // The source has to be in place before the first command, so that the answers to launch and
    // navigate are covered as well.
    keep_known_secrets_out(state, runner, view);
    runner.send("browser", "launch", Json{{"browserExecutable", browser->string()}, {"incognito", true}});
    runner.send("browser", "navigate", Json{{"url", plan.start_url}});
    view.current_url = plan.start_url;
    sync_toolbar_state(runner, std::nullopt, false, false, false);
}

// Configure has to come first: the install and open commands after it carry no device or app id of
// their own.
void open_mobile_app(const AppState& state, RunnerSession& runner, const ExplorationStartPlan& plan,
                     ExplorationStateView& view) {
    if (!plan.mobile_device) throw bad_request("exploration.mobileRequired");
    if (!view.session_id) throw internal_error_from("mobile session without a session id");
    const auto& mobile = *plan.mobile_device;
    keep_known_secrets_out(state, runner, view);
    runner.send("mobile", "configure",
                Json{{"platform", mobile.platform},
                     {"deviceId", mobile.device_id},
                     {"appId", mobile.app_id},
                     {"session", "qorva-" + std::to_string(*view.session_id)}});
    if (mobile.app_path) {
        // A path of nothing but white space counts as no path, and the installed app is used as it
        // is.
        const std::string app_path(trim_white_space(*mobile.app_path));
        if (!app_path.empty()) runner.send("mobile", "apps.install", Json{{"appPath", app_path}});
    }
    const std::string app_address = "app://" + mobile.app_id;
    std::optional<std::string> target;
    if (mobile.open_url) {
        const std::string open_url(trim_white_space(*mobile.open_url));
        if (!open_url.empty()) target = open_url;
    }
    if (!target) {
        const std::string start(trim_white_space(plan.start_url));
        if (!start.empty() && start != app_address) target = start;
    }
    if (target) {
        runner.send("mobile", "apps.openUrl", Json{{"url", *target}, {"timeoutMs", 30000}});
        view.current_url = *target;
    } else {
        runner.send("mobile", "apps.open", Json{{"timeoutMs", 30000}});
        view.current_url = app_address;
    }
}

// Holds references only, so it must not outlive the arguments of run_controlled_session. Changes
// to view made here are seen by the caller.
struct Loop {
    const std::shared_ptr<SharedRunner>& runner;
    const ExplorationStartPlan& plan;
    const AppState& state;
    ExplorationStateView& view;
    const CancellationToken& token;
    CommandReceiver& commands;

    // The routes change the live view (a resume resets the stage, the
    // automatic exploration route starts the agent loop's stage): the run
    // works on from what the interface last saw of its own session.
    void refresh_working_view() {
        auto live = exploration_service(state).session_view();
        // If the service has moved on to another session, the working view is kept, so that
        // session's state does not leak into this one.
        if (live.session_id == view.session_id) view = std::move(live);
    }

    // True when the action ends the session.
    bool handle(const ExplorationRunCommand& action) {
        refresh_working_view();
        if (const auto* set = std::get_if<SetRecordingCommand>(&action)) {
            // A request to stop recording has nothing to do here: while a recording runs, its own
            // loop reads the commands.
            if (set->recording && plan.generation_mode == "manual") {
                // The lock is held for the whole recording. This loop stands still meanwhile, as
                // the recording takes over both the command channel and the toolbar.
                std::lock_guard lock(runner->mutex);
                run_manual_recording(state, plan, view, *runner->session, token, commands);
            }
            return false;
        }
        if (std::holds_alternative<RunWorkflowCommand>(action)) {
            // Called without the runner's lock, because the launcher callback locks the same
            // mutex. Outside "auto" mode the command is dropped.
            if (plan.generation_mode == "auto") run_session_auto_exploration(std::nullopt, state, plan, view, runner, token);
            return false;
        }
        if (const auto* request = std::get_if<ContinueCommand>(&action)) {
            if (plan.generation_mode == "auto") run_session_auto_exploration(*request, state, plan, view, runner, token);
            return false;
        }
        if (std::holds_alternative<StopSessionCommand>(action)) {
            auto& service = exploration_service(state);
            service.record_exploration_event("user", "ok", fixed_exploration_text("user.terminate"));
            const auto cancelled = service.cancel_exploration_state();
            // A failed save must not keep the session open: the service has already been told to
            // cancel, and the loop ends either way.
            try {
                save_exploration_session(state, cancelled);
            } catch (const std::exception&) {
            }
            return true;
        }
        return false;  // stopAuto: the automatic run's own stop switch handles it
    }

    std::optional<ExplorationRunCommand> poll_toolbar() {
        // Without a page there is no toolbar to read, so such a session is driven by the command
        // channel alone.
        if (plan.device_kind != "web") return std::nullopt;
        std::lock_guard lock(runner->mutex);
        // Both conditions are needed: a manual recording also sets the status "exploring", but
        // with the mode "recording".
        const bool auto_running = view.mode == std::optional<std::string>("auto") && view.status == "exploring";
        sync_toolbar_state(*runner->session, text_of(view.waiting_reason), false, auto_running, view.waiting_user);
        return take_toolbar_action(*runner->session);
    }

    void run() {
        // The first tick is due at once, so the toolbar is brought up to date without waiting a
        // full interval.
        auto next_tick = Clock::now();
        for (;;) {
            auto wait = commands.receive_until(next_tick, token.stop_token());
            switch (wait.kind) {
            case CommandWait::Kind::stopped:
            case CommandWait::Kind::closed:
                return;
            case CommandWait::Kind::command:
                if (handle(*wait.command)) return;
                break;
            case CommandWait::Kind::timeout:
                // Counted from the last due time and not from now: ticks fall due at 0, 700 and
                // 1400 ms, and the time a poll takes does not add up.
                next_tick += kToolbarPollInterval;
                // poll_toolbar has released the runner's lock by now, which matters because handle
                // may take it again for a recording.
                if (const auto action = poll_toolbar(); action && handle(*action)) return;
                break;
            }
        }
    }
};

}  // namespace

void run_session_auto_exploration(const std::optional<ContinueCommand>& request, const AppState& state,
                                  const ExplorationStartPlan& plan, ExplorationStateView& view,
                                  const std::shared_ptr<SharedRunner>& runner, const CancellationToken& token) {
    const AgentLoopLauncher& launcher = exploration_service(state).agent_loop_launcher();
    std::optional<std::string> notes;
    // Empty notes are passed on as none, so the launcher sees a single form of "nothing given".
    if (request && !request->notes.empty()) notes = request->notes;
    AutoRunCollaborators collaborators;
    if (launcher) {
        // Captures locals and parameters by reference, so the callback must not be kept beyond
        // this call. Without a launcher it stays unset.
        collaborators.run_agent_loop = [&](ExplorationStateView& working, const CancellationToken& agent_token) {
            {
                std::lock_guard lock(runner->mutex);
                // Clears a failure left over from an earlier run; otherwise any API error of this
                // run would be reported as the device having gone away.
                if (runner->session) runner->session->forget_device_failure();
            }
            try {
                return launcher(state, plan, notes, working, runner, agent_token);
            } catch (const ModelBillingRequiredError&) {
                // The user acts on the model's account whatever the device did.
                throw;
            } catch (const ApiError& error) {
                // A run that ends after the device went away (and did not
                // come back) ends with the device's failure: what the agent
                // could not finish without it is no news to the user.
                std::optional<RunnerSession::DeviceFailure> away;
                {
                    // The failure is copied out under the lock, and the decision below is made
                    // without holding the runner.
                    std::lock_guard lock(runner->mutex);
                    if (runner->session) away = runner->session->device_failure();
                }
                // A cancelled run keeps its own error, even when the device went away too.
                if (!away || agent_token.is_cancelled()) throw;
                throw RunnerCommandError(bad_gateway("exploration.runnerFailed"), away->reason, away->runner_code);
            }
        };
    }
    collaborators.device_failure_words = [](const ApiError& failure) -> std::optional<LocalizedMessage> {
        const auto* runner_failure = dynamic_cast<const RunnerCommandError*>(&failure);
        // Gives words only for a runner error whose code means that the device is away; for other
        // failures the caller gets none.
        if (!runner_failure || !is_device_away_failure(runner_failure->runner_code())) return std::nullopt;
        return runner_failure_detail(runner_failure->runner_code());
    };
    collaborators.stop_staged_exploration = [&state](ExplorationStateView& working) {
        stop_staged_exploration(state, working);
    };
    run_auto_exploration(state, view, token, collaborators);
}

void run_controlled_session(const std::optional<ContinueCommand>& request, const std::shared_ptr<SharedRunner>& runner,
                            const ExplorationStartPlan& plan, const AppState& state, ExplorationStateView& view,
                            const CancellationToken& token, CommandReceiver& commands) {
    auto& service = exploration_service(state);
    {
        std::lock_guard lock(runner->mutex);
        if (plan.device_kind == "mobile") {
            open_mobile_app(state, *runner->session, plan, view);
        } else {
            open_browser(*runner->session, plan, state, view);
        }
    }
    view.status = "ready";
    view.last_step = fixed_exploration_text(plan.generation_mode == "auto" ? "startingAuto" : "startManualRecording");
    publish_live_view(service, view);
    service.record_exploration_event("mode", "ok", fixed_exploration_text("deviceReady"));
    // Saved before the automatic run starts, so the ready state is already stored if that run
    // throws.
    save_exploration_session(state, view);
    if (plan.generation_mode == "auto") run_session_auto_exploration(request, state, plan, view, runner, token);
    Loop{runner, plan, state, view, token, commands}.run();
}

}  // namespace qorva::exploration
