// Releases: a succeeded docs export uploaded to the platform, the platform's
// list of a product's releases, a rollback to an earlier release, and the
// publish jobs that follow an upload or a rollback. Throw ApiError (platform
// failures mapped); the platform's own code and message never pass through.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "core/app_state.hpp"
#include "services/cloud/views/release_views.hpp"
#include "services/publishing/inputs.hpp"

namespace qorva {

// Adopts the request's session token, checks the export (404
// "docs.exportNotFound", 409 "platform.exportNotReady") before anything is
// sent, uploads its archive, caches the release's subdomain and follows the job.
DeploymentAccepted start_publish_release(const AppState& state, std::int64_t product_id,
                                         std::optional<std::string_view> authorization,
                                         const StartReleaseInput& input);
std::vector<ReleaseView> list_project_releases(const AppState& state, std::int64_t product_id);
DeploymentAccepted rollback_release(const AppState& state, std::uint64_t release_id);

// Also publishes the fetched job.
JobView get_publish_job(const AppState& state, std::uint64_t job_id);
std::vector<EventView> list_publish_job_events(const AppState& state, std::uint64_t job_id);

}  // namespace qorva
