/*
 * Starts, closes, stops, resumes and shuts down the one live exploration session, whose state is
 * shared through ExplorationService. A start closes the earlier session, resolves the request,
 * inserts a session row, installs a "launching" view and hands plan and handles to a spawned task.
 * A resume either rebuilds the run the same way under the existing session id, or resets stage
 * rows and sends a ContinueCommand to the task. Starts and resumes hold start_mutex from beginning
 * to end; stop requests and shut-down do not take it and go through the service's own state
 * access.
 */
#include "services/exploration/live/status_texts.hpp"
#include "services/exploration/runner/orchestrator.hpp"

#include <cstdio>
#include <mutex>
#include <thread>

#include "core/text.hpp"
#include "db/exploration_session.hpp"
#include "core/app_state.hpp"
#include "core/clock.hpp"
#include "core/error.hpp"
#include "core/log.hpp"
#include "services/exploration/live/bridge_pause.hpp"
#include "services/exploration/start/cache.hpp"
#include "db/with_connection.hpp"
#include "services/exploration/live/repository.hpp"
#include "services/exploration/runner/session_task.hpp"
#include "services/exploration/runs/stage_repository.hpp"
#include "services/exploration/live/state.hpp"
#include "services/host/display_sleep.hpp"
#include "core/random_uuid.hpp"

namespace qorva::exploration {
namespace {

constexpr std::string_view kLogTarget = "qorva::services::exploration::orchestrator";
// A start holds start_mutex while it waits this long, so another start or a resume queues behind
// it.
constexpr auto kCloseWait = std::chrono::seconds(30);

// Two starts (or a start and a resume) that overlap would both pass the
// close and then race to install their state: one at a time.
std::mutex& start_mutex() {
    // std::mutex is not recursive: code that holds it must not call start_exploration_session or
    // resume_exploration. As a function-local static it is initialised once, on first use, even
    // with several threads.
    static std::mutex mutex;
    return mutex;
}

// "ready" is left out on purpose of the check: is_stopped_session_closable accepts it separately,
// next to these end states.
bool is_final(const std::string& status) {
    return status == "failed" || status == "interrupted" || status == "completed" || status == "cancelled";
}

// Callers have already changed the live state, so a failed write must not turn their stop, close
// or resume into an error. The stored row may then lag behind the live view until a later save
// succeeds.
void save_quietly(const AppState& state, const ExplorationStateView& view) {
    try {
        save_exploration_session(state, view);
    } catch (const std::exception&) {
    }
}

// Returns the id of the inserted row. It runs before the view is installed, because the view has
// to carry this id from then on.
std::int64_t create_session_row(const AppState& state, const ExplorationStateView& view, const std::string& plan_id) {
    using Session = db::ExplorationSessionRow;
    const std::string now = utc_now_text();
    Session row;
    row.product_id = view.product_id.value_or(0);
    row.plan_id = plan_id;
    row.status = view.status;
    row.plan_json = "[]";
    row.started_at = now;
    row.created_at = row.updated_at = now;
    row.outline_node_id = view.node_id;
    row.outline_document_id = view.document_id;
    row.mode = view.mode;
    row.current_url = view.start_url;
    row.last_step = "正在启动受控浏览器";
    // A view without a workflow is stored as "legacy"; an automatic start has already set
    // "agent-loop" here.
    row.workflow = view.workflow.value_or("legacy");
    row.stage = view.stage;
    row.stage_status = view.stage_status;
    return with_connection(state, [&](db::Connection& connection) {
        // Sets every column and then takes the key out again, so the insert yields a new id rather
        // than storing the row object's initial key value.
        auto change = db::RowChange<Session>::all_set(row);
        change.take(Session::table().key().name);
        return std::get<std::int64_t>(db::insert_row(connection, change));
    });
}

// None means either that there is no such row or that it could not be read; callers then fall
// back, so a failing database does not keep the view from being answered.
std::optional<std::string> stage_row_status(const AppState& state, std::int64_t session_id, ExplorationStage stage) {
    try {
        if (const auto row = load_stage(state, session_id, stage)) return std::string(to_text(row->status));
    } catch (const std::exception&) {
    }
    return std::nullopt;
}

// The stages that follow `stage` and lose their result when it is run again. Anything but
// AgentLoop is treated as the staged workflow; the callers pass only AgentLoop or
// UiImplementation.
std::vector<ExplorationStage> later_stages(ExplorationStage stage) {
    if (stage == ExplorationStage::AgentLoop) return {ExplorationStage::Completed};
    return {ExplorationStage::HelpDocument, ExplorationStage::Completed};
}

// Resets the stage itself for a retry and then its successors, so that none keeps a result from
// before the retry. For UiImplementation these are HelpDocument and Completed, for AgentLoop only
// Completed.
void reset_for_resume(const AppState& state, std::int64_t session_id, ExplorationStage stage) {
    reset_stage_for_retry(state, session_id, stage);
    for (const auto later : later_stages(stage)) {
        // A later stage that was never reached has no row, and there is nothing to reset.
        if (load_stage(state, session_id, later)) reset_stage(state, session_id, later);
    }
}

// Installs `view` as the live state and stores it. A view installed without
// a task to move it on must not stay "launching" and hold every later start
// at "exploration.busy": when storing fails it is marked failed.
ExplorationRunHandles install_and_save_view(const AppState& state, ExplorationService& service,
                                            const ExplorationStateView& view) {
    auto handles = service.replace_exploration_state(view);
    try {
        save_exploration_session(state, view);
    } catch (const ApiError&) {
        // The caller never gets these handles when storing fails, so the run is cancelled here
        // before the error goes on.
        handles.run_token.cancel();
        service.change_state([&](ExplorationServiceState& live) {
            // Another session may have been installed since the replace above; its view must not
            // be marked failed for this one's error.
            if (live.view.session_id != view.session_id) return;
            live.view.status = "failed";
            live.view.finished_at = live.view.updated_at = utc_now_text();
            // Without the sender, close_exploration_session sees nothing attached and does not
            // wait for a task that was never spawned.
            live.command_sender.reset();
        });
        throw;
    }
    return handles;
}

}  // namespace

// A missing or blank request gets a fresh random id: "  " gives "plan-" plus a UUID. Any other
// text must pass validate_plan_id and the two ownership checks below.
std::string choose_plan_id(const AppState& state, const std::optional<std::string>& requested, std::int64_t product_id) {
    if (!requested || trim_white_space(*requested).empty()) return "plan-" + random_uuid_v4();
    const std::string plan_id = validate_plan_id(*requested);
    // A plan id keys the cached sign-in data of a run: the form kept for
    // sessions without a plan id, or another product's plan, would hand one
    // product's credentials to another's run.
    if (plan_id.starts_with("legacy-session-")) throw bad_request("exploration.invalidPlanId");
    // Counts sessions of other products that use this plan id, leaving out deleted ones. If
    // product 7 already uses "p1", product 7 may ask for it again (count 0), while product 9 gets
    // a count of at least 1 and a 400.
    const auto others = with_connection(state, [&](db::Connection& connection) {
        db::Statement statement(connection,
                                "SELECT COUNT(*) FROM exploration_session WHERE plan_id = ? AND product_id <> ? AND deleted = 0");
        statement.bind_all({plan_id, product_id});
        // COUNT(*) gives exactly one row even when nothing matches, so the column can be read
        // straight after one step.
        statement.step();
        return statement.column_int64(0);
    });
    if (others > 0) throw bad_request("exploration.invalidPlanId");
    return plan_id;
}

ExplorationStateView current_exploration_view(const AppState& state) {
    auto view = exploration_service(state).exploration_state_snapshot();
    // Stage rows are looked up by session id, so without one the snapshot is the whole answer.
    if (!view.session_id) return view;
    // The agent loop's row wins over the staged workflow's. When neither can be read, the live
    // view keeps the implementation status it had.
    auto status = stage_row_status(state, *view.session_id, ExplorationStage::AgentLoop);
    if (!status) status = stage_row_status(state, *view.session_id, ExplorationStage::UiImplementation);
    if (status) view.implementation_status = status;
    return view;
}

bool is_stopped_session_closable(const ExplorationStateView& view) {
    // A session waiting for the user is not stopped, whatever its status says.
    if (view.waiting_user) return false;
    const auto& status = view.status;
    if (status == "ready" || is_final(status)) {
        // A recording is never closed from here, even when its status is final: either a recording
        // id or the mode "recording" rules it out.
        return !view.recording_id && view.mode != std::optional<std::string>("recording");
    }
    // The session can still say "exploring" after its stage has ended badly. "exploring" with
    // stage "failed" is closable; with "paused", "pending" or no stage status it is not, and a
    // start gets the 409.
    if (status == "exploring") {
        const auto& stage = view.stage_status;
        return stage == std::optional<std::string>("failed") || stage == std::optional<std::string>("partial") ||
               stage == std::optional<std::string>("cancelled") || stage == std::optional<std::string>("interrupted");
    }
    return false;
}

void close_exploration_session(const AppState& state) {
    auto& service = exploration_service(state);
    ExplorationStateView snapshot;
    bool attached = false;
    // View and attachment are read in one access, so both describe the same moment.
    service.read_state([&](const ExplorationServiceState& live) {
        snapshot = live.view;  // the recording id is part of the stored view, not of the localised copy
        attached = live.command_sender.has_value();
    });
    const bool active = service.exploration_session_busy();
    // Nothing works and no task is attached: there is nothing to cancel or wait for, and the old
    // view stays until a start replaces it.
    if (!active && !attached) return;
    if (!is_stopped_session_closable(snapshot)) throw conflict("exploration.busy");
    // Fetched before the cancel, so the wait below is for the run being closed. Without an
    // attached task the pointer stays null and the wait is skipped.
    std::shared_ptr<RunNotifier> notifier;
    if (attached) notifier = service.exploration_shared_handle();
    service.record_exploration_event("user", "ok", fixed_exploration_text("user.closeStoppedSession"));
    save_quietly(state, service.cancel_exploration_state());
    if (notifier && !notifier->wait_for(kCloseWait)) throw conflict("exploration.stopTimeout");
}

ExplorationStateView start_exploration_session(const AppState& state, const StartExplorationInput& input,
                                               const std::vector<std::string>& start_messages, RunnerTimeouts timeouts) {
    std::lock_guard start_lock(start_mutex());
    auto& service = exploration_service(state);
    // This comes before the request is resolved, so a start that is refused further down has still
    // closed the earlier session.
    close_exploration_session(state);
    // The guard is optional: without the feature it is skipped, and an ApiError from it is only
    // logged, so neither stops the start.
    if (const auto guard = find_feature_state<DisplaySleepGuard>(state)) {
        try {
            enable_display_sleep_guard(*guard);
        } catch (const ApiError& error) {
            logger(kLogTarget)->warn(
                "failed to enable display sleep guard; continuing with headless fallback available code={} description={}",
                error.code(), error.message());
        }
    }
    // This call and choose_plan_id both throw before any row is inserted, so a refused start
    // leaves no session row behind.
    ExplorationStartPlan plan = resolve_exploration_start(state, input);
    const bool automatic = plan.generation_mode == "auto";
    const std::string plan_id = choose_plan_id(state, input.plan_id, plan.product_id);

    ExplorationStateView view = default_exploration_state_view();
    view.product_id = plan.product_id;
    view.node_id = plan.node_id;
    view.document_id = plan.document_id;
    view.status = "launching";
    view.device_kind = plan.device_kind;
    // Later calls depend on this text: request_auto_exploration_stop accepts only "auto", and
    // is_stopped_session_closable refuses "recording".
    view.mode = automatic ? "auto" : "recording";
    view.overwrite_existing = input.overwrite_existing;
    view.start_url = view.current_url = plan.start_url;
    view.last_step = fixed_exploration_text("startingDevice");
    view.started_at = view.updated_at = utc_now_text();
    if (automatic) {
        view.workflow = view.stage = "agent-loop";
        view.stage_status = "pending";
    }
    // The id must be in the view before the install, which stores the view and compares session
    // ids when storing fails.
    view.session_id = create_session_row(state, view, plan_id);

    auto handles = install_and_save_view(state, service, view);
    for (const auto& message : start_messages) {
        logger(kLogTarget)->info("{}", message);
        service.record_exploration_event("mode", "started", message);
    }
    // The empty fourth member marks a fresh run; the rebuild in resume_exploration passes a
    // ContinueCommand there.
    spawn_exploration_session({view, state, std::move(plan), std::nullopt, std::move(handles), timeouts});
    // Read back from the service rather than returned from `view`, since the new task may already
    // have moved the state on.
    return current_exploration_view(state);
}

// Unlike close_exploration_session it neither checks the status nor waits for the task, so the
// runner may still be ending when this returns.
ExplorationStateView stop_exploration_session(const AppState& state) {
    auto& service = exploration_service(state);
    service.record_exploration_event("user", "ok", fixed_exploration_text("user.terminate"));
    const auto cancelled = service.cancel_exploration_state();
    save_quietly(state, cancelled);
    return cancelled;
}

ExplorationStateView request_auto_exploration_stop(const AppState& state) {
    auto& service = exploration_service(state);
    const auto snapshot = service.exploration_state_snapshot();
    if (snapshot.status != "exploring" || snapshot.mode != std::optional<std::string>("auto")) {
        throw conflict("exploration.autoNotRunning");
    }
    service.record_exploration_event("user", "ok", fixed_exploration_text("user.stopAuto"));
    // Only the automatic run's own token is cancelled, not the run token of the session. It is
    // read after the snapshot, so it may be gone by now; that gives the same 409.
    std::optional<CancellationToken> token;
    service.read_state([&](const ExplorationServiceState& live) { token = live.auto_run_token; });
    if (!token) throw conflict("exploration.autoNotRunning");
    token->cancel();
    // Polls up to 40 times, 25 ms apart, so about one second. If the run has not left "exploring"
    // by then, the view is returned as it stands and the caller may still see the automatic run.
    for (int check = 0; check < 40; ++check) {
        const auto view = service.exploration_state_snapshot();
        if (view.status != "exploring" || view.mode != std::optional<std::string>("auto")) return view;
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    return service.exploration_state_snapshot();
}

ExplorationStateView resume_exploration(const AppState& state, const std::string& notes, bool restart_case,
                                        RunnerTimeouts timeouts) {
    std::lock_guard start_lock(start_mutex());
    auto& service = exploration_service(state);
    const auto snapshot = service.exploration_state_snapshot();
    if (!snapshot.session_id) throw conflict("exploration.notFound");
    const std::int64_t session_id = *snapshot.session_id;
    // Stays empty for any other stage. A rebuild is then ruled out, and the target below comes
    // from the stage rows.
    std::optional<ExplorationStage> live_stage;
    if (snapshot.stage == std::optional<std::string>("ui-implementation")) live_stage = ExplorationStage::UiImplementation;
    if (snapshot.stage == std::optional<std::string>("agent-loop")) live_stage = ExplorationStage::AgentLoop;

    if (restart_case && snapshot.status == "interrupted" && !service.has_exploration_command_channel() && live_stage) {
        // Rebuild: nothing runs for the session any more.
        if (!snapshot.product_id || !snapshot.node_id) throw conflict("exploration.notFound");
        // The rebuild below always starts a "web" device, so a mobile session cannot take this
        // way.
        if (snapshot.device_kind == "mobile") throw conflict("exploration.resumeUnsupported");
        const bool agent_loop = *live_stage == ExplorationStage::AgentLoop;
        if (!load_stage(state, session_id, *live_stage)) throw conflict("exploration.notPaused");
        StartExplorationInput input;
        input.product_id = *snapshot.product_id;
        input.node_id = *snapshot.node_id;
        input.document_id = snapshot.document_id;
        input.generation_mode = "auto";
        input.device_kind = "web";
        ExplorationStartPlan plan;
        // Resolved first without a start URL; only the error that one is required leads to a
        // second try with the session's former URL. Other errors go to the caller.
        try {
            plan = resolve_exploration_start(state, input);
        } catch (const ApiError& error) {
            if (error.code() != "exploration.startUrlRequired") throw;
            input.start_url = snapshot.start_url;
            plan = resolve_exploration_start(state, input);
        }
        // Reset only after the plan is resolved, so a refused resume leaves the stage rows as they
        // were.
        reset_for_resume(state, session_id, *live_stage);
        // Copying the snapshot keeps the session id, so the existing row is continued and no new
        // one is created.
        ExplorationStateView view = snapshot;
        view.status = "launching";
        view.workflow = agent_loop ? "agent-loop" : "staged";
        view.mode = "auto";
        view.start_url = view.current_url = plan.start_url;
        view.stage = std::string(to_text(*live_stage));
        view.stage_status = "pending";
        view.stage_message = fixed_exploration_text(agent_loop ? "rebuildingAgentLoop" : "rebuildingBrowser");
        view.last_step = view.stage_message;
        view.stage_detail = fixed_exploration_text(agent_loop ? "resumeFromInterruption" : "restartScenarioSetup");
        // Scenario progress belongs to the interrupted run and would otherwise show beside the new
        // "pending" stage.
        view.current_scenario.reset();
        view.completed_scenarios.reset();
        view.total_scenarios.reset();
        clear_view_errors(view);
        view.finished_at.reset();
        view.updated_at = utc_now_text();
        auto handles = install_and_save_view(state, service, view);
        // No command channel exists yet, so the continue command travels with the spawned task
        // instead of being sent.
        spawn_exploration_session(
            {view, state, std::move(plan), ContinueCommand{notes, true, *live_stage}, std::move(handles), timeouts});
        return current_exploration_view(state);
    }

    // Continue in place; an agent that still runs just goes on.
    if (continue_running_agent(state, session_id)) return service.exploration_state_snapshot();
    const auto agent_row = load_stage(state, session_id, ExplorationStage::AgentLoop);
    const auto implementation_row = load_stage(state, session_id, ExplorationStage::UiImplementation);
    ExplorationStage target;
    std::optional<ExplorationStageRecord> target_row;
    // The live stage decides first. Without one, a Partial agent loop row is preferred to a
    // Partial staged row, and with neither there is nothing to continue.
    if (live_stage) {
        target = *live_stage;
        target_row = target == ExplorationStage::AgentLoop ? agent_row : implementation_row;
    } else if (agent_row && agent_row->status == StageStatus::Partial) {
        target = ExplorationStage::AgentLoop;
        target_row = agent_row;
    } else if (implementation_row && implementation_row->status == StageStatus::Partial) {
        target = ExplorationStage::UiImplementation;
        target_row = implementation_row;
    } else {
        throw conflict("exploration.notPaused");
    }
    // The live stage status says something about the target only when the live stage is that
    // target.
    const bool same_stage = snapshot.stage == std::optional<std::string>(std::string(to_text(target)));
    const auto& live_status = snapshot.stage_status;
    const bool paused = same_stage && (live_status == std::optional<std::string>("paused") ||
                                       live_status == std::optional<std::string>("waiting-user"));
    // A stage that ended badly is taken up again only when the caller asked to restart the case.
    const bool stopped =
        same_stage && restart_case &&
        (live_status == std::optional<std::string>("failed") || live_status == std::optional<std::string>("partial") ||
         live_status == std::optional<std::string>("cancelled") || live_status == std::optional<std::string>("interrupted"));
    bool reset = false;
    // A Partial row resets the stage even when the view says "paused". Another row is continued
    // unreset when paused, reset when stopped, and refused otherwise. Without a row only a paused
    // stage may go on, with no reset.
    if (target_row) {
        const bool partial = target_row->status == StageStatus::Partial;
        if (!partial && !paused && !stopped) throw conflict("exploration.notPaused");
        reset = partial || stopped;
    } else if (!paused) {
        throw conflict("exploration.notPaused");
    }
    if (reset) reset_for_resume(state, session_id, target);
    const bool agent_loop = target == ExplorationStage::AgentLoop;
    service.change_state([&](ExplorationServiceState& live) {
        auto& view = live.view;
        view.workflow = agent_loop ? "agent-loop" : "staged";
        view.mode = "auto";
        clear_view_errors(view);
        view.last_step = fixed_exploration_text("continuing");
        // After a mere pause, stage and progress stay as they are and only the workflow, mode,
        // errors, last step and time change.
        if (reset) {
            view.status = "exploring";
            view.stage = std::string(to_text(target));
            view.stage_status = "pending";
            view.stage_message = fixed_exploration_text(agent_loop ? "preparingAgentLoopResume" : "preparingResume");
            // The agent loop text is the same with or without restart_case; only the staged
            // workflow tells the two apart.
            view.stage_detail = fixed_exploration_text(agent_loop     ? "resumeFromInterruption"
                                                       : restart_case ? "restartCurrentScenario"
                                                                      : "continueUnfinishedScenario");
            view.stage_updated_at = utc_now_text();
            view.current_scenario.reset();
            view.completed_scenarios.reset();
            view.total_scenarios.reset();
            view.stage_elapsed_seconds.reset();
            view.implementation_status = "pending";
        }
        view.updated_at = utc_now_text();
    });
    const auto continued = service.exploration_state_snapshot();
    save_quietly(state, continued);
    // The command names a stage only when its rows were reset; an empty value tells a plain
    // continue apart.
    std::optional<ExplorationStage> reset_stage_name;
    if (reset) reset_stage_name = target;
    // Sent last, so the task finds the rows, the live view and the saved session already updated
    // when it gets the command.
    service.send_exploration_command(ContinueCommand{notes, restart_case, reset_stage_name});
    return continued;
}

void shutdown_exploration_sessions(const AppState& state) {
    // Looked up first so that shut-down does nothing where the exploration feature was never set
    // up.
    if (!find_feature_state<ExplorationService>(state)) return;
    auto& service = exploration_service(state);
    bool attached = false;
    std::optional<CancellationToken> token;
    service.read_state([&](const ExplorationServiceState& live) {
        attached = live.command_sender.has_value();
        token = live.run_token;
    });
    if (!attached) return;
    // Taken before the cancel, so it is the handle of the run that is being ended.
    const auto notifier = service.exploration_shared_handle();
    // The session stays as it was: the next start marks it interrupted.
    token->cancel();
    // The result is ignored: after 15 seconds shut-down goes on even if the task has not finished.
    notifier->wait_for(std::chrono::seconds(15));
}

}  // namespace qorva::exploration
