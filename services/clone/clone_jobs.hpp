// Starting, finding and cancelling clone jobs: what the clone routes call.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "db/project_clone_job.hpp"
#include "services/clone/job_view.hpp"

namespace qorva {

struct AppState;
class CloneTranslator;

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
// 404 "clone.notFound" unless the live job belongs to the project.
db::ProjectCloneJobRow find_clone_job(const AppState& state, std::string_view job_id, std::int64_t product_id);

// The project's newest job of any status, or none.
std::optional<ProjectCloneJobView> latest_clone_job(const AppState& state, std::int64_t product_id);
ProjectCloneJobView get_clone_job(const AppState& state, std::int64_t product_id, std::string_view job_id);
// A queued job ends cancelled at once; a running one is asked to stop and
// ends cancelled when its task has stopped. A finished job is left alone.
ProjectCloneJobView cancel_clone_job(const AppState& state, std::int64_t product_id, std::string_view job_id);

}  // namespace qorva
