// The start-up pass over the job kinds: every job the last run left queued
// or running is ended by its kind, then the kind tidies what no kept job
// uses. app/startup.cpp lists the kinds.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "services/jobs/job.hpp"

namespace qorva::jobs {

struct JobRecovery {
    const JobKind* kind = nullptr;
    // Ends one interrupted job (failed, or cancelled when a cancel was asked
    // for), and publishes it.
    std::function<void(const AppState&, const std::string& id)> end_interrupted;
    // Then, once: what the kind's ended jobs left behind (work folders); may be empty.
    std::function<void(const AppState&)> tidy;
};

// One kind: its interrupted jobs ended, oldest first, then its tidying.
// Stops at the first failure and throws it (ApiError), tidying nothing.
void recover_interrupted_kind(const AppState& state, const JobRecovery& recovery);

// Every kind in order. A kind's failure is logged with its code and the next
// kind goes on: start-up never stops for it. The jobs another program's hold
// on the database keeps from being ended (503 "database.busy") are left:
// the call returned tries them again (and then the kind's tidying), the
// jobs found now only, never one this run started since, and answers true
// once nothing is left. Nothing is returned when nothing is left.
std::function<bool()> recover_interrupted_jobs(const AppState& state, const std::vector<JobRecovery>& kinds);

}  // namespace qorva::jobs
