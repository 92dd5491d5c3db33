/*
 * Drives one exploration batch inside a job: each pass copies what it needs out of the registry,
 * decides on the copy, and writes changes back through the registry's slots. A pass skips ignored
 * items first, then brings back an interrupted item, then honours a pause request, and only then
 * starts the next pending item. Both ways of running an item end in a boolean that tells the loop
 * whether to take another pass. Stop, cancel, pause and resume reach the worker as registry
 * entries that it polls. The set of running workers keeps a second worker off the same batch and
 * tells the shut-down when the last one has left.
 */
#include "services/exploration/batch/worker.hpp"

#include <algorithm>
#include <thread>

#include "core/app_state.hpp"
#include "core/error.hpp"
#include "core/log.hpp"
#include "core/task_executor.hpp"
#include "services/docs_store/layout.hpp"
#include "services/docs_store/outline.hpp"
#include "services/exploration/batch/item_failure.hpp"
#include "services/exploration/batch/item_finish.hpp"
#include "services/exploration/batch/notes_analysis.hpp"
#include "services/exploration/batch/registry.hpp"
#include "services/exploration/batch/run_loop.hpp"
#include "services/exploration/batch/session_watch.hpp"
#include "services/exploration/live/status_texts.hpp"
#include "services/exploration/runner/orchestrator.hpp"
#include "services/exploration/live/staged.hpp"
#include "services/exploration/live/state.hpp"
#include "services/jobs/task.hpp"
#include "core/text.hpp"

namespace qorva::exploration {

namespace {

// The batches on the job floor: in memory only, each run by one worker task.
constexpr jobs::JobKind kExplorationBatchJobs{.name = "explorationBatch",
                                              .table = {},
                                              .log_target = "qorva::services::exploration::batch"};

}  // namespace
namespace {

// A queued or paused batch is looked at again after this long, so a resume is noticed within about
// 200 ms.
constexpr auto kQueuedOrPausedPoll = std::chrono::milliseconds(200);
constexpr auto kSettlePoll = std::chrono::milliseconds(25);
// With the 25 ms poll above, 80 snapshots give a stage about 2 seconds to settle.
constexpr int kSettleSnapshots = 80;
constexpr auto kShutdownWait = std::chrono::seconds(20);

using IdSet = BatchSlot<std::set<std::string>>;

bool holds(IdSet& slot, const std::string& batch_id) {
    return slot.with([&](const std::set<std::string>& ids) { return ids.contains(batch_id); });
}

// Reads and removes the entry in one slot call, so a resume note or mode is used once: a second
// take for the same batch yields nothing until a new entry is stored.
template <class Map>
std::optional<std::string> take(BatchSlot<Map>& slot, const std::string& batch_id) {
    return slot.with([&](Map& values) -> std::optional<std::string> {
        const auto found = values.find(batch_id);
        if (found == values.end()) return std::nullopt;
        std::string value = std::move(found->second);
        values.erase(found);
        return value;
    });
}

// Returns a copy, so a pass works with the settings as they were when it asked; later changes to
// the rules or the ignore list show up in the next call.
std::optional<BatchRunSettings> run_settings(ExplorationBatchRegistry& registry, const std::string& batch_id) {
    return registry.runs.with([&](const auto& runs) -> std::optional<BatchRunSettings> {
        const auto found = runs.find(batch_id);
        if (found == runs.end()) return std::nullopt;
        return found->second;
    });
}

// The outline the batch's items come from; none when it cannot be read,
// which only makes the ignore handling coarser.
std::optional<docs_store::OutlineDocument> load_batch_outline(const AppState& state, const StartExplorationInput& start) {
    // Without a document id there is no outline: the sweep then matches ignored ids directly, and
    // the start lines show ids instead of titles.
    if (!start.document_id) return std::nullopt;
    try {
        return docs_store::load_document_by_id(docs_store::load_project_docs_store(state, start.product_id),
                                               *start.document_id);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// A missing value matches no word. A snapshot without a stage status therefore counts as settled
// in settle_after_resume, and takes the retry path in bring_back.
bool is_one_of(const std::optional<std::string>& value, std::initializer_list<std::string_view> words) {
    return value && std::find(words.begin(), words.end(), *value) != words.end();
}

// The pointer leads into the batch's own item vector, so use it only inside the slot call that
// supplied the batch and do not keep it afterwards.
ExplorationBatchItem* find_item(ExplorationBatchView& batch, const std::string& item_id) {
    const auto found = std::find_if(batch.items.begin(), batch.items.end(),
                                    [&](const ExplorationBatchItem& item) { return item.id == item_id; });
    return found == batch.items.end() ? nullptr : &*found;
}

// The argument is a copy made by a slot call that has already returned, so publishing happens
// outside that call. An empty copy means nothing changed and nothing is sent.
void publish_if(const AppState& state, const std::optional<ExplorationBatchView>& copy) {
    if (copy) publish_exploration_batch(*state.hub, *copy);
}

std::string ignore_message(const std::string& title, bool direct) { return batch_ignored_text(title, direct).text; }

// One run over one batch. It holds references, also to the batch id, so the caller's string, state
// and registry must outlive it; both functions that build it do so as a temporary used within a
// single expression.
class BatchRun {
public:
    BatchRun(const AppState& state, const std::string& batch_id, ExplorationBatchRegistry& registry)
        : state_(state), batch_id_(batch_id), registry_(registry) {}

    // The loop body is empty because pass() does its own sleeping when the batch is queued or
    // paused.
    void run() {
        open();
        while (pass()) {
        }
    }

    // The item and the batch's total are copied together, so they stay usable after the slot call
    // even if the batch's items change meanwhile.
    struct ItemCopy {
        ExplorationBatchItem item;
        std::uint64_t total = 0;
    };

    bool run_pending(const ItemCopy& copy, const BatchRunSettings& settings);

private:
    enum class Wait { Go, Sleep, End };

    // Moves only a queued batch to "running". A batch in another status, say one cancelled before
    // the worker got here, keeps it, and wait_state judges it in the first pass.
    void open() {
        publish_if(state_, registry_.batches.with([&](auto& batches) -> std::optional<ExplorationBatchView> {
            const auto found = batches.find(batch_id_);
            if (found == batches.end() || found->second.status != "queued") return std::nullopt;
            found->second.status = "running";
            found->second.updated_at = batch_now_text();
            return found->second;
        }));
    }

    // One pass; false when the run ends.
    bool pass() {
        // Tested at the top of each pass, so a stop or cancel also ends a run whose batch is
        // paused: the sleeping branch returns true and comes back here.
        if (registry_.stopping || holds(registry_.cancel_requests, batch_id_)) return false;
        switch (wait_state()) {
        case Wait::End:
            return false;
        case Wait::Sleep:
            std::this_thread::sleep_for(kQueuedOrPausedPoll);
            return true;
        case Wait::Go:
            break;
        }
        // Has to come before the item searches below, or an ignored item that is still pending
        // could be picked and started. If it skips the last pending item, the search finds nothing
        // and the batch completes.
        sweep_ignored();
        // An interrupted item goes ahead of the pause check, so a pause request does not hold back
        // a session that is being resumed.
        if (const auto interrupted = first_item(true)) return bring_back(*interrupted);
        if (holds(registry_.pause_requests, batch_id_)) {
            // With no pending item left there is nothing to hold back, so the batch completes
            // instead of pausing.
            if (!first_item(false)) return complete();
            mark_batch_paused_by_user(registry_, *state_.hub, batch_id_);
            // The worker stays alive through a pause: while the status reads "paused", the
            // following passes only sleep.
            return true;
        }
        const auto next = first_item(false);
        if (!next) return complete();
        const auto settings = run_settings(registry_, batch_id_);
        if (!settings) return complete();
        return run_pending(*next, *settings);
    }

    // Maps the stored status to what the loop does. A missing batch and any status other than
    // "queued", "paused" or "running" end the run. After open() the loop does not promote a queued
    // batch itself; it sleeps until something else changes the status.
    Wait wait_state() {
        const auto status = registry_.batches.with([&](const auto& batches) -> std::optional<std::string> {
            const auto found = batches.find(batch_id_);
            if (found == batches.end()) return std::nullopt;
            return found->second.status;
        });
        if (!status) return Wait::End;
        if (*status == "queued" || *status == "paused") return Wait::Sleep;
        return *status == "running" ? Wait::Go : Wait::End;
    }

    // Returns false so that pass() can end the run with the same statement that completes the
    // batch.
    bool complete() {
        complete_exploration_batch(registry_, *state_.hub, batch_id_);
        return false;
    }

    // The first interrupted item (running or blocked with a session), or the
    // first pending one.
    std::optional<ItemCopy> first_item(bool interrupted) {
        return registry_.batches.with([&](auto& batches) -> std::optional<ItemCopy> {
            const auto found = batches.find(batch_id_);
            if (found == batches.end()) return std::nullopt;
            for (const auto& item : found->second.items) {
                // Requiring a session id here is what lets bring_back dereference it without a
                // test.
                const bool match = interrupted ? (item.status == "running" || item.status == "blocked") && item.session_id
                                               : item.status == "pending";
                if (match) return ItemCopy{item, found->second.total};
            }
            return std::nullopt;
        });
    }

    void sweep_ignored() {
        const auto settings = run_settings(registry_, batch_id_);
        // Leaves before the outline is loaded, so a batch without ignored nodes does not pay for
        // reading the document in each pass.
        if (!settings || settings->ignored_node_ids.empty()) return;
        const auto& ignored = settings->ignored_node_ids;
        // Loaded before the slot call below, which keeps the document read out of it.
        const auto outline = load_batch_outline(state_, settings->start);
        const ExcludedIds excluded(settings->start.excluded_node_ids.begin(), settings->start.excluded_node_ids.end());
        publish_if(state_, registry_.batches.with([&](auto& batches) -> std::optional<ExplorationBatchView> {
            const auto found = batches.find(batch_id_);
            if (found == batches.end()) return std::nullopt;
            bool skipped = false;
            for (auto& item : found->second.items) {
                // Only pending items are swept; an ignored item that already has a session is
                // closed in bring_back, because its session must be settled too.
                if (item.status != "pending") continue;
                const bool direct = ignored.contains(item.node_id);
                bool skip = direct;
                if (outline) {
                    const auto node = std::find_if(outline->nodes.begin(), outline->nodes.end(),
                                                   [&](const auto& candidate) { return candidate.id == item.node_id; });
                    if (node != outline->nodes.end()) {
                        // An item can be skipped without being named in the list. With ignored ids
                        // {7}, the item for node 7 is skipped with direct true; the item for node
                        // 9 is skipped only if collect_scope_nodes returns nothing for it, and
                        // direct stays false, which selects the other message. Without an outline,
                        // or when the node is not in it, only the direct match counts.
                        skip = direct || collect_scope_nodes(outline->nodes, *node, excluded).empty();
                    }
                }
                if (!skip) continue;
                item.status = "skipped";
                item.failure_type = "user.ignored";
                item.message = ignore_message(item.title, direct);
                item.finished_at = batch_now_text();
                skipped = true;
            }
            // Nothing skipped means no new timestamp and no publish, so repeated passes stay
            // silent.
            if (!skipped) return std::nullopt;
            found->second.updated_at = batch_now_text();
            // The counts are redone after the statuses change and before the copy is taken, so the
            // published view agrees with its items.
            recount_exploration_batch(found->second);
            return found->second;
        }));
    }

    // Waits until a resumed or retried stage has left its stopped status, so
    // the watch does not read the old stop as the new run's end.
    void settle_after_resume() {
        auto& service = exploration_service(state_);
        // The wait is bounded: if the stage still shows a stopped status after the last snapshot,
        // the method returns anyway and the watch begins.
        for (int snapshot = 1; snapshot <= kSettleSnapshots; ++snapshot) {
            const auto view = service.exploration_state_snapshot();
            if (!is_one_of(view.stage_status, {"paused", "failed", "cancelled", "interrupted", "waiting-user"})) return;
            std::this_thread::sleep_for(kSettlePoll);
        }
    }

    // After a failure the run ends unless a billing stop paused the batch:
    // then the worker stays to wait for the user's resume.
    bool fail(const ExplorationBatchItem& item, std::optional<std::int64_t> session_id, std::optional<std::string> code,
              std::string message) {
        return fail_batch_item(registry_, state_, batch_id_, item.id, session_id, std::move(code), std::move(message)) ==
               BatchItemFailure::PausedForIntervention;
    }

    bool watch_and_finish(const ExplorationBatchItem& item, std::int64_t session_id) {
        const auto outcome = watch_batch_item_session(state_, registry_, batch_id_, session_id);
        // When the server is stopping, the outcome is dropped and the item is not finished here.
        if (registry_.stopping) return false;
        // A true result from finish_batch_item ends the run, while a true result from this method
        // continues it, hence the negation.
        return !finish_batch_item(outcome, registry_, state_, batch_id_, item.id, session_id);
    }

    // Continues an item that already has a session. An item ignored in the meantime is recorded as
    // skipped and its session settled; otherwise the live session is resumed or retried and then
    // watched like a fresh one.
    bool bring_back(const ItemCopy& copy) {
        const auto& item = copy.item;
        const std::int64_t session_id = *item.session_id;
        const bool ignored = registry_.runs.with([&](const auto& runs) {
            const auto found = runs.find(batch_id_);
            return found != runs.end() && found->second.ignored_node_ids.contains(item.node_id);
        });
        if (ignored) {
            // Notes, mode and pause request are stored per batch, not per item. Left in place,
            // they would be applied to the next item that is brought back or paused.
            take(registry_.resume_notes, batch_id_);
            take(registry_.resume_modes, batch_id_);
            registry_.pause_requests.with([&](std::set<std::string>& ids) { ids.erase(batch_id_); });
            record_batch_item_result(registry_, *state_.hub, batch_id_, item.id, "skipped", std::string("user.ignored"),
                                     ignore_message(item.title, true), session_id);
            settle_batch_item_session(state_, session_id);
            return true;
        }
        // Both entries are taken before the session is checked, so they are used up even if this
        // attempt fails, and a later resume starts from its own values. With no entry the mode is
        // "continue" and the notes are empty.
        const std::string mode = take(registry_.resume_modes, batch_id_).value_or("continue");
        const std::string notes = take(registry_.resume_notes, batch_id_).value_or("");
        const auto snapshot = exploration_service(state_).exploration_state_snapshot();
        // Resuming or retrying acts on whatever session is live: one that
        // replaced the item's session must be left alone.
        if (snapshot.session_id != session_id) {
            return fail(item, session_id, std::string("exploration.sessionReplaced"), "探索会话已被替换");
        }
        const bool restart = mode == "restart";
        // A restart opens the resume path for more statuses, but only in this stage. Mode
        // "restart" with status "failed" in "ui-implementation" goes to resume_exploration; the
        // same status in another stage, or with mode "continue", goes to the retry. "paused" and
        // "waiting-user" resume in either mode.
        const bool restartable = restart && snapshot.stage == std::optional<std::string>("ui-implementation") &&
                                 is_one_of(snapshot.stage_status, {"paused", "failed", "cancelled", "interrupted", "waiting-user"});
        try {
            if (is_one_of(snapshot.stage_status, {"paused", "waiting-user"}) || restartable) {
                resume_exploration(state_, notes, restart);
            } else {
                retry_exploration_stage(state_);
            }
        } catch (const ApiError& error) {
            // An ApiError keeps its own code and message; other exceptions are first turned into
            // an internal error, so fail() gets a code in both cases.
            return fail(item, session_id, error.code(), error.message());
        } catch (const std::exception& failure) {
            const auto error = internal_error_from(failure);
            return fail(item, session_id, error.code(), error.message());
        }
        settle_after_resume();
        return watch_and_finish(item, session_id);
    }

    const AppState& state_;
    const std::string& batch_id_;
    ExplorationBatchRegistry& registry_;
};

// Marks the item running, starts its session, stores the session id on the item, and then watches
// the session to its end. The result has the same meaning as that of pass().
bool BatchRun::run_pending(const ItemCopy& copy, const BatchRunSettings& settings) {
    const auto& item = copy.item;
    bool cancelled = false;
    publish_if(state_, registry_.batches.with([&](auto& batches) -> std::optional<ExplorationBatchView> {
        const auto found = batches.find(batch_id_);
        if (found == batches.end()) return std::nullopt;
        auto& batch = found->second;
        // "cancelled" is final: a cancel that landed after this pass's
        // check keeps the batch, and the item is not started.
        if (batch.status == "cancelled") {
            cancelled = true;
            return std::nullopt;
        }
        auto* current = find_item(batch, item.id);
        if (!current) return std::nullopt;
        current->status = "running";
        current->started_at = batch_now_text();
        // Clears what an earlier attempt may have left, so a running item does not show an old
        // failure.
        current->failure_type.reset();
        current->message.reset();
        batch.status = "running";
        batch.current_item_id = item.id;
        batch.pause_reason.reset();
        batch.updated_at = batch_now_text();
        return batch;
    }));
    // Returning true does not carry on with a cancelled batch: the next pass sees the cancel
    // request or the "cancelled" status and ends the run there.
    if (cancelled || holds(registry_.cancel_requests, batch_id_)) return true;

    StartExplorationInput request = render_batch_rules_block(settings.start, settings.rules);
    // The input is built from the batch-wide start settings; this line aims it at the single item.
    request.node_id = item.node_id;
    // Stays empty when nothing is ignored or the outline cannot be read; batch_item_start_lines
    // then falls back to the ids.
    std::optional<std::vector<std::string>> titles;
    if (!settings.ignored_node_ids.empty()) {
        if (const auto outline = load_batch_outline(state_, settings.start)) {
            titles = collect_ignored_node_titles(outline->nodes, settings.ignored_node_ids);
        }
    }
    const auto lines = batch_item_start_lines(item.position, copy.total, item.title, settings, titles);

    ExplorationStateView started;
    try {
        started = start_exploration_session(state_, request, lines);
    } catch (const ApiError& error) {
        // No session exists at this point, so the failure is recorded without a session id.
        return fail(item, std::nullopt, error.code(), error.message());
    } catch (const std::exception& failure) {
        const auto error = internal_error_from(failure);
        return fail(item, std::nullopt, error.code(), error.message());
    }
    // Without a session id there is nothing to watch, so a start that returns none counts as a
    // failure.
    if (!started.session_id) return fail(item, std::nullopt, std::string("exploration.sessionMissing"), "探索会话未创建");
    const std::int64_t session_id = *started.session_id;
    // Stored before the watch begins, because first_item(true) finds an item to bring back only if
    // its session id is on it.
    publish_if(state_, registry_.batches.with([&](auto& batches) -> std::optional<ExplorationBatchView> {
        const auto found = batches.find(batch_id_);
        if (found == batches.end()) return std::nullopt;
        auto* current = find_item(found->second, item.id);
        if (!current) return std::nullopt;
        current->session_id = session_id;
        found->second.updated_at = batch_now_text();
        return found->second;
    }));
    return watch_and_finish(item, session_id);
}

}  // namespace

// Joins at most limit entries and adds the full count when some are left out: "a", "b", "c" with
// limit 2 give "a、b 等 3 项". Entries that are empty after compacting are dropped first and are not
// part of that count.
std::string join_batch_list_preview(const std::vector<std::string>& list, std::size_t limit) {
    std::vector<std::string> entries;
    for (const auto& entry : list) {
        auto compact = compact_batch_text(entry);
        if (!compact.empty()) entries.push_back(std::move(compact));
    }
    // A fixed word for "none" keeps the log line from ending blank.
    if (entries.empty()) return "（无）";
    std::string joined;
    for (std::size_t i = 0; i < entries.size() && i < limit; ++i) {
        if (i > 0) joined += "、";
        joined += entries[i];
    }
    if (entries.size() > limit) joined += " 等 " + std::to_string(entries.size()) + " 项";
    return joined;
}

// Titles come out in outline order, not in id order. An ignored id that the outline does not
// contain adds nothing, so the result can be shorter than the set, or empty.
std::vector<std::string> collect_ignored_node_titles(const OutlineNodes& nodes, const std::set<std::int64_t>& ignored) {
    std::vector<std::string> titles;
    for (const auto& node : nodes) {
        if (ignored.contains(node.id)) titles.push_back(node.title);
    }
    return titles;
}

// Builds the opening log lines of an item. Position 3 of 12 with the title "Login" gives "开始探索 功能
// 3/12：Login" as the first line.
std::vector<std::string> batch_item_start_lines(std::int64_t position, std::uint64_t total, const std::string& title,
                                                const BatchRunSettings& settings,
                                                const std::optional<std::vector<std::string>>& ignored_titles) {
    std::vector<std::string> lines;
    lines.push_back("开始探索 功能 " + std::to_string(position) + "/" + std::to_string(total) + "：" + title);
    if (const auto& notes = settings.start.exploration_notes) {
        // Only the length: the notes may hold secrets.
        const auto trimmed = trim_white_space(*notes);
        // Notes made only of white space count as no notes and produce no line.
        if (!trimmed.empty()) {
            lines.push_back("起始配置补充信息：已注入 " + std::to_string(text::scalar_count(trimmed)) + " 字（敏感内容不写入日志）");
        }
    }
    lines.push_back("补充持续规则：" + join_batch_list_preview(settings.rules, 10));
    // The ignore line appears only when something is ignored, whereas the rules line above is
    // written even for an empty list.
    if (!settings.ignored_node_ids.empty()) {
        std::vector<std::string> names;
        if (ignored_titles) {
            names = *ignored_titles;
        } else {
            for (const auto id : settings.ignored_node_ids) names.push_back(std::to_string(id));
        }
        lines.push_back("补充忽略列表：" + join_batch_list_preview(names, 20));
    }
    return lines;
}

// Runs a single item without open() or the checks in pass(), so the caller decides that the item
// is due. The result is true when a loop would go on.
bool run_pending_batch_item(const AppState& state, const std::string& batch_id, ExplorationBatchRegistry& registry,
                            const ExplorationBatchItem& item, std::uint64_t total, const BatchRunSettings& settings) {
    return BatchRun(state, batch_id, registry).run_pending({item, total}, settings);
}

void run_exploration_batch(const AppState& state, const std::string& batch_id, ExplorationBatchRegistry& registry) {
    BatchRun(state, batch_id, registry).run();
}

void exploration_batch_worker(const AppState& state, const std::string& batch_id,
                              const std::shared_ptr<ExplorationBatchRegistry>& registry) {
    // Testing and adding happen in one slot call, so of two workers for the same batch only one
    // goes on. Registering also comes before the stopping test: the shut-down sets its flag and
    // then looks at this set, so a worker either shows up there or sees the flag.
    const bool first = registry->running_workers.with([&](std::set<std::string>& ids) { return ids.insert(batch_id).second; });
    // Returns without erasing the id, because the entry belongs to the worker that is already
    // running.
    if (!first) return;
    try {
        // A worker that arrives after the shut-down began does nothing.
        if (!registry->stopping) run_exploration_batch(state, batch_id, *registry);
    } catch (const std::exception& error) {
        logger("qorva::services::exploration::batch")->error("exploration batch worker failed batchId={} error={}",
                                                              batch_id, error.what());
    }
    // Placed after the catch so that a failed run also frees the id. An id left behind would turn
    // away later workers for this batch and make the shut-down wait its full time.
    registry->running_workers.with([&](std::set<std::string>& ids) { ids.erase(batch_id); });
    // From here on nothing of this run writes the batch.
    logger("qorva::services::exploration::batch")->info("exploration batch worker ended batchId={}", batch_id);
}

// The job can outlive this call, so it captures its own copies of the state, the shared registry
// pointer and the batch id.
void spawn_exploration_batch_worker(const AppState& state, std::shared_ptr<ExplorationBatchRegistry> registry,
                                    const std::string& batch_id) {
    // Refused only while the server stops; the batch then stays as stored.
    jobs::start_job(state, kExplorationBatchJobs, batch_id,
                    {.steps = [state, registry = std::move(registry), batch_id](const CancellationToken&) {
                         // The job's cancellation token is not used; the run is ended through the
                         // registry's stopping flag and cancel requests.
                         exploration_batch_worker(state, batch_id, registry);
                     }});
}

// Sets the flag first, so that running workers can leave, and then checks every 20 ms until none
// is registered. After 20 seconds it returns all the same, without telling the caller that workers
// remain.
void shutdown_exploration_batch_workers(ExplorationBatchRegistry& registry) {
    registry.stopping = true;
    const auto until = std::chrono::steady_clock::now() + kShutdownWait;
    while (std::chrono::steady_clock::now() < until) {
        if (registry.running_workers.with([](const std::set<std::string>& ids) { return ids.empty(); })) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

}  // namespace qorva::exploration
