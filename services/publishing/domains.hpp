// A product's subdomain under the platform's domain and its custom domain.
// The platform owns both; these operations relay one request for a product,
// bring the cached values on the product row up to date, publish the new
// record to the realtime hub and, while the platform is still at work, start
// a poller that follows it. Each throws ApiError (platform failures mapped);
// a platform failure leaves the cache, the hub and the pollers untouched.
#pragma once

#include <cstdint>
#include <optional>

#include "core/app_state.hpp"
#include "services/cloud/views/domain_views.hpp"
#include "services/publishing/inputs.hpp"

namespace qorva {

std::optional<SubdomainView> get_project_subdomain(const AppState& state, std::int64_t product_id);
SubdomainRemoteView get_remote_subdomain_status(const AppState& state, std::int64_t product_id);
SubdomainView allocate_project_subdomain(const AppState& state, std::int64_t product_id,
                                         const AllocateSubdomainInput& input);
SubdomainView release_project_subdomain(const AppState& state, std::int64_t product_id);
SubdomainView verify_project_subdomain(const AppState& state, std::int64_t product_id);

std::optional<CustomDomainView> get_project_custom_domain(const AppState& state, std::int64_t product_id);
CustomDomainView bind_custom_domain(const AppState& state, std::int64_t product_id, const BindCustomDomainInput& input);
CustomDomainView verify_custom_domain(const AppState& state, std::int64_t product_id);
CustomDomainView retry_custom_domain(const AppState& state, std::int64_t product_id);
CustomDomainView unbind_custom_domain(const AppState& state, std::int64_t product_id);

}  // namespace qorva
