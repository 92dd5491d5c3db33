#include "services/cloud/views/events.hpp"

#include <string>

#include "realtime/hub.hpp"

namespace qorva {
namespace {

template <class T>
Json nullable_record(const std::optional<T>& record) {
    return record ? record->to_json() : Json(nullptr);
}

}  // namespace

void publish_subdomain_updated(RealtimeHub& hub, std::int64_t product_id, const std::optional<SubdomainView>& subdomain) {
    hub.publish_task_snapshot(
        "subdomain:" + std::to_string(product_id),
        Json{{"type", "subdomain.updated"}, {"productId", product_id}, {"subdomain", nullable_record(subdomain)}});
}

void publish_custom_domain_updated(RealtimeHub& hub, std::int64_t product_id,
                                   const std::optional<CustomDomainView>& binding) {
    hub.publish_task_snapshot(
        "custom-domain:" + std::to_string(product_id),
        Json{{"type", "custom-domain.updated"}, {"productId", product_id}, {"binding", nullable_record(binding)}});
}

void publish_publish_job_updated(RealtimeHub& hub, const JobView& job) {
    hub.publish_task_snapshot("publish-job:" + std::to_string(job.id),
                              Json{{"type", "publish-job.updated"}, {"job", job.to_json()}});
}

}  // namespace qorva
