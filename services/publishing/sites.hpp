// Site publishing: a succeeded docs export published as a hosted site under
// a short site id, the platform's verdict on a site id, the capabilities the
// interface offers, and the withdrawal of a product's published site.
// Throw ApiError (platform failures mapped).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/app_state.hpp"
#include "services/cloud/views/site_deployment_input.hpp"
#include "services/cloud/views/site_views.hpp"

namespace qorva {

inline constexpr std::string_view kSitePublishingLog = "qorva::api::site_publishing";

// All false and null without a platform address; nothing is sent then.
SitePublishingCapabilitiesView get_site_publishing_capabilities(const AppState& state);
// 400 "sitePublishing.invalidSiteId" before any other access.
SiteAvailabilityView check_site_availability(const AppState& state, std::int64_t product_id,
                                             const std::optional<std::string>& site_id);
// Releases the product's subdomain on the platform, then clears every
// publication column of the product.
SiteDomainView delete_site_deployment(const AppState& state, std::int64_t product_id);

// Records the site id as the product's publishing site id (409
// "product.publishingSiteId.inUse" when another live product holds it),
// uploads the succeeded export built for "/<site>/" ("/<site>/docs/" with the
// website), caches the published host, removes the product's previous site
// (a platform 404 there counts as already removed) and records the new one.
SiteDeploymentView deploy_site(const AppState& state, std::int64_t product_id,
                               std::optional<std::string_view> authorization, const StartSiteDeploymentInput& input);

// The host part of a deployment's "url" before host_from_url_text.
std::string deployment_url_host_text(std::string_view url);

}  // namespace qorva
