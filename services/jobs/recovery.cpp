#include "services/jobs/recovery.hpp"

#include "core/error.hpp"
#include "core/log.hpp"

namespace qorva::jobs {

void recover_interrupted_kind(const AppState& state, const JobRecovery& recovery) {
    for (const auto& id : active_job_ids(state, *recovery.kind)) recovery.end_interrupted(state, id);
    if (recovery.tidy) recovery.tidy(state);
}

void recover_interrupted_jobs(const AppState& state, const std::vector<JobRecovery>& kinds) {
    for (const auto& recovery : kinds) {
        const JobKind& kind = *recovery.kind;
        try {
            recover_interrupted_kind(state, recovery);
        } catch (...) {
            const ApiError error = error_from_exception(std::current_exception());
            logger("qorva")->warn("failed to recover interrupted {} jobs code={} description={}", kind.label_or_name(),
                                  error.code(), error.message());
        }
    }
}

}  // namespace qorva::jobs
