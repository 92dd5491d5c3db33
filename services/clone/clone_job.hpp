// The clone job on the job floor: its kind (rows of project_clone_job, the
// event "project-clone.updated"), its view, what the routes call, the reports
// of the pipeline, and what start-up recovery does with an interrupted job.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/project_clone_job.hpp"
#include "services/clone/steps.hpp"
#include "services/jobs/job.hpp"
#include "services/jobs/recovery.hpp"

namespace qorva {

class CloneTranslator;

inline constexpr jobs::JobKind kCloneJobs{
    .name = "project-clone",
    .table = {.name = "project_clone_job",
              .product_column = "source_product_id",
              .steps_column = "steps_json",
              .records_cancel = true},
    .log_target = "qorva::services::clone",
    .label = "project clone",
};
// The registry kind of clone tasks; the job id is the task id.
inline constexpr std::string_view kCloneTaskKind = kCloneJobs.name;

// A job as the routes answer it and its event carries it.
struct ProjectCloneJobView {
    std::string id;
    std::int64_t source_product_id = 0;
    std::optional<std::int64_t> target_product_id;
    std::string target_language;
    std::string status;
    std::string stage;
    std::int64_t progress = 0;
    std::vector<CloneStepView> steps;
    std::optional<std::string> error_code;
    bool resumable = false;
    std::string created_at;
    std::string updated_at;
};

Json to_json(const ProjectCloneJobView& view);

struct CloneStartInput {
    std::optional<std::string> target_language;
    bool resume = false;
};

// Hands back the active job of this project and language, resumes the newest
// resumable failed one (resume) or discards its work folder (no resume), or
// creates a job; a resumed or created job gets its task. Throws ApiError.
ProjectCloneJobView start_project_clone(std::shared_ptr<const CloneTranslator> translator, const AppState& state,
                                        std::int64_t product_id, const CloneStartInput& input);

std::optional<db::ProjectCloneJobRow> find_active_clone_job(const AppState& state, std::string_view target_language,
                                                            std::int64_t source_product_id);
// The project's newest job of any status, or none.
std::optional<ProjectCloneJobView> latest_clone_job(const AppState& state, std::int64_t product_id);
// 404 "clone.notFound" unless the live job belongs to the project.
ProjectCloneJobView get_clone_job(const AppState& state, std::int64_t product_id, std::string_view job_id);
// A queued job ends cancelled at once; a running one is asked to stop and
// ends cancelled when its task has stopped. A finished job is left alone.
ProjectCloneJobView cancel_clone_job(const AppState& state, std::int64_t product_id, std::string_view job_id);

// The pipeline's reports: each lands while the job is active and is
// published. The row by id alone (deleted rows too); 404 "clone.notFound".
db::ProjectCloneJobRow load_clone_job(const AppState& state, std::string_view job_id);
void update_clone_job_progress(const AppState& state, std::string_view job_id, std::string_view status,
                               std::string_view stage, std::int64_t progress);
void update_clone_step(const AppState& state, std::string_view job_id, std::string_view step_id,
                       std::string_view status, std::optional<std::string> detail = std::nullopt);
// 409 "clone.cancelled" once a cancel was asked for; 404 "clone.notFound".
void ensure_clone_not_cancelled(const AppState& state, std::string_view job_id);

// An interrupted job ends failed ("clone.interrupted") or, when a cancel was
// asked for, cancelled, with its steps marked and a hidden target taken back;
// then the work folders no kept job can use are removed.
jobs::JobRecovery clone_job_recovery();
// That recovery alone; throws ApiError at the first failure.
void recover_interrupted_clone_jobs(const AppState& state);

}  // namespace qorva
