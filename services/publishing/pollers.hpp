// Following the platform after it answered with work still under way: a
// publish job until it leaves "queued" and "running", a subdomain or custom
// domain until it leaves its in-progress states. Every successful poll is
// published to the realtime hub (and, for domains, brought into the product's
// cached values); a failed poll is logged and counts as an attempt.
//
// Each poller is a task on the background executor holding a copy of the
// state (shared handles only). It is registered in the task registry, so the
// shut-down's abort ends it at its next wait; nothing is polled before the
// first interval has passed.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "core/app_state.hpp"
#include "services/cloud/views/domain_views.hpp"
#include "services/cloud/views/release_views.hpp"

namespace qorva {

struct PollSchedule {
    std::chrono::milliseconds interval;
    unsigned attempts = 0;
};

// 1.5 s, 600 polls; 2 s, 150 polls. The configured publishing poll interval
// replaces both intervals, never the limits.
PollSchedule publish_job_poll_schedule(const AppState& state);
PollSchedule domain_poll_schedule(const AppState& state);

bool is_active_publish_job(const JobView& job);
bool is_subdomain_in_progress(const SubdomainView& view);
bool is_custom_domain_in_progress(const CustomDomainView& view);

// Publishes the job, then follows it while it is active.
void spawn_publish_job_refresh(const AppState& state, const JobView& job);
// Start a poller only for an in-progress record; otherwise do nothing.
void spawn_subdomain_refresh(const AppState& state, std::int64_t product_id, const std::string& project_id,
                             const SubdomainView& view);
void spawn_custom_domain_refresh(const AppState& state, std::int64_t product_id, const std::string& project_id,
                                 const CustomDomainView& view);

}  // namespace qorva
