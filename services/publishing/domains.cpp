/*
 * Passes subdomain and custom domain requests to the platform and spreads its answers locally. The
 * usual path is to ensure the product's public id, call the platform with its errors mapped,
 * update the cached values and publish the view to the hub. Allocating, binding, verifying and
 * retrying also start a refresh that follows the domain further. A platform failure throws before
 * the cache or the hub is touched, whereas a failed cache write is only logged and the answer
 * still goes out.
 */
#include "services/publishing/domains.hpp"

#include "core/log.hpp"
#include "core/text.hpp"
#include "realtime/hub.hpp"
#include "services/cloud/views/events.hpp"
#include "services/cloud/client/operations.hpp"
#include "services/cloud/views/platform_error.hpp"
#include "services/products/records/public_id.hpp"
#include "services/publishing/cached_values.hpp"
#include "services/publishing/pollers.hpp"

namespace qorva {
namespace {

// Without a hub the update is dropped and the request still succeeds. An empty view announces that
// there is no subdomain.
void publish_subdomain(const AppState& state, std::int64_t product_id, const std::optional<SubdomainView>& view) {
    if (state.hub) publish_subdomain_updated(*state.hub, product_id, view);
}

void publish_binding(const AppState& state, std::int64_t product_id, const std::optional<CustomDomainView>& view) {
    if (state.hub) publish_custom_domain_updated(*state.hub, product_id, view);
}

// After bind, verify and retry: cache, prefer "custom" when active, publish, follow.
CustomDomainView settle_custom_domain(const AppState& state, std::int64_t product_id, const std::string& project_id,
                                      CustomDomainView view) {
    cache_published_custom_domain(state, product_id, view);
    // Any status but "active" leaves the preference alone; a domain that is still being set up
    // does not displace a preferred subdomain.
    if (view.status == "active") cache_domain_preference(state, product_id, "custom");
    // Published before the refresh starts, so listeners are sent this answer first. The caller
    // gets the same view, not a later state found by the refresh.
    publish_binding(state, product_id, view);
    spawn_custom_domain_refresh(state, product_id, project_id, view);
    return view;
}

}  // namespace

std::optional<SubdomainView> get_project_subdomain(const AppState& state, std::int64_t product_id) {
    // Stays outside the platform wrapper here and in the other operations, so a failure to load or
    // store the id is not reported as a platform error.
    const std::string project_id = ensure_project_public_id(state, product_id);
    auto view = with_platform_errors([&] { return fetch_project_subdomain(platform_of(state), project_id); });
    // Even this read changes the cache: if the platform reports no subdomain, or one that is not
    // published, the cached host is cleared.
    sync_cached_subdomain(state, product_id, view);
    publish_subdomain(state, product_id, view);
    return view;
}

// Only passes the platform's status on; neither the cached values nor the hub learn of it.
SubdomainRemoteView get_remote_subdomain_status(const AppState& state, std::int64_t product_id) {
    const std::string project_id = ensure_project_public_id(state, product_id);
    return with_platform_errors([&] { return fetch_subdomain_remote_status(platform_of(state), project_id); });
}

SubdomainView allocate_project_subdomain(const AppState& state, std::int64_t product_id,
                                         const AllocateSubdomainInput& input) {
    const std::string project_id = ensure_project_public_id(state, product_id);
    const std::string prefix(trim_white_space(input.prefix));
    auto view = with_platform_errors([&] { return put_project_subdomain(platform_of(state), project_id, prefix); });
    sync_cached_subdomain(state, product_id, view);
    // Set even when the new subdomain is not published yet, and it has to follow the sync. If an
    // older host was cached and the answer is not "ready", the sync clears that host and turns a
    // "subdomain" preference into "custom" or none; this line then sets it to "subdomain". In the
    // reverse order the choice would be lost.
    cache_domain_preference(state, product_id, "subdomain");
    publish_subdomain(state, product_id, view);
    spawn_subdomain_refresh(state, product_id, project_id, view);
    return view;
}

SubdomainView release_project_subdomain(const AppState& state, std::int64_t product_id) {
    const std::string project_id = ensure_project_public_id(state, product_id);
    auto view = with_platform_errors([&] { return delete_project_subdomain(platform_of(state), project_id); });
    // Clears directly instead of syncing from the view, so the cached host goes even if the
    // returned record still reads "ready".
    clear_cached_published_subdomain(state, product_id);
    // Listeners are told that there is no subdomain, while the caller receives the platform's
    // record of the released one.
    publish_subdomain(state, product_id, std::nullopt);
    return view;
}

SubdomainView verify_project_subdomain(const AppState& state, std::int64_t product_id) {
    const std::string project_id = ensure_project_public_id(state, product_id);
    auto view = with_platform_errors([&] { return post_subdomain_verification(platform_of(state), project_id); });
    sync_cached_subdomain(state, product_id, view);
    // Unlike allocation, a verification changes the preference only once the subdomain is
    // published; an unfinished one leaves the user's choice as it is.
    if (is_published_subdomain(view)) cache_domain_preference(state, product_id, "subdomain");
    publish_subdomain(state, product_id, view);
    spawn_subdomain_refresh(state, product_id, project_id, view);
    return view;
}

std::optional<CustomDomainView> get_project_custom_domain(const AppState& state, std::int64_t product_id) {
    const std::string project_id = ensure_project_public_id(state, product_id);
    auto view = with_platform_errors([&] { return fetch_project_custom_domain(platform_of(state), project_id); });
    // An answer without an active domain clears the cached one. Unlike the shared settling step,
    // this read neither sets the preference to "custom" nor starts a refresh.
    cache_published_custom_domain(state, product_id, view);
    publish_binding(state, product_id, view);
    return view;
}

CustomDomainView bind_custom_domain(const AppState& state, std::int64_t product_id, const BindCustomDomainInput& input) {
    const std::string project_id = ensure_project_public_id(state, product_id);
    const std::string hostname(trim_white_space(input.hostname));
    auto view =
        with_platform_errors([&] { return put_project_custom_domain(platform_of(state), project_id, hostname); });
    // The trimmed hostname is what the platform receives, but the cached host comes from the view
    // it returns.
    return settle_custom_domain(state, product_id, project_id, std::move(view));
}

CustomDomainView verify_custom_domain(const AppState& state, std::int64_t product_id) {
    const std::string project_id = ensure_project_public_id(state, product_id);
    auto view = with_platform_errors([&] { return post_custom_domain_verification(platform_of(state), project_id); });
    // Verify and retry differ only in the platform call; sharing this step with bind keeps the
    // order of cache, preference, hub and refresh the same for all three.
    return settle_custom_domain(state, product_id, project_id, std::move(view));
}

CustomDomainView retry_custom_domain(const AppState& state, std::int64_t product_id) {
    const std::string project_id = ensure_project_public_id(state, product_id);
    auto view = with_platform_errors([&] { return post_custom_domain_retry(platform_of(state), project_id); });
    return settle_custom_domain(state, product_id, project_id, std::move(view));
}

CustomDomainView unbind_custom_domain(const AppState& state, std::int64_t product_id) {
    const std::string project_id = ensure_project_public_id(state, product_id);
    auto view = with_platform_errors([&] { return delete_project_custom_domain(platform_of(state), project_id); });
    // The removal clears the cache whatever the platform's record still says.
    cache_published_custom_domain(state, product_id, std::nullopt);
    // Announces the removal as an empty binding and starts no refresh, since there is no domain
    // left to follow.
    publish_binding(state, product_id, std::nullopt);
    return view;
}

}  // namespace qorva
