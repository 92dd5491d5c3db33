/*
 * Follows unfinished platform work with a wait-then-poll loop on the background executor. The
 * spawn functions check whether a record is still in progress, then give start_poller a schedule
 * and a lambda that fetches the record, passes it to the hub and the product cache, and says
 * whether to go on. The lambdas capture the state and ids by value because they can run after the
 * starting call has returned. A loop ends when a poll returns false, when its token is cancelled
 * or when its attempts run out.
 */
#include "services/publishing/pollers.hpp"

#include <atomic>
#include <functional>
#include <stop_token>

#include "config/config.hpp"
#include "core/log.hpp"
#include "core/task_executor.hpp"
#include "core/tasks.hpp"
#include "services/cloud/views/events.hpp"
#include "services/cloud/client/operations.hpp"
#include "services/cloud/views/platform_error.hpp"
#include "services/publishing/cached_values.hpp"

namespace qorva {
namespace {

using std::chrono::milliseconds;

constexpr std::string_view kPollerKind = "publishing.poll";

// The fallback applies both when the state has no config and when the config leaves the interval
// unset.
milliseconds interval_of(const AppState& state, milliseconds fallback) {
    if (state.config && state.config->publishing_poll_ms) return milliseconds(*state.config->publishing_poll_ms);
    return fallback;
}

// One poll: true to poll again after the interval. The stop token abandons a
// request still waiting on the platform when the server shuts down.
using Poll = std::function<bool(std::stop_token)>;

void start_poller(const AppState& state, std::string name, PollSchedule schedule, Poll poll) {
    static std::atomic<std::uint64_t> next_id{1};
    // The counter keeps ids distinct within the process: following job 7 twice may register
    // "job:7#1" and "job:7#2", so the second poller does not share the first one's id.
    const std::string id = name + "#" + std::to_string(next_id.fetch_add(1));
    // Without a registry (a bare state) the poller still ends by its limit.
    CancellationToken token = state.tasks ? state.tasks->register_task(kPollerKind, id) : CancellationToken();
    // The task needs its own copy of the handle, since the state reference may no longer be valid
    // when it runs.
    const auto tasks = state.tasks;
    const bool started = post_background(state, [tasks, id, token, schedule, poll = std::move(poll)] {
        for (unsigned attempt = 0; attempt < schedule.attempts; ++attempt) {
            // A true result means the token was cancelled during the wait, so the loop ends
            // without sending another request.
            if (token.wait_for(schedule.interval)) break;
            if (!poll(token.stop_token())) break;
        }
        // Each break and the attempt limit lead here, so the registration is removed whichever of
        // them ended the loop.
        if (tasks) tasks->finish(kPollerKind, id, token);
    });
    // When the post is refused the lambda never runs, so the registration made above has to be
    // undone here.
    if (!started && state.tasks) state.tasks->finish(kPollerKind, id, token);
}

std::string failure_text(const std::exception& failure) {
    if (const auto* error = dynamic_cast<const ApiError*>(&failure)) return error->code() + ": " + error->message();
    return failure.what();
}

// A failed poll: during a stop it ends the poller quietly; otherwise it is a
// warning and the poller tries again after its interval.
template <class Id>
bool poll_again_after(const std::exception& failure, const std::stop_token& stop, std::string_view message,
                      std::string_view id_name, Id id) {
    if (stop.stop_requested()) return false;
    logger(kPublishingLog)->warn("{} error={} {}={}", message, failure_text(failure), id_name, id);
    return true;
}

}  // namespace

// 600 waits of 1.5 s follow a job for about 15 minutes, request time aside. A configured 500 ms
// cuts that to about 5 minutes, because the count stays the same.
PollSchedule publish_job_poll_schedule(const AppState& state) { return {interval_of(state, milliseconds(1500)), 600}; }

// 150 waits of 2 s give about 5 minutes, again without request time.
PollSchedule domain_poll_schedule(const AppState& state) { return {interval_of(state, milliseconds(2000)), 150}; }

bool is_active_publish_job(const JobView& job) { return job.status == "queued" || job.status == "running"; }

// A status not listed here counts as settled, so an unknown one ends the polling instead of using
// up the attempts. A new in-progress status has to be added here to be followed.
bool is_subdomain_in_progress(const SubdomainView& view) {
    return view.status == "pending" || view.status == "pending_dns" || view.status == "provisioning";
}

bool is_custom_domain_in_progress(const CustomDomainView& view) {
    return view.status == "verifying_ownership" || view.status == "issuing_certificate" ||
           view.status == "provisioning_cdn" || view.status == "renewing";
}

void spawn_publish_job_refresh(const AppState& state, const JobView& job) {
    // Comes before the activity check so that a job already finished still reaches the hub once.
    // The two domain functions publish nothing until their first poll.
    if (state.hub) publish_publish_job_updated(*state.hub, job);
    if (!is_active_publish_job(job)) return;
    const std::uint64_t job_id = job.id;
    start_poller(state, "job:" + std::to_string(job_id), publish_job_poll_schedule(state),
                 [state, job_id](std::stop_token stop) {
                     try {
                         const JobView fresh = fetch_publish_job(platform_of(state), job_id, stop);
                         // Inside the try, so a failure to publish is treated like a failed fetch:
                         // logged, then polled again.
                         if (state.hub) publish_publish_job_updated(*state.hub, fresh);
                         return is_active_publish_job(fresh);
                     } catch (const std::exception& failure) {
                         return poll_again_after(failure, stop, "failed to refresh publish job", "job_id", job_id);
                     }
                 });
}

void spawn_subdomain_refresh(const AppState& state, std::int64_t product_id, const std::string& project_id,
                             const SubdomainView& view) {
    if (!is_subdomain_in_progress(view)) return;
    start_poller(state, "subdomain:" + std::to_string(product_id), domain_poll_schedule(state),
                 [state, product_id, project_id](std::stop_token stop) {
                     std::optional<SubdomainView> fresh;
                     try {
                         fresh = fetch_project_subdomain(platform_of(state), project_id, std::nullopt, stop);
                     } catch (const std::exception& failure) {
                         return poll_again_after(failure, stop, "failed to refresh subdomain status", "product_id",
                                                 product_id);
                     }
                     // An empty result is passed on too, to the hub and to the cache; it then ends
                     // the poller, as there is no record left to follow.
                     if (state.hub) publish_subdomain_updated(*state.hub, product_id, fresh);
                     sync_cached_subdomain(state, product_id, fresh);
                     return fresh && is_subdomain_in_progress(*fresh);
                 });
}

void spawn_custom_domain_refresh(const AppState& state, std::int64_t product_id, const std::string& project_id,
                                 const CustomDomainView& view) {
    if (!is_custom_domain_in_progress(view)) return;
    start_poller(state, "custom-domain:" + std::to_string(product_id), domain_poll_schedule(state),
                 [state, product_id, project_id](std::stop_token stop) {
                     std::optional<CustomDomainView> fresh;
                     try {
                         fresh = fetch_project_custom_domain(platform_of(state), project_id, std::nullopt, stop);
                     } catch (const std::exception& failure) {
                         return poll_again_after(failure, stop, "failed to refresh custom domain status",
                                                 "product_id", product_id);
                     }
                     if (state.hub) publish_custom_domain_updated(*state.hub, product_id, fresh);
                     cache_published_custom_domain(state, product_id, fresh);
                     // A record that is already active starts no poller, so this switches the
                     // preference for a domain that became active while it was being followed.
                     if (fresh && fresh->status == "active") cache_domain_preference(state, product_id, "custom");
                     return fresh && is_custom_domain_in_progress(*fresh);
                 });
}

}  // namespace qorva
