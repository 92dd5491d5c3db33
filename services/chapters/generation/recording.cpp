/*
 * Runs a chapter generation from a stopped recording while the caller waits, then hands the
 * chapter's descendants to a background run. The start is made under the node's start lock and
 * save lock: check, write the "queued" file, register the task. The generation then runs as a
 * posted task while the calling thread polls for its end and for an abandoned request. What became
 * of the chapter is read from its file afterwards, since a run that returns without throwing has
 * not necessarily succeeded. Descendants go through the same steps one at a time, but their
 * failures are only logged.
 */
#include "services/chapters/generation/recording.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <memory>

#include "db/pool.hpp"
#include "db/recording_session.hpp"
#include "core/app_state.hpp"
#include "core/clock.hpp"
#include "core/error.hpp"
#include "core/log.hpp"
#include "core/task_executor.hpp"
#include "core/tasks.hpp"
#include "services/chapters/records/chapter_locks.hpp"
#include "services/chapters/records/generation_sessions.hpp"
#include "services/chapters/records/lookups.hpp"
#include "services/chapters/records/operations.hpp"
#include "services/chapters/generation/runner.hpp"
#include "services/chapters/records/chapter_view.hpp"

namespace qorva::chapters {
namespace {

using docs_store::ChapterRecord;

constexpr std::string_view kRecordingLogTarget = "qorva::services::chapters";
// Bounds the whole list over all levels, not the children of one node. Because the walk goes depth
// first, a first child with 25 descendants takes all 20 places (itself and 19 of them) and its
// siblings get none.
constexpr std::size_t kMaxDescendants = 20;
// The registry kind of the run that writes a recording chapter's descendants.
constexpr std::string_view kDescendantChaptersTaskKind = "recordingDescendants";

// Ownership is checked before the status, so a recording of another product that is still going
// answers 404 and not 409, which would tell the caller that it exists.
db::RecordingSessionRow load_stopped_recording(const AppState& state, const std::string& recording_id,
                                               std::int64_t product_id, std::int64_t node_id) {
    std::optional<db::RecordingSessionRow> row;
    try {
        auto connection = state.db->acquire();
        row = db::find_row<db::RecordingSessionRow>(*connection, recording_id);
    } catch (const ApiError&) {
        // An ApiError keeps its own code; any other standard exception from the database is turned
        // into an internal error below.
        throw;
    } catch (const std::exception& error) {
        throw internal_error_from(error);
    }
    // Another product's or node's recording is reported as missing.
    if (!row || row->deleted || row->product_id != product_id || row->outline_node_id != node_id) {
        throw not_found("recording.notFound");
    }
    if (row->status != "stopped") throw conflict("recording.notStopped");
    return std::move(*row);
}

// The queued recording chapter; what the user made of an earlier chapter
// (body, chat, summary, flags) is carried over, since the run only writes a
// draft.
ChapterRecord queued_recording_chapter(const std::optional<ChapterRecord>& existing, std::int64_t node_id,
                                       std::int64_t product_id, std::int64_t document_id, std::int64_t session_id,
                                       const std::string& recording_id, std::int64_t step_count,
                                       std::string_view last_step) {
    const auto now = utc_now_text();
    ChapterRecord chapter;
    chapter.id = chapter.node_id = node_id;
    chapter.product_id = product_id;
    chapter.document_id = document_id;
    chapter.mode = "recording";
    chapter.status = "queued";
    chapter.session_id = session_id;
    chapter.recording_session_id = recording_id;
    chapter.last_step = std::string(last_step);
    chapter.step_count = step_count;
    chapter.created_at = chapter.updated_at = now;
    // Only the fields named here survive. A failure reason or draft id of the earlier chapter is
    // not copied, so the queued record does not show the result of a previous run.
    if (existing) {
        chapter.chat_history = existing->chat_history;
        chapter.context_summary = existing->context_summary;
        chapter.generated_at = existing->generated_at;
        chapter.degraded = existing->degraded;
        chapter.direct_written = existing->direct_written;
        chapter.manual_edited = existing->manual_edited;
        chapter.markdown = existing->markdown;
    }
    return chapter;
}

// Both errors are carried as values so that the task can finish its registry entry before the
// waiting thread rethrows one. Two null pointers mean only that nothing threw: a run that found no
// model also ends this way, with "failed" written in the chapter file.
struct RunOutcome {
    std::exception_ptr run_error;   // the run's own failure
    std::exception_ptr mark_error;  // marking the chapter failed failed
};

// Runs the generation and, when it threw or nobody waits any more, marks a
// chapter still queued or running as failed; the registry entry is finished
// on every way out.
RunOutcome run_registered_generation(const AppState& state, const CancellationToken& token, std::int64_t product_id,
                                     std::int64_t node_id, const std::atomic<bool>& dropped) {
    RunOutcome outcome;
    try {
        run_chapter_generation(state, product_id, node_id, token);
    } catch (...) {
        // Kept instead of let out, because the marking and the finish below must still happen.
        outcome.run_error = std::current_exception();
    }
    if (outcome.run_error) {
        const ApiError error = error_from_exception(outcome.run_error);
        logger(kRecordingLogTarget)->error("recording chapter generation failed chapter_id={} code={} description={}", node_id,
                                           error.code(), error.message());
    }
    // The flag counts even when nothing was thrown: a cancelled run returns early and leaves the
    // status as it was, so the chapter would go on saying "running". A run that succeeded just
    // before the client left is not harmed, as the update touches queued and running chapters
    // only.
    if (outcome.run_error || dropped.load()) {
        try {
            update_chapter_file_status(state, product_id, node_id, chapter_status_text("server.chapter.aborted"));
        } catch (...) {
            outcome.mark_error = std::current_exception();
        }
    }
    // Finished after the marking. With the entry gone first, a new start could queue the chapter
    // again and the late mark would fail that new run.
    state.tasks->finish(kChapterTaskKind, chapter_task_id(node_id), token);
    return outcome;
}

}  // namespace

// Holds the calling thread until the run has ended, even after the request was abandoned; only the
// start itself is done under the locks.
ChapterView generate_chapter_from_recording(const AppState& state, std::int64_t product_id, std::int64_t node_id,
                                            const GenerateFromRecordingInput& input,
                                            const RequestAbandoned& abandoned) {
    const auto product = load_chapter_product(state, product_id);
    const auto paths = docs_store::resolve_project_docs_paths(state, product);
    // Declared outside the locked block because the descendants' run needs the outline and the
    // event count after the generation has succeeded.
    std::optional<docs_store::OutlineDocument> outline;
    std::optional<db::RecordingSessionRow> recording;
    CancellationToken token;
    {
        // The checks, the queued write and the registration are one step
        // against every other starter of this chapter.
        auto start_guard = chapter_locks(state).start_lock(paths.root, node_id);
        outline = docs_store::load_docs_outline(paths.root);
        if (!outline) throw not_found("outline.nodeNotFound");
        find_outline_node(*outline, node_id);
        recording = load_stopped_recording(state, input.recording_id, product_id, node_id);
        // Taken after the start lock, in the same order as for descendants; the reverse order
        // elsewhere could deadlock two starters. Both locks end with this block, since the run
        // takes the save lock itself for its status changes.
        const auto save_guard = chapter_locks(state).save_lock(paths.root, node_id);
        auto existing = docs_store::read_chapter_file(paths, node_id);
        if (auto live = active_chapter_or_none(existing, *state.tasks, chapter_task_id(node_id))) {
            return chapter_view_from_file(std::move(*live), true);
        }
        existing = docs_store::read_chapter_file(paths, node_id);
        const auto chapter = queued_recording_chapter(existing, node_id, paths.project_id, outline->id,
                                                      new_generation_session(state, paths.project_id, node_id),
                                                      input.recording_id, recording->event_count,
                                                      chapter_status_text("server.chapter.generatingFromRecording"));
        // Written before the registration, so a failed write throws with no registry entry left
        // that nobody would finish.
        docs_store::write_chapter_file(paths, chapter);
        token = state.tasks->register_task(kChapterTaskKind, chapter_task_id(node_id));
    }

    // The run is a background task, so a client that hangs up cannot leave it
    // registered or the chapter "running": the handler stops it and the task
    // still marks and finishes.
    auto dropped = std::make_shared<std::atomic<bool>>(false);
    // All captures are by value, so the task does not depend on this call's frame, which may end
    // early if `abandoned` throws. A packaged_task can only be moved; the shared pointer keeps the
    // lambda posted below copyable.
    auto task = std::make_shared<std::packaged_task<RunOutcome()>>([state, token, product_id, node_id, dropped] {
        return run_registered_generation(state, token, product_id, node_id, *dropped);
    });
    auto finished = task->get_future();
    if (!post_background(state, [task] { (*task)(); })) {
        // The server is stopping: the run never starts.
        state.tasks->finish(kChapterTaskKind, chapter_task_id(node_id), token);
        // Comes after the finish, so an error thrown by this write cannot leave the registry entry
        // behind.
        update_chapter_file_status(state, product_id, node_id, chapter_status_text("server.chapter.aborted"));
        throw bad_request("chapter.generationFailed");
    }
    // Wakes every 100 ms because a future cannot signal that the client hung up. After a cancel
    // the loop keeps waiting, as the run stops only when it next looks at its token.
    while (finished.wait_for(std::chrono::milliseconds(100)) != std::future_status::ready) {
        // An empty `abandoned` means the request is never given up; once the flag is set, the
        // callback is not asked again and the token is cancelled only once.
        if (!dropped->load() && abandoned && abandoned()) {
            // The flag must be set before the cancel. The other way round, the run could see the
            // cancel, return and read the flag as still false, and the chapter would stay
            // "running".
            dropped->store(true);
            token.cancel();
        }
    }
    const auto outcome = finished.get();
    // A failed marking is reported ahead of the run's error, because the chapter file may then
    // still claim to be in flight. The run's error is already in the log.
    if (outcome.run_error) {
        if (outcome.mark_error) std::rethrow_exception(outcome.mark_error);
        std::rethrow_exception(outcome.run_error);
    }
    // Reached when the run returned normally but the request was dropped and the marking failed.
    if (outcome.mark_error) std::rethrow_exception(outcome.mark_error);

    auto chapter = docs_store::read_chapter_file(paths, node_id);
    if (!chapter) throw not_found("chapter.notFound");
    // Descendants are started only from a parent that succeeded. The outline is moved away here,
    // so it must not be used after this call.
    if (chapter->status == "succeeded") {
        spawn_descendant_recording_chapters(state, product_id, std::move(*outline), node_id, input.recording_id,
                                            recording->event_count);
        return chapter_view_with_task(state, std::move(*chapter));
    }
    // Whatever is neither succeeded nor cancelled ends in the 400 below. With no model configured,
    // for example, the run writes "failed" and returns, and the caller gets
    // "chapter.generationFailed"; the precise reason stays in the file.
    if (chapter->status == "cancelled") throw conflict("chapter.cancelled");
    throw bad_request("chapter.generationFailed");
}

// Scans the flat node list once for each node visited and recurses into each child right after
// adding it, which gives the pre-order. A skipped node is never recursed into, so its subtree
// drops out too. `out` should come in empty, as entries already there count towards the limit.
// Should parent ids form a loop, the limit also ends the recursion.
void collect_descendant_node_ids(const std::vector<docs_store::OutlineNode>& nodes, std::int64_t node_id,
                                 std::vector<std::int64_t>& out) {
    if (out.size() >= kMaxDescendants) return;
    // Pointers into `nodes`, so sorting moves no node records; they hold as long as the vector is
    // not changed.
    std::vector<const docs_store::OutlineNode*> children;
    for (const auto& node : nodes) {
        if (node.parent_id != node_id || node.excluded || node.change_kind == "removed" || node.kind == "home") {
            continue;
        }
        children.push_back(&node);
    }
    // The id decides between equal orders, since std::sort gives no fixed order to equal elements
    // and the cut at 20 could otherwise fall on different nodes.
    std::sort(children.begin(), children.end(), [](const auto* a, const auto* b) {
        return a->order != b->order ? a->order < b->order : a->id < b->id;
    });
    for (const auto* child : children) {
        // Checked again before each child, because the recursion for the previous sibling may have
        // filled the list.
        if (out.size() >= kMaxDescendants) return;
        out.push_back(child->id);
        collect_descendant_node_ids(nodes, child->id, out);
    }
}

namespace {

void warn_descendant(std::int64_t node_id, const std::exception_ptr& failure) {
    const ApiError error = error_from_exception(failure);
    logger(kRecordingLogTarget)->warn(
        "failed to generate a descendant chapter from the parent recording chapter_id={} code={} description={}",
        node_id, error.code(), error.message());
}

// Works through the nodes in list order, one run at a time. `stop` is looked at only between
// chapters; a chapter under way listens to its own token, registered under the chapter kind.
void generate_descendant_recording_chapters(const AppState& state, std::int64_t product_id, std::int64_t document_id,
                                            const std::string& recording_id, std::int64_t step_count,
                                            const std::vector<std::int64_t>& node_ids, const CancellationToken& stop) {
    for (const auto node_id : node_ids) {
        if (stop.is_cancelled()) return;
        // Lives outside the try block because the finish at the end of the loop body needs it.
        CancellationToken token;
        try {
            // Resolved anew for each node, as whole generations may lie between two of them. The
            // locks taken next end with the try block, before the run needs the save lock.
            const auto paths = docs_store::load_project_docs_store(state, product_id);
            const auto start_guard = chapter_locks(state).start_lock(paths.root, node_id);
            const auto save_guard = chapter_locks(state).save_lock(paths.root, node_id);
            const auto existing = docs_store::read_chapter_file(paths, node_id);
            // A live generation of the node (a user's, a batch's) is left to run.
            if (is_chapter_busy(existing, *state.tasks)) continue;
            const auto chapter = queued_recording_chapter(existing, node_id, paths.project_id, document_id,
                                                          new_generation_session(state, paths.project_id, node_id),
                                                          recording_id, step_count,
                                                          chapter_status_text("server.chapter.generatingFromParentRecording"));
            docs_store::write_chapter_file(paths, chapter);
            token = state.tasks->register_task(kChapterTaskKind, chapter_task_id(node_id));
        } catch (...) {
            // The registration is the last step of the block above, so after a failure there is no
            // entry to finish and the next node can be tried.
            warn_descendant(node_id, std::current_exception());
            continue;
        }
        try {
            run_chapter_generation(state, product_id, node_id, token);
        } catch (...) {
            const ApiError error = error_from_exception(std::current_exception());
            logger(kRecordingLogTarget)->error("descendant recording chapter generation failed chapter_id={} code={} description={}",
                                               node_id, error.code(), error.message());
            // Needs its own try: an exception leaving this handler would skip the finish and end
            // the run for the remaining descendants.
            try {
                update_chapter_file_status(state, product_id, node_id, chapter_status_text("server.chapter.aborted"));
            } catch (...) {
                warn_descendant(node_id, std::current_exception());
            }
        }
        state.tasks->finish(kChapterTaskKind, chapter_task_id(node_id), token);
    }
}

}  // namespace

// Takes the outline by value but passes only its id and the collected node ids to the task, so
// later outline edits do not change which nodes are processed.
void spawn_descendant_recording_chapters(const AppState& state, std::int64_t product_id,
                                         docs_store::OutlineDocument outline, std::int64_t parent_node_id,
                                         std::string recording_id, std::int64_t step_count) {
    std::vector<std::int64_t> node_ids;
    collect_descendant_node_ids(outline.nodes, parent_node_id, node_ids);
    if (node_ids.empty()) return;
    // Registered so that the server's shut-down stops the run between chapters.
    const auto id = chapter_task_id(parent_node_id);
    // Registered before posting, so there is no moment when the task runs unknown to the registry.
    // The separate kind keeps this entry apart from the parent's own chapter entry, which uses the
    // same id.
    const auto stop = state.tasks->register_task(kDescendantChaptersTaskKind, id);
    const bool posted = post_background(state, [state, product_id, document_id = outline.id, recording_id = std::move(recording_id),
                                                step_count, node_ids = std::move(node_ids), id, stop] {
        generate_descendant_recording_chapters(state, product_id, document_id, recording_id, step_count, node_ids, stop);
        state.tasks->finish(kDescendantChaptersTaskKind, id, stop);
    });
    // A task that was not posted never reaches the finish in its lambda, so the entry is ended
    // here.
    if (!posted) state.tasks->finish(kDescendantChaptersTaskKind, id, stop);
}

}  // namespace qorva::chapters
