#include "services/clone/job_task.hpp"

#include "core/app_state.hpp"
#include "core/clock.hpp"
#include "core/error.hpp"
#include "core/log.hpp"
#include "core/task_executor.hpp"
#include "core/tasks.hpp"
#include "core/text.hpp"
#include "db/pool.hpp"
#include "db/product.hpp"
#include "realtime/hub.hpp"
#include "services/clone/job_helpers.hpp"
#include "services/clone/job_record.hpp"
#include "services/clone/pipeline.hpp"
#include "services/clone/work_folder.hpp"
#include "services/models/internal_errors.hpp"

namespace qorva {

namespace fs = std::filesystem;

namespace {

void write_row(const AppState& state, const db::RowChange<db::ProjectCloneJobRow>& change) {
    with_connection(state, [&](db::Connection& connection) { db::update_row(connection, change); });
    publish_clone_job(state, change.values());
}

void remove_owner_marker(const AppState& state, std::int64_t project_id) {
    const auto rows = with_connection(state, [&](db::Connection& connection) {
        return db::select_rows<db::ProductRow>(connection, "WHERE id = ?", {project_id});
    });
    if (rows.empty() || !rows.front().docs_path) return;
    const std::string_view docs = trim_white_space(*rows.front().docs_path);
    if (docs.empty()) return;
    std::error_code error;
    fs::remove(fs::path(std::string(docs)) / kCloneOwnerMarker, error);
    if (error && error != std::errc::no_such_file_or_directory) {
        logger("qorva::services::clone::pipeline")->warn("failed to remove clone ownership marker error={}", error.message());
    }
}

// Ends a job whose pipeline returned: succeeded, cancelled, interrupted (the
// server is shutting down) or failed. Returns the error to log, if any.
std::optional<ApiError> finish_job(const AppState& state, const std::string& job_id, const CancellationToken& token,
                                   const std::optional<std::int64_t>& created, const std::optional<ApiError>& error) {
    using R = db::ProjectCloneJobRow;
    const auto row = load_clone_job(state, job_id);
    if (created) {
        auto change = db::RowChange<R>::from_row(row);
        change.set(&R::target_product_id, created)
            .set(&R::status, std::string("succeeded"))
            .set(&R::stage, std::string("completed"))
            .set(&R::progress, std::int64_t{100})
            .set(&R::error_code, std::optional<std::string>())
            .set(&R::updated_at, utc_now_text())
            .set(&R::steps_json, clone_steps_json(succeeded_clone_steps()));
        write_row(state, change);
        remove_owner_marker(state, *created);
        return std::nullopt;
    }
    if (!row.cancel_requested && token.is_cancelled()) {
        // Shut-down stopped the job: it ends as recovery would end it, and a
        // plain interrupted job keeps its work folder for a resume.
        publish_clone_job(state, end_interrupted_clone_job(state, row));
        return std::nullopt;
    }
    const bool cancelled = row.cancel_requested || error->code() == "clone.cancelled";
    const auto steps = mark_clone_steps_failed(row.steps_json, cancelled ? std::nullopt : error->reason());
    if (row.target_product_id || cancelled) discard_clone_output(state, job_id, row.target_product_id);
    auto change = db::RowChange<R>::from_row(row);
    change.set(&R::status, std::string(cancelled ? "cancelled" : "failed"))
        .set(&R::stage, cancelled ? std::string("cancelled") : row.stage)
        .set(&R::error_code, std::optional<std::string>(cancelled ? std::string("clone.cancelled") : error->code()))
        .set(&R::updated_at, utc_now_text())
        .set(&R::steps_json, clone_steps_json(steps));
    write_row(state, change);
    if (cancelled) return std::nullopt;
    return error;
}

std::optional<ApiError> run_job_body(const CloneTranslator& translator, const AppState& state,
                                     const std::string& job_id, const CancellationToken& token) {
    const auto row = load_clone_job(state, job_id);
    if (row.status == "cancelled" || row.cancel_requested) {
        discard_clone_output(state, job_id, row.target_product_id);
        return std::nullopt;
    }
    const bool has_work = is_existing_directory(clone_work_dir(state, job_id));
    update_clone_job_progress(state, job_id, "running", has_work ? row.stage : "preparing",
                              has_work ? row.progress : 0);
    std::optional<std::int64_t> created;
    std::optional<ApiError> error;
    try {
        created = run_project_clone_pipeline(translator, job_id, state, token.stop_token());
    } catch (const ApiError& failure) {
        error = failure;
    } catch (const std::exception& failure) {
        error = internal_error_from(failure);
    }
    return finish_job(state, job_id, token, created, error);
}

void log_job_error(const ApiError& error, const std::string& job_id) {
    logger("qorva::services::clone")
        ->warn("project clone job ended with an error code={} description={} job_id={}", error.code(),
               error.message_with_reason(), job_id);
}

// No job stays active without its task: one the task could not end itself
// ends as start-up recovery would end it.
void end_unfinished_job(const AppState& state, const std::string& job_id) {
    try {
        const auto row = load_clone_job(state, job_id);
        if (row.status == "queued" || row.status == "running") publish_clone_job(state, end_interrupted_clone_job(state, row));
    } catch (const std::exception&) {
        // start-up recovery ends it at the next start
    }
}

}  // namespace

void run_project_clone_job(const CloneTranslator& translator, const AppState& state, const std::string& job_id,
                           const CancellationToken& token) {
    try {
        if (auto error = run_job_body(translator, state, job_id, token)) log_job_error(*error, job_id);
    } catch (const ApiError& error) {
        log_job_error(error, job_id);
        end_unfinished_job(state, job_id);
    } catch (const std::exception& failure) {
        log_job_error(internal_error_from(failure), job_id);
        end_unfinished_job(state, job_id);
    }
}

bool spawn_clone_job(std::shared_ptr<const CloneTranslator> translator, const AppState& state, std::string job_id) {
    const CancellationToken token = task_registry_register(*state.tasks, kCloneTaskKind, job_id);
    const bool posted = post_background(state, [translator, state, job_id, token] {
        run_project_clone_job(*translator, state, job_id, token);
        task_registry_finish(*state.tasks, kCloneTaskKind, job_id, token);
    });
    if (!posted) {
        task_registry_finish(*state.tasks, kCloneTaskKind, job_id, token);
        end_unfinished_job(state, job_id);
    }
    return posted;
}

}  // namespace qorva
