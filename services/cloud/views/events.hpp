// The realtime events of the publishing side: a product's subdomain, its
// custom domain binding and the publish jobs, each kept as the latest
// snapshot under its key for clients that connect later.
#pragma once

#include <cstdint>
#include <optional>

#include "services/cloud/views/domain_views.hpp"
#include "services/cloud/views/release_views.hpp"

namespace qorva {

class RealtimeHub;

// "subdomain.updated" {"productId", "subdomain" (null when none)}, key "subdomain:" + product id.
void publish_subdomain_updated(RealtimeHub& hub, std::int64_t product_id, const std::optional<SubdomainView>& subdomain);
// "custom-domain.updated" {"productId", "binding" (null when none)}, key "custom-domain:" + product id.
void publish_custom_domain_updated(RealtimeHub& hub, std::int64_t product_id,
                                   const std::optional<CustomDomainView>& binding);
// "publish-job.updated" {"job"}, key "publish-job:" + job id.
void publish_publish_job_updated(RealtimeHub& hub, const JobView& job);

}  // namespace qorva
