/*
 * Starts, resumes, reads and cancels project clone jobs, whose state lives in rows of
 * project_clone_job. A start answers with an active job if it finds one, and otherwise resumes a
 * failed job or inserts a new queued row; that row is published and then handed to a background
 * task. Races between callers are settled in the database, by a refused insert or an UPDATE
 * conditional on the status, and the loser is answered with the active job it finds. Plain reads
 * build a view without publishing it.
 */
#include "services/clone/clone_jobs.hpp"

#include "core/app_state.hpp"
#include "core/clock.hpp"
#include "core/error.hpp"
#include "core/random_uuid.hpp"
#include "core/tasks.hpp"
#include "db/pool.hpp"
#include "db/product.hpp"
#include "realtime/hub.hpp"
#include "services/clone/job_helpers.hpp"
#include "services/clone/job_record.hpp"
#include "services/clone/job_task.hpp"
#include "services/clone/work_folder.hpp"
#include "services/models/internal_errors.hpp"

namespace qorva {

namespace fs = std::filesystem;

namespace {

// Builds the view once, so that the caller's answer and the published event carry the same state.
// Without a hub the view is still returned and nothing is sent.
ProjectCloneJobView published_view(const AppState& state, const db::ProjectCloneJobRow& row) {
    auto view = project_clone_job_view(state, row);
    if (state.hub) publish_project_clone_updated(*state.hub, view);
    return view;
}

ProjectCloneJobView create_job(std::shared_ptr<const CloneTranslator> translator, const AppState& state,
                               std::int64_t product_id, const std::string& target_language) {
    using R = db::ProjectCloneJobRow;
    const std::string now = utc_now_text();
    R row;
    // The id also names the work folder, so a fresh UUID keeps a new job apart from the leftovers
    // of earlier ones.
    row.id = "clone-" + random_uuid_v4();
    row.source_product_id = product_id;
    row.target_language = target_language;
    row.status = "queued";
    row.stage = "preparing";
    row.progress = 0;
    row.steps_json = clone_steps_json(pending_clone_steps());
    row.created_at = row.updated_at = now;
    row.created_by = row.updated_by = "system";
    try {
        // The connection lives only inside the try block: it is given up before the handler runs
        // its own query, and before the job is published or its task spawned.
        auto connection = state.db->acquire();
        db::insert_row(*connection, db::RowChange<R>::all_set(row));
    } catch (const std::exception& failure) {
        // The index of active jobs refuses a second one: answer with the winner.
        if (auto active = find_active_clone_job(state, target_language, product_id)) {
            return published_view(state, *active);
        }
        // No active job explains the refusal, so the insert failed for another reason and that
        // failure is passed on.
        throw internal_error_from(failure);
    }
    // Published before the task is spawned, so the queued state goes out ahead of anything the
    // task reports. The caller also gets this queued snapshot, even if the task has moved on by
    // then.
    auto view = published_view(state, row);
    // Refused at shut-down: the answer says what became of the job.
    if (!spawn_clone_job(std::move(translator), state, row.id)) {
        return project_clone_job_view(state, load_clone_job(state, row.id));
    }
    return view;
}

ProjectCloneJobView resume_job(std::shared_ptr<const CloneTranslator> translator, const AppState& state,
                               const db::ProjectCloneJobRow& candidate) {
    // Checks the candidate as it was read earlier; the row may have changed since, which the
    // conditional UPDATE below catches.
    if (!clone_job_resumable(state, candidate)) throw conflict("clone.resumeUnavailable");
    const auto plan = resume_clone_steps(candidate.steps_json);
    const auto changed = with_connection(state, [&](db::Connection& connection) {
        // The status test in the WHERE clause makes this a claim. If two callers resume the same
        // failed job, the first changes one row to 'queued' and the second changes none. A
        // leftover cancel request is cleared, since it would otherwise apply to the resumed run;
        // progress keeps its old value.
        return connection.execute(
            "UPDATE project_clone_job SET status = 'queued', stage = ?, steps_json = ?, error_code = NULL, "
            "cancel_requested = 0, updated_at = ? WHERE id = ? AND status = 'failed'",
            {plan.stage, clone_steps_json(plan.steps), utc_now_text(), candidate.id});
    });
    if (changed == 0) {
        // The claim was lost, most likely to another resume, so the active job is the answer and
        // no second task is spawned.
        if (auto active = find_active_clone_job(state, candidate.target_language, candidate.source_product_id)) {
            return published_view(state, *active);
        }
        throw conflict("clone.resumeUnavailable");
    }
    // The candidate still holds the failed state, so the row is read again before it is published
    // as queued.
    const auto reloaded = with_connection(state, [&](db::Connection& connection) {
        return db::select_rows<db::ProjectCloneJobRow>(connection, "WHERE id = ?", {candidate.id});
    });
    if (reloaded.empty()) throw not_found("clone.notFound");
    auto view = published_view(state, reloaded.front());
    if (!spawn_clone_job(std::move(translator), state, candidate.id)) {
        // The view built above still says queued, so the row is loaded once more to show how the
        // job ended.
        return project_clone_job_view(state, load_clone_job(state, candidate.id));
    }
    return view;
}

}  // namespace

std::optional<db::ProjectCloneJobRow> find_active_clone_job(const AppState& state, std::string_view target_language,
                                                            std::int64_t source_product_id) {
    auto rows = with_connection(state, [&](db::Connection& connection) {
        return db::select_rows<db::ProjectCloneJobRow>(
            connection,
            "WHERE source_product_id = ? AND target_language = ? AND status IN ('queued', 'running') AND deleted = 0 "
            "ORDER BY created_at DESC LIMIT 1",
            {source_product_id, std::string(target_language)});
    });
    if (rows.empty()) return std::nullopt;
    return std::move(rows.front());
}

// The project is part of the match, so a job id of another project gets the same 404 as an unknown
// id.
db::ProjectCloneJobRow find_clone_job(const AppState& state, std::string_view job_id, std::int64_t product_id) {
    auto rows = with_connection(state, [&](db::Connection& connection) {
        return db::select_rows<db::ProjectCloneJobRow>(
            connection, "WHERE id = ? AND source_product_id = ? AND deleted = 0", {std::string(job_id), product_id});
    });
    if (rows.empty()) throw not_found("clone.notFound");
    return std::move(rows.front());
}

ProjectCloneJobView start_project_clone(std::shared_ptr<const CloneTranslator> translator, const AppState& state,
                                        std::int64_t product_id, const CloneStartInput& input) {
    const auto projects = with_connection(state, [&](db::Connection& connection) {
        return db::select_rows<db::ProductRow>(connection, "WHERE id = ? AND deleted = 0", {product_id});
    });
    if (projects.empty()) throw not_found("product.notFound");
    if (projects.front().disabled) throw bad_request("clone.sourceDisabled");
    // The resolved language, not the raw input, is used for both lookups and the new row, so jobs
    // are compared by the same text even when the request names no language.
    const std::string target = resolve_clone_languages(projects.front().document_language, input.target_language).target;

    // An active job is the answer whether or not a resume was asked for. This is only a shortcut:
    // two starts can both find nothing here, and the insert in create_job then decides between
    // them.
    if (auto active = find_active_clone_job(state, target, product_id)) return published_view(state, *active);

    // Newest first, and only jobs that have no target project and were not asked to cancel.
    const auto failed = with_connection(state, [&](db::Connection& connection) {
        return db::select_rows<db::ProjectCloneJobRow>(
            connection,
            "WHERE source_product_id = ? AND target_language = ? AND status = 'failed' AND target_product_id IS NULL "
            "AND cancel_requested = 0 AND deleted = 0 ORDER BY created_at DESC",
            {product_id, target});
    });
    if (const auto* candidate = first_job_with_work_dir(state, failed)) {
        if (input.resume) return resume_job(std::move(translator), state, *candidate);
        // Removal errors are dropped on purpose: the new job works in a folder under its own id,
        // so a leftover does not stand in its way. Only this one candidate's folder is removed;
        // the failed row itself stays.
        std::error_code ignored;
        fs::remove_all(clone_work_dir(state, candidate->id), ignored);
    }
    return create_job(std::move(translator), state, product_id, target);
}

std::optional<ProjectCloneJobView> latest_clone_job(const AppState& state, std::int64_t product_id) {
    const auto rows = with_connection(state, [&](db::Connection& connection) {
        // The id breaks ties between jobs created at the same time text, so repeated calls pick
        // the same row.
        return db::select_rows<db::ProjectCloneJobRow>(
            connection, "WHERE source_product_id = ? AND deleted = 0 ORDER BY created_at DESC, id DESC LIMIT 1",
            {product_id});
    });
    if (rows.empty()) return std::nullopt;
    return project_clone_job_view(state, rows.front());
}

ProjectCloneJobView get_clone_job(const AppState& state, std::int64_t product_id, std::string_view job_id) {
    return project_clone_job_view(state, find_clone_job(state, job_id, product_id));
}

ProjectCloneJobView cancel_clone_job(const AppState& state, std::int64_t product_id, std::string_view job_id) {
    const auto row = find_clone_job(state, job_id, product_id);
    // A finished job is answered as it stands, without an event.
    if (row.status == "failed" || row.status == "succeeded" || row.status == "cancelled") {
        return project_clone_job_view(state, row);
    }
    // One statement, so a job its task has just moved from "queued" to
    // "running" is not written "cancelled" before the task has stopped.
    with_connection(state, [&](db::Connection& connection) {
        // A queued row becomes 'cancelled' in status and stage, with its error code set. A running
        // row keeps all three and gains only cancel_requested = 1, leaving the final status to its
        // task.
        const auto changed = connection.execute(
            "UPDATE project_clone_job SET cancel_requested = 1, updated_at = ?, "
            "error_code = CASE WHEN status = 'queued' THEN 'clone.cancelled' ELSE error_code END, "
            "stage = CASE WHEN status = 'queued' THEN 'cancelled' ELSE stage END, "
            "status = CASE WHEN status = 'queued' THEN 'cancelled' ELSE status END WHERE id = ?",
            {utc_now_text(), std::string(job_id)});
        if (changed == 0) throw internal_error_from("clone job row vanished before its cancel");
    });
    // Model requests in flight are abandoned rather than waited for.
    if (state.tasks) task_registry_cancel(*state.tasks, kCloneTaskKind, job_id);
    // Read again because the UPDATE changed the row: a job that was queued now shows 'cancelled',
    // while a running one may still show 'running'.
    return published_view(state, find_clone_job(state, job_id, product_id));
}

}  // namespace qorva
