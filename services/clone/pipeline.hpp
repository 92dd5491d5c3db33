// The work of one clone job: preparing, copying and translating the docs,
// reading and translating the website and blog, copying the website assets
// and creating the target project, each step reported in the job row.
#pragma once

#include <cstdint>
#include <stop_token>
#include <string_view>

namespace qorva {

struct AppState;
class CloneTranslator;

// At most this many docs files are translated at once for one job.
inline constexpr std::size_t kCloneFileTranslations = 4;

// Returns the new project's id; throws ApiError. Leaves its staging folder
// (the job's work folder) behind on failure, so a resume can reuse the
// translated docs. `stop` abandons model requests in flight.
std::int64_t run_project_clone_pipeline(const CloneTranslator& translator, std::string_view job_id,
                                        const AppState& state, std::stop_token stop);

}  // namespace qorva
