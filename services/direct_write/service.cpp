/*
 * Starts, looks up and cancels direct-write runs, keeping one active at a time. A start checks for
 * conflicts, computes the targets, derives the pending nodes and totals, stores the record,
 * publishes it and hands the run to the agent launcher. A cancel first changes the stored record,
 * then signals the agent and withdraws its access. Callers receive copies of the run, so lasting
 * changes have to go through the stored record under its lock.
 */
#include "services/direct_write/service.hpp"

#include <atomic>
#include <chrono>

#include "realtime/hub.hpp"
#include "core/app_state.hpp"
#include "core/clock.hpp"
#include "core/error.hpp"
#include "core/log.hpp"
#include "core/task_executor.hpp"
#include "services/chapters/records/operations.hpp"
#include "services/direct_write/agent_run.hpp"
#include "services/direct_write/targets.hpp"
#include "services/docs_store/chapters.hpp"
#include "services/docs_store/layout.hpp"
#include "services/docs_store/outline.hpp"
#include "core/random_uuid.hpp"
#include "core/text.hpp"

namespace qorva::direct_write {
namespace {

// Collects what is left to write, keyed by node id. A target 10 without an overview, with scenario
// 11 unwritten and 12 written, yields the keys 10 and 11.
DirectWritePending pending_of(const std::vector<DirectWriteTarget>& targets) {
    DirectWritePending pending;
    for (const auto& target : targets) {
        if (!target.overview_written) {
            pending.pending_nodes[target.node_id] = {target.node_id, target.title, std::nullopt};
        }
        for (const auto& scenario : target.scenarios) {
            if (!scenario.written) {
                // The key is the scenario's id, but the entry holds the target's id and title, so
                // progress on a scenario can be traced to its feature.
                pending.pending_nodes[scenario.node_id] = {target.node_id, target.title, scenario.title};
            }
        }
    }
    return pending;
}

// Builds the queued record except for the node total and the first log entry, which the caller
// adds once the pending nodes are known.
DirectWriteRun new_run(const DirectWriteStart& command, std::vector<DirectWriteTarget> targets) {
    DirectWriteRun run;
    run.id = next_direct_write_run_id();
    // One clock reading serves both fields, so a new run has equal creation and update times.
    run.created_at = run.updated_at = utc_now_text();
    run.status = "queued";
    run.product_id = command.product_id;
    run.document_id = command.document_id;
    run.overwrite_existing = command.overwrite_existing;
    if (command.notes) {
        const auto trimmed = trim_white_space(*command.notes);
        // Notes made only of white space are stored as absent, not as an empty string.
        if (!trimmed.empty()) run.notes = std::string(trimmed);
    }
    run.total_features = targets.size();
    // Both totals must be taken before the targets are moved into the run below.
    for (const auto& target : targets) run.total_scenarios += target.scenarios.size();
    run.features = std::move(targets);
    return run;
}

// Reads the totals from the run, so the node total must be set first. The same numbers go into the
// English fallback and the message parameters.
DirectWriteLogEntry started_entry(const DirectWriteRun& run) {
    const std::string text = "Direct write started: " + std::to_string(run.total_features) + " features, " +
                             std::to_string(run.total_scenarios) + " scenarios, " + std::to_string(run.total_nodes) +
                             " nodes to write";
    auto message = localized_message_new("server.directWrite.started");
    message = localized_message_count_param(std::move(message), "features", run.total_features);
    message = localized_message_count_param(std::move(message), "scenarios", run.total_scenarios);
    message = localized_message_count_param(std::move(message), "nodes", run.total_nodes);
    return direct_write_log_entry(utc_now_text(), localized_message_fallback(std::move(message), text));
}

// Changes the run in place; for a stored run the caller must hold the runs lock.
void mark_cancelled(DirectWriteRun& run) {
    run.cancel_requested = true;
    run.status = "cancelled";
    run.current_feature_node_id.reset();
    run.current_feature_title.reset();
    run.current_scenario_title.reset();
    // Statuses outside these two, such as "succeeded", survive, so a stopped run still shows what
    // was finished.
    const auto unfinished = [](const std::string& status) { return status == "pending" || status == "running"; };
    for (auto& target : run.features) {
        if (unfinished(target.status)) target.status = "cancelled";
        for (auto& scenario : target.scenarios) {
            if (unfinished(scenario.status)) scenario.status = "cancelled";
        }
    }
    run.updated_at = utc_now_text();
    const std::string text = "Direct write stopped. Completed content was kept.";
    run.logs.push_back(direct_write_log_entry(
        run.updated_at, localized_message_fallback(localized_message_new("server.directWrite.stopped"), text)));
}

// The agent's run as a background task; false when it could not be started.
bool spawn_agent_run(const AppState& state, std::string run_id, std::string token, CancellationToken cancel) {
    // Everything is captured by value because the task can outlive the call that started it.
    return post_background(state, [state, run_id = std::move(run_id), token = std::move(token), cancel = std::move(cancel)] {
        run_direct_write_agent(state, run_id, token, cancel);
    });
}

}  // namespace

std::string next_direct_write_run_id() {
    static std::atomic<std::uint64_t> sequence{0};
    const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(
                            std::chrono::system_clock::now().time_since_epoch())
                            .count();
    // Milliseconds alone could repeat for two quick calls, so a process-wide counter is added.
    // fetch_add returns the old value, hence the + 1: the first call ends in "-1", the next in
    // "-2".
    return "direct-write-" + std::to_string(millis) + "-" + std::to_string(sequence.fetch_add(1) + 1);
}

std::string new_direct_write_token() { return random_uuid_v4(); }

std::shared_ptr<DirectWriteService> new_direct_write_service() { return std::make_shared<DirectWriteService>(); }

DirectWriteService& direct_write_service(const AppState& state) {
    return feature_state<DirectWriteService>(state, "direct write service");
}

std::optional<DirectWriteRun> DirectWriteService::find_direct_write_run(const std::string& run_id) {
    // The copy is made while the runs lock is held, so the caller gets a consistent run that later
    // changes do not touch.
    return with_run(run_id, [](const DirectWriteRun* run) { return run ? std::optional(*run) : std::nullopt; });
}

std::optional<DirectWriteRun> DirectWriteService::active_direct_write_run() {
    std::optional<std::string> id;
    {
        // The id is copied and the lock released before the run is looked up, so the active and
        // runs locks are not held together.
        std::lock_guard lock(active_mutex_);
        id = active_run_id_;
    }
    if (!id) return std::nullopt;
    auto run = find_direct_write_run(*id);
    // The slot can still name a run that has ended, so the stored status decides whether it counts
    // as active.
    if (!run || !is_active_run_status(run->status)) return std::nullopt;
    return run;
}

void DirectWriteService::publish_direct_write_snapshot(const AppState& state, const DirectWriteRun& run) {
    updates_.send(run);
    // The hub is optional; without one, only the update channel gets the copy.
    if (state.hub) publish_direct_write_updated(*state.hub, run);
}

std::optional<std::string> DirectWriteService::run_for_token(const std::string& token) {
    std::lock_guard lock(tokens_mutex_);
    const auto found = run_tokens_.find(token);
    if (found == run_tokens_.end()) return std::nullopt;
    return found->second;
}

void DirectWriteService::revoke_run_tokens(const std::string& run_id) {
    std::lock_guard lock(tokens_mutex_);
    // The table is keyed by token, so finding a run's tokens means comparing the values of all
    // entries.
    std::erase_if(run_tokens_, [&](const auto& entry) { return entry.second == run_id; });
}

void DirectWriteService::remove_pending(const std::string& run_id) {
    std::lock_guard lock(pending_mutex_);
    pending_.erase(run_id);
}

void DirectWriteService::clear_active_run(const std::string& run_id) {
    std::lock_guard lock(active_mutex_);
    // The comparison protects a newer run: a late clear for an older id leaves the slot alone.
    if (active_run_id_ == run_id) active_run_id_.reset();
}

// The active slot is filled last, so whoever finds the id there also finds the run and its pending
// record. Each lock is released before the next is taken.
void DirectWriteService::store_started_run(const std::string& token, const DirectWriteRun& run,
                                           DirectWritePending pending) {
    {
        std::lock_guard lock(tokens_mutex_);
        run_tokens_[token] = run.id;
    }
    {
        std::lock_guard lock(runs_mutex_);
        runs_[run.id] = run;
    }
    {
        std::lock_guard lock(pending_mutex_);
        pending_[run.id] = std::move(pending);
    }
    std::lock_guard lock(active_mutex_);
    active_run_id_ = run.id;
}

void DirectWriteService::start_direct_write(const AppState& state, const ReplySender& replies,
                                            const DirectWriteStart& command) {
    std::optional<DirectWriteRun> started;
    try {
        // Held from the busy check until the run is stored and launched; otherwise two
        // simultaneous starts could both find no active run. The mutex is not recursive, so a
        // launcher must not start another run on this thread.
        std::lock_guard start(start_mutex_);
        // The checks report by throwing; the handler below turns each into the failed reply.
        if (active_direct_write_run()) throw conflict("directWrite.busy");
        const auto paths = docs_store::load_project_docs_store(state, command.product_id);
        const auto outline = docs_store::load_docs_outline(paths.root);
        if (!outline) throw not_found("outline.notFound");
        // The client names the document it saw, and a start is refused if the product's outline
        // now has another id.
        if (outline->id != command.document_id) throw bad_request("directWrite.documentMismatch");
        if (chapters::is_any_chapter_generation_running(docs_store::list_chapter_files(paths), *state.tasks)) {
            throw conflict("directWrite.chapterBusy");
        }
        TargetSelection selection{command.included_node_ids, command.included_scenario_ids,
                                  command.include_descendants, command.overwrite_existing};
        auto targets = compute_direct_write_targets(*outline, selection, paths);
        if (targets.empty()) throw bad_request("directWrite.empty");

        auto run = new_run(command, std::move(targets));
        auto pending = pending_of(run.features);
        // Must precede the log entry, which prints this total, and the store call, which moves the
        // pending record away.
        run.total_nodes = pending.pending_nodes.size();
        run.logs.push_back(started_entry(run));
        const auto token = new_direct_write_token();

        // Registered before the run can be seen: a cancel that finds the run
        // then always finds its token to trigger.
        auto cancel = state.tasks->register_task(kDirectWriteTaskKind, run.id);
        store_started_run(token, run, std::move(pending));
        // The queued snapshot goes out before the launch, so it comes ahead of updates from the
        // agent.
        publish_direct_write_snapshot(state, run);
        if (launcher_) {
            launcher_(state, run.id, token, cancel);
        } else if (!spawn_agent_run(state, run.id, token, cancel)) {
            // The server is stopping: the run ends as cancelled rather than
            // stay queued with nothing to run it.
            run = cancel_direct_write(state, run.id);
        }
        // This is the run as of the start, so the reply says "queued" even if the agent has
        // already moved on, or "cancelled" if the launch failed.
        started = std::move(run);
    } catch (...) {
        const ApiError error = error_from_exception(std::current_exception());
        publish_direct_write_failed(replies, command.request_id, error.code(), error.message());
        return;
    }
    // Sent after the start lock is released.
    replies.send(Json{{"type", "direct-write.started"}, {"requestId", command.request_id}, {"task", to_json(*started)}});
}

DirectWriteRun DirectWriteService::cancel_direct_write(const AppState& state, const std::string& run_id) {
    // The status check and the change happen under one lock. The flag tells whether this call did
    // the cancelling, so of two concurrent cancels only one goes on to the steps below.
    auto copy = with_run(run_id, [](DirectWriteRun* run) -> std::optional<std::pair<DirectWriteRun, bool>> {
        if (run == nullptr) return std::nullopt;
        if (!is_active_run_status(run->status)) return std::pair(*run, false);
        mark_cancelled(*run);
        return std::pair(*run, true);
    });
    if (!copy) throw not_found("directWrite.notFound");
    // A run that has already ended is returned unchanged, with no error and no new snapshot.
    if (!copy->second) return std::move(copy->first);
    // The record is already "cancelled" here, so an agent that reacts to the signal and looks up
    // its run sees the final status.
    state.tasks->cancel(kDirectWriteTaskKind, run_id);
    revoke_run_tokens(run_id);
    clear_active_run(run_id);
    publish_direct_write_snapshot(state, copy->first);
    return std::move(copy->first);
}

}  // namespace qorva::direct_write
