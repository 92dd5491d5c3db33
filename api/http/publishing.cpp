/*
 * Answers account-level publishing requests through the platform client reached from the
 * application state. Calls to the platform run as lambdas inside with_platform_errors, so their
 * failures are handled in one place and the handlers deal with the successful result alone. Routes
 * that make such calls also carry the platform gate.
 */
#include "api/http/publishing.hpp"

#include "api/http/lanes.hpp"
#include "http/json_body.hpp"
#include "services/cloud/identity/device_identity.hpp"
#include "services/cloud/client/operations.hpp"
#include "services/cloud/views/platform_error.hpp"

namespace qorva {

HttpResponse get_publishing_device(const AppState& state, HttpRequest&) {
    const PlatformClient& client = platform_of(state);
    return json_response(device_identity_view(client.identity(), client.base_url()).to_json());
}

HttpResponse get_publishing_capabilities(const AppState& state, HttpRequest&) {
    const PlatformClient& client = platform_of(state);
    // Stays empty when the client is not configured, and from() accepts that, so the caller gets a
    // record to read instead of an error.
    std::optional<CapabilitiesView> capabilities;
    // Without a platform the answer is the all-false record, and nothing is sent.
    if (client.configured()) capabilities = with_platform_errors([&] { return fetch_platform_capabilities(client); });
    return json_response(PublishingCapabilitiesView::from(capabilities).to_json());
}

HttpResponse list_platform_subdomains(const AppState& state, HttpRequest&) {
    const auto subdomains = with_platform_errors([&] { return fetch_platform_subdomains(platform_of(state)); });
    // Starting from an array makes an account without subdomains answer [] instead of null.
    Json views = Json::array();
    for (const auto& subdomain : subdomains) views.push_back(subdomain.to_json());
    return json_response(views);
}

HttpResponse get_platform_certificate(const AppState& state, HttpRequest&) {
    return json_response(with_platform_errors([&] { return fetch_platform_certificate(platform_of(state)); }).to_json());
}

HttpResponse renew_platform_certificate(const AppState& state, HttpRequest&) {
    with_platform_errors([&] { post_certificate_renewal(platform_of(state)); });
    // The answer has no body and promises no new certificate yet; its state is read through the
    // separate certificate route.
    return HttpResponse::empty(202);
}

void register_publishing_routes(RouteTable& routes) {
    // Each of these waits for the platform, which may accept and never answer.
    const auto platform = platform_gate();
    // The device view is built from the client's identity and base URL without a platform fetch,
    // so this route goes without the gate.
    routes.get("/publishing/device", get_publishing_device);
    routes.get("/publishing/capabilities", get_publishing_capabilities, {.gate = platform});
    routes.get("/publishing/subdomains", list_platform_subdomains, {.gate = platform});
    routes.get("/publishing/certificate", get_platform_certificate, {.gate = platform});
    routes.post("/publishing/certificate/renew", renew_platform_certificate, {.gate = platform});
}

}  // namespace qorva
