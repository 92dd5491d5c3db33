#include "services/clone/clone_job.hpp"

#include "core/app_state.hpp"
#include "core/clock.hpp"
#include "core/error.hpp"
#include "core/random_uuid.hpp"
#include "core/view_json.hpp"
#include "db/product.hpp"
#include "db/with_connection.hpp"
#include "services/clone/output.hpp"
#include "services/clone/pipeline.hpp"
#include "services/clone/translator.hpp"
#include "services/clone/work_folder.hpp"
#include "services/jobs/create.hpp"
#include "services/jobs/ends.hpp"
#include "services/jobs/task.hpp"

namespace qorva {

namespace fs = std::filesystem;

namespace {

using R = db::ProjectCloneJobRow;

std::vector<R> select_jobs(const AppState& state, std::string_view clause, const std::vector<db::DbValue>& params) {
    return with_connection(state, [&](db::Connection& connection) { return db::select_rows<R>(connection, clause, params); });
}

// 404 "clone.notFound" unless the live job belongs to the project.
R find_clone_job(const AppState& state, std::string_view job_id, std::int64_t product_id) {
    auto rows = select_jobs(state, "WHERE id = ? AND source_product_id = ? AND deleted = 0", {std::string(job_id), product_id});
    if (rows.empty()) throw not_found("clone.notFound");
    return std::move(rows.front());
}

// A copy that failed because its name, its folder or its language slot is
// taken cannot be resumed: the same check would fail it again, whether it
// failed at the start or under the creation lock at the end. Once the
// writer has cleared the way, a new copy starts.
bool failed_on_taken_target(const R& row) {
    return row.error_code == "clone.targetDirectoryExists" || row.error_code == "product.name.taken" ||
           row.error_code == "project.documentLanguageLimit";
}

// A failed job without a target keeps its work folder for a resume.
bool clone_job_resumable(const AppState& state, const R& row) {
    return row.status == "failed" && !row.target_product_id && !row.cancel_requested && !failed_on_taken_target(row) &&
           is_existing_directory(clone_work_dir(state, row.id));
}

ProjectCloneJobView clone_job_view(const AppState& state, const R& row) {
    ProjectCloneJobView view;
    view.steps = readable_clone_steps(row.steps_json);
    view.id = row.id;
    view.source_product_id = row.source_product_id;
    view.target_product_id = row.target_product_id;
    view.target_language = row.target_language;
    view.status = row.status;
    view.stage = row.stage;
    view.progress = row.progress;
    view.error_code = row.error_code;
    view.resumable = clone_job_resumable(state, row);
    // An end that did not land yet: the job cannot go on, and says how it ends.
    if (jobs::is_active_status(row.status)) {
        if (auto code = jobs::ending_code(state, kCloneJobs, row.id)) {
            view.status = "ending";
            view.error_code = std::move(code);
        }
    }
    view.created_at = row.created_at;
    view.updated_at = row.updated_at;
    return view;
}

ProjectCloneJobView published(const AppState& state, const R& row) {
    auto view = clone_job_view(state, row);
    jobs::publish_job_updated(state, kCloneJobs, row.id, to_json(view));
    return view;
}

// The patch lands while the job is active; what the row holds then is published.
void report(const AppState& state, std::string_view job_id, const jobs::JobPatch& patch,
            jobs::JobGuard guard = jobs::JobGuard::active) {
    jobs::patch_job(state, kCloneJobs, job_id, patch, guard);
    published(state, load_clone_job(state, job_id));
}

// Ends a job that did not finish: cancelled when a cancel was asked for,
// otherwise failed with `error_code` (the failed step tells `reason` when the
// error has one); the steps marked, a hidden target (and, when cancelled, the
// work folder) taken back.
void end_clone_job(const AppState& state, const R& row, const std::string& error_code,
                   const std::optional<std::string>& reason = std::nullopt) {
    const bool cancelled = row.cancel_requested || error_code == "clone.cancelled";
    const auto steps = mark_clone_steps_failed(row.steps_json, cancelled ? std::nullopt : reason);
    if (row.target_product_id || cancelled) discard_clone_output(state, row.id, row.target_product_id);
    jobs::JobPatch ended;
    ended.status = cancelled ? "cancelled" : "failed";
    if (cancelled) ended.stage = "cancelled";
    ended.error_code.emplace(cancelled ? std::string("clone.cancelled") : error_code);
    ended.steps.emplace(clone_steps_json(steps));
    jobs::patch_job(state, kCloneJobs, row.id, ended);
}

void end_interrupted_clone_job(const AppState& state, const std::string& job_id) {
    end_clone_job(state, load_clone_job(state, job_id), "clone.interrupted");
}

void succeed_clone_job(const AppState& state, const std::string& job_id, std::int64_t created) {
    jobs::JobPatch done;
    done.status = "succeeded";
    done.stage = "completed";
    done.progress = 100;
    done.error_code.emplace(std::nullopt);
    done.steps.emplace(clone_steps_json(succeeded_clone_steps()));
    done.set("target_product_id", created);
    jobs::patch_job(state, kCloneJobs, job_id, done);
    published(state, load_clone_job(state, job_id));
    remove_clone_owner_marker(state, created);
}

// The task's steps: the queued job is taken, the pipeline runs, and the row
// ends succeeded, failed or cancelled. A failure is thrown on once the row
// holds it, for the floor to log; a cancel is no failure.
void run_clone_steps(const CloneTranslator& translator, const AppState& state, const std::string& job_id,
                     const CancellationToken& token) {
    const auto row = load_clone_job(state, job_id);
    const bool has_work = is_existing_directory(clone_work_dir(state, job_id));
    jobs::JobPatch running;
    running.status = "running";
    running.stage = has_work ? row.stage : "preparing";
    running.progress = has_work ? row.progress : 0;
    if (!jobs::patch_job(state, kCloneJobs, job_id, running, jobs::JobGuard::claimable)) {
        // Cancelled before it began: nothing of it may stay.
        const auto now = load_clone_job(state, job_id);
        if (now.status == "cancelled" || now.cancel_requested) discard_clone_output(state, job_id, now.target_product_id);
        return;
    }
    published(state, load_clone_job(state, job_id));
    std::optional<std::int64_t> created;
    std::optional<ApiError> error;
    try {
        created = run_project_clone_pipeline(translator, job_id, state, token.stop_token());
    } catch (const ApiError& failure) {
        error = failure;
    } catch (const std::exception& failure) {
        error = internal_error_from(failure);
    }
    if (created) return succeed_clone_job(state, job_id, *created);
    const auto ended = load_clone_job(state, job_id);
    if (!ended.cancel_requested && token.is_cancelled()) {
        // Shut-down stopped the job: it ends as recovery would end it, and a
        // plain interrupted job keeps its work folder for a resume.
        end_clone_job(state, ended, "clone.interrupted");
        published(state, load_clone_job(state, job_id));
        return;
    }
    try {
        end_clone_job(state, ended, error->code(), error->reason());
    } catch (...) {
        // The floor keeps this end and writes it once it can (a full disk
        // that refused the work refuses its end too).
        if (!ended.cancel_requested) throw *error;
        throw;
    }
    published(state, load_clone_job(state, job_id));
    if (!ended.cancel_requested && error->code() != "clone.cancelled") throw *error;
}

// Refused at shut-down, the job ends as an interrupted one at once; the
// answer then says what became of it.
bool start_clone_task(std::shared_ptr<const CloneTranslator> translator, const AppState& state,
                      const std::string& job_id) {
    return jobs::start_job(
        state, kCloneJobs, job_id,
        {.steps = [translator, state, job_id](const CancellationToken& token) {
             run_clone_steps(*translator, state, job_id, token);
         },
         .settle = [state, job_id](const CancellationToken&) {
             end_interrupted_clone_job(state, job_id);
             published(state, load_clone_job(state, job_id));
         },
         .fail = [state, job_id](const CancellationToken& token, const ApiError& error) {
             // Stopped by the shut-down, it ends as recovery would end it.
             end_clone_job(state, load_clone_job(state, job_id),
                           token.is_cancelled() ? "clone.interrupted" : error.code(), error.reason());
             published(state, load_clone_job(state, job_id));
         },
         // A card that follows the job shows its kept end, not "running".
         .ending = [state, job_id] { published(state, load_clone_job(state, job_id)); }});
}

ProjectCloneJobView started(std::shared_ptr<const CloneTranslator> translator, const AppState& state, const R& row) {
    auto view = published(state, row);
    if (!start_clone_task(std::move(translator), state, row.id)) return clone_job_view(state, load_clone_job(state, row.id));
    return view;
}

ProjectCloneJobView create_job(std::shared_ptr<const CloneTranslator> translator, const AppState& state,
                               std::int64_t product_id, const std::string& target_language) {
    const std::string now = utc_now_text();
    R row;
    row.id = "clone-" + random_uuid_v4();
    row.source_product_id = product_id;
    row.target_language = target_language;
    row.status = "queued";
    row.stage = "preparing";
    row.progress = 0;
    row.steps_json = clone_steps_json(pending_clone_steps());
    row.created_at = row.updated_at = now;
    row.created_by = row.updated_by = "system";
    std::optional<R> active;
    const auto stored = jobs::insert_queued_job(state, row, [&] {
        active = find_active_clone_job(state, target_language, product_id);
        return active.has_value();
    });
    // Another start won the one place of an active job: answer with the winner.
    if (!stored) return published(state, *active);
    return started(std::move(translator), state, row);
}

ProjectCloneJobView resume_job(std::shared_ptr<const CloneTranslator> translator, const AppState& state,
                               const R& candidate) {
    if (!clone_job_resumable(state, candidate)) throw conflict("clone.resumeUnavailable");
    const auto plan = resume_clone_steps(candidate.steps_json);
    jobs::JobPatch queued;
    queued.status = "queued";
    queued.stage = plan.stage;
    queued.steps.emplace(clone_steps_json(plan.steps));
    queued.error_code.emplace(std::nullopt);
    queued.cancel_requested = false;
    if (!jobs::patch_job(state, kCloneJobs, candidate.id, queued, jobs::JobGuard::failed)) {
        if (auto active = find_active_clone_job(state, candidate.target_language, candidate.source_product_id)) {
            return published(state, *active);
        }
        throw conflict("clone.resumeUnavailable");
    }
    return started(std::move(translator), state, load_clone_job(state, candidate.id));
}

}  // namespace

Json to_json(const ProjectCloneJobView& v) {
    Json steps = Json::array();
    for (const auto& step : v.steps) steps.push_back(clone_step_view_json(step));
    return Json{{"id", v.id},
                {"sourceProductId", v.source_product_id},
                {"targetProductId", nullable(v.target_product_id)},
                {"targetLanguage", v.target_language},
                {"status", v.status},
                {"stage", v.stage},
                {"progress", v.progress},
                {"steps", std::move(steps)},
                {"errorCode", nullable(v.error_code)},
                {"resumable", v.resumable},
                {"createdAt", v.created_at},
                {"updatedAt", v.updated_at}};
}

std::optional<R> find_active_clone_job(const AppState& state, std::string_view target_language,
                                       std::int64_t source_product_id) {
    auto rows = select_jobs(state,
                            "WHERE source_product_id = ? AND target_language = ? AND status IN ('queued', 'running') "
                            "AND deleted = 0 ORDER BY created_at DESC LIMIT 1",
                            {source_product_id, std::string(target_language)});
    if (rows.empty()) return std::nullopt;
    return std::move(rows.front());
}

ProjectCloneJobView start_project_clone(std::shared_ptr<const CloneTranslator> translator, const AppState& state,
                                        std::int64_t product_id, const CloneStartInput& input) {
    const auto projects = with_connection(state, [&](db::Connection& connection) {
        return db::select_rows<db::ProductRow>(connection, "WHERE id = ? AND deleted = 0", {product_id});
    });
    if (projects.empty()) throw not_found("product.notFound");
    if (projects.front().disabled) throw bad_request("clone.sourceDisabled");
    const std::string target = resolve_clone_languages(projects.front().document_language, input.target_language).target;

    if (auto active = find_active_clone_job(state, target, product_id)) {
        // A job whose end is not written yet cannot go on: its end is tried
        // at once (and its failure answered), then the start goes on.
        if (!jobs::end_now_if_ending(state, kCloneJobs, active->id)) return published(state, *active);
        if (auto still = find_active_clone_job(state, target, product_id)) return published(state, *still);
    }

    const auto failed = select_jobs(state,
                                    "WHERE source_product_id = ? AND target_language = ? AND status = 'failed' AND "
                                    "target_product_id IS NULL AND cancel_requested = 0 AND deleted = 0 "
                                    "ORDER BY created_at DESC",
                                    {product_id, target});
    for (const auto& candidate : failed) {
        if (!is_existing_directory(clone_work_dir(state, candidate.id))) continue;
        // Asked to resume a copy that cannot be, the start is a new copy.
        if (input.resume && !failed_on_taken_target(candidate)) return resume_job(std::move(translator), state, candidate);
        std::error_code ignored;
        fs::remove_all(clone_work_dir(state, candidate.id), ignored);
        break;
    }
    return create_job(std::move(translator), state, product_id, target);
}

std::optional<ProjectCloneJobView> latest_clone_job(const AppState& state, std::int64_t product_id) {
    const auto rows = select_jobs(
        state, "WHERE source_product_id = ? AND deleted = 0 ORDER BY created_at DESC, id DESC LIMIT 1", {product_id});
    if (rows.empty()) return std::nullopt;
    return clone_job_view(state, rows.front());
}

ProjectCloneJobView get_clone_job(const AppState& state, std::int64_t product_id, std::string_view job_id) {
    return clone_job_view(state, find_clone_job(state, job_id, product_id));
}

ProjectCloneJobView cancel_clone_job(const AppState& state, std::int64_t product_id, std::string_view job_id) {
    const auto row = find_clone_job(state, job_id, product_id);
    if (jobs::is_settled_status(row.status)) return clone_job_view(state, row);
    jobs::JobPatch cancelled;
    cancelled.status = "cancelled";
    cancelled.stage = "cancelled";
    cancelled.error_code.emplace("clone.cancelled");
    jobs::cancel_job(state, kCloneJobs, job_id, cancelled);
    return published(state, find_clone_job(state, job_id, product_id));
}

R load_clone_job(const AppState& state, std::string_view job_id) {
    auto rows = select_jobs(state, "WHERE id = ?", {std::string(job_id)});
    if (rows.empty()) throw not_found("clone.notFound");
    return std::move(rows.front());
}

void update_clone_job_progress(const AppState& state, std::string_view job_id, std::string_view status,
                               std::string_view stage, std::int64_t progress) {
    jobs::JobPatch patch;
    patch.status = std::string(status);
    patch.stage = std::string(stage);
    patch.progress = progress;
    report(state, job_id, patch);
}

void update_clone_step(const AppState& state, std::string_view job_id, std::string_view step_id,
                       std::string_view status, std::optional<std::string> detail) {
    auto steps = readable_clone_steps(load_clone_job(state, job_id).steps_json);
    for (auto& step : steps) {
        if (step.id == step_id) {
            step.status = std::string(status);
            step.detail = std::move(detail);
            break;
        }
    }
    jobs::JobPatch patch;
    patch.steps.emplace(clone_steps_json(steps));
    report(state, job_id, patch);
}

void ensure_clone_not_cancelled(const AppState& state, std::string_view job_id) {
    if (load_clone_job(state, job_id).cancel_requested) throw conflict("clone.cancelled");
}

jobs::JobRecovery clone_job_recovery() {
    return {.kind = &kCloneJobs, .end_interrupted = end_interrupted_clone_job, .tidy = remove_orphaned_clone_work_dirs};
}

void recover_interrupted_clone_jobs(const AppState& state) { jobs::recover_interrupted_kind(state, clone_job_recovery()); }

}  // namespace qorva
