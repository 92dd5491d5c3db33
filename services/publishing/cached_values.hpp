// The publication values cached on the product row: the published subdomain,
// the active custom domain and which of the two is preferred. They follow
// the platform's last answer; each writer skips the write when nothing
// changes, and none fails its caller: a failure is logged as a warning.
//
// The hosts end up as links in exported docs, so a host the platform sends
// with white space, control characters or any of "'<>\?#@ is never stored.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/app_state.hpp"
#include "services/cloud/views/domain_views.hpp"

namespace qorva {

inline constexpr std::string_view kPublishingLog = "qorva::api::publishing";

// "ready" with an active release, compared exactly.
bool is_published_subdomain(const SubdomainView& view);

// The host of a platform address (scheme and path dropped, lower case), or
// none when nothing is left or it could not stand safely in a link.
std::optional<std::string> link_safe_host(std::string_view text);

// Published: caches the host of "fullDomain"; anything else clears it.
void sync_cached_subdomain(const AppState& state, std::int64_t product_id, const std::optional<SubdomainView>& view);
void cache_published_subdomain(const AppState& state, std::int64_t product_id, std::string_view text,
                               std::string_view log_target = kPublishingLog);
// Also hands a "subdomain" preference over to "custom" (custom domain cached) or none.
void clear_cached_published_subdomain(const AppState& state, std::int64_t product_id);
// "active": caches the host of "hostname"; anything else clears it.
void cache_published_custom_domain(const AppState& state, std::int64_t product_id,
                                   const std::optional<CustomDomainView>& view);
// "custom" or "subdomain" (trimmed); any other text is ignored.
void cache_domain_preference(const AppState& state, std::int64_t product_id, std::string_view preference);

}  // namespace qorva
