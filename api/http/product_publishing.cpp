/*
 * Connects the publishing routes to the services for domains, releases, sites and publish jobs. A
 * handler takes its ids from the path, decodes a query or JSON body where the call needs one, and
 * renders the returned view, list or missing value as JSON. Starting a release or a site
 * deployment also passes on the caller's authorization header. All routes are registered with one
 * shared platform gate, and no state is kept here.
 */
#include "api/http/product_publishing.hpp"

#include "api/http/lanes.hpp"
#include "http/json_body.hpp"
#include "http/query_record.hpp"
#include "services/cloud/views/site_deployment_input.hpp"
#include "services/publishing/domains.hpp"
#include "services/publishing/releases.hpp"
#include "services/publishing/sites.hpp"

namespace qorva {
namespace {

// Serves the routes under "/products/{id}"; the release and job routes have no product in their
// path and read their own ids.
std::int64_t publishing_product_id(const HttpRequest& request) { return path_param_i64(request, "id"); }

// Turns a missing view into JSON null, so a product without a subdomain or custom domain gets an
// ordinary answer and not an error.
template <class T>
Json or_null(const std::optional<T>& view) {
    // Both branches have to be Json for the conditional to compile, hence the explicit
    // Json(nullptr).
    return view ? view->to_json() : Json(nullptr);
}

template <class T>
Json list_json(const std::vector<T>& views) {
    // Starts as an array so that an empty list is answered as [] and not as null.
    Json out = Json::array();
    for (const auto& view : views) out.push_back(view.to_json());
    return out;
}

// Subdomain.
HttpResponse get_subdomain(const AppState& state, HttpRequest& request) {
    // The view may be absent here, while the remote status below is always rendered as an object
    // from its own to_json.
    return json_response(or_null(get_project_subdomain(state, publishing_product_id(request))));
}
HttpResponse get_subdomain_remote(const AppState& state, HttpRequest& request) {
    return json_response(get_remote_subdomain_status(state, publishing_product_id(request)).to_json());
}
HttpResponse allocate_subdomain(const AppState& state, HttpRequest& request) {
    // The path id gets its own statement ahead of the body, which fixes the order in which their
    // faults are met.
    const auto id = publishing_product_id(request);
    const auto input = decode_json_body(request, AllocateSubdomainInput::read);
    // Allocation answers 201 for a subdomain newly given to the product; verify and release keep
    // the default status.
    return json_response(allocate_project_subdomain(state, id, input).to_json(), 201);
}
HttpResponse release_subdomain(const AppState& state, HttpRequest& request) {
    return json_response(release_project_subdomain(state, publishing_product_id(request)).to_json());
}
HttpResponse verify_subdomain(const AppState& state, HttpRequest& request) {
    return json_response(verify_project_subdomain(state, publishing_product_id(request)).to_json());
}

// Custom domain.
HttpResponse get_custom_domain(const AppState& state, HttpRequest& request) {
    return json_response(or_null(get_project_custom_domain(state, publishing_product_id(request))));
}
HttpResponse bind_domain(const AppState& state, HttpRequest& request) {
    const auto id = publishing_product_id(request);
    const auto input = decode_json_body(request, BindCustomDomainInput::read);
    // Binding is a PUT and answers with the default status, unlike the allocation of a subdomain.
    return json_response(bind_custom_domain(state, id, input).to_json());
}
HttpResponse verify_domain(const AppState& state, HttpRequest& request) {
    return json_response(verify_custom_domain(state, publishing_product_id(request)).to_json());
}
HttpResponse retry_domain(const AppState& state, HttpRequest& request) {
    return json_response(retry_custom_domain(state, publishing_product_id(request)).to_json());
}
HttpResponse unbind_domain(const AppState& state, HttpRequest& request) {
    return json_response(unbind_custom_domain(state, publishing_product_id(request)).to_json());
}

// Releases and jobs.
HttpResponse start_release(const AppState& state, HttpRequest& request) {
    const auto id = publishing_product_id(request);
    const auto input = decode_json_body(request, StartReleaseInput::read);
    // The authorization header is handed over as it was looked up, without a check here, so a
    // request lacking it is left to the service. The status is 202 because the publish job may
    // still be running when the answer goes out; its progress is read through the job routes.
    return json_response(start_publish_release(state, id, request.header("authorization"), input).to_json_pair(), 202);
}
HttpResponse list_releases(const AppState& state, HttpRequest& request) {
    return json_response(list_json(list_project_releases(state, publishing_product_id(request))));
}
HttpResponse rollback(const AppState& state, HttpRequest& request) {
    // The release id alone selects what to roll back. It is read as unsigned, as job ids are,
    // unlike the signed product id. Like a start, a rollback answers 202 with the pair form of the
    // result.
    return json_response(rollback_release(state, path_param_u64(request, "release_id")).to_json_pair(), 202);
}
HttpResponse get_job(const AppState& state, HttpRequest& request) {
    return json_response(get_publish_job(state, path_param_u64(request, "job_id")).to_json());
}
HttpResponse list_job_events(const AppState& state, HttpRequest& request) {
    // Gives the events as a plain array, so a client that follows a job reads the list again to
    // see new ones.
    return json_response(list_json(list_publish_job_events(state, path_param_u64(request, "job_id"))));
}

// Sites.
HttpResponse site_capabilities(const AppState& state, HttpRequest&) {
    // The request goes unused: the capabilities depend on the AppState and not on a product.
    return json_response(get_site_publishing_capabilities(state).to_json());
}
HttpResponse site_availability(const AppState& state, HttpRequest& request) {
    const auto id = publishing_product_id(request);
    // Names "siteId" as the one key this route knows; the site asked about comes from the query
    // because a GET carries no JSON body here.
    const QueryRecord query(request.query, {"siteId"});
    return json_response(check_site_availability(state, id, query.text("siteId")).to_json());
}
HttpResponse start_site_deployment(const AppState& state, HttpRequest& request) {
    const auto id = publishing_product_id(request);
    const auto input = decode_json_body(request, read_start_site_deployment_input);
    // Answers 201 where a release start answers 202: the response is built from what deploy_site
    // returned, not from a job to be followed.
    return json_response(deploy_site(state, id, request.header("authorization"), input).to_json(), 201);
}
HttpResponse withdraw_site(const AppState& state, HttpRequest& request) {
    // The product id is enough to withdraw, so no site id is read from the request.
    return json_response(delete_site_deployment(state, publishing_product_id(request)).to_json());
}

}  // namespace

void register_product_publishing_routes(RouteTable& routes) {
    // Each of these waits for the platform, which may accept and never answer.
    const auto platform = platform_gate();
    // One path serves three methods: GET reads the subdomain, POST allocates it and DELETE
    // releases it. The custom domain below follows the same pattern, with PUT for binding.
    routes.get("/products/{id}/publishing/subdomain", get_subdomain, {.gate = platform});
    routes.post("/products/{id}/publishing/subdomain", allocate_subdomain, {.gate = platform});
    routes.del("/products/{id}/publishing/subdomain", release_subdomain, {.gate = platform});
    routes.get("/products/{id}/publishing/subdomain/remote", get_subdomain_remote, {.gate = platform});
    routes.post("/products/{id}/publishing/subdomain/verify", verify_subdomain, {.gate = platform});

    routes.get("/products/{id}/publishing/custom-domain", get_custom_domain, {.gate = platform});
    routes.put("/products/{id}/publishing/custom-domain", bind_domain, {.gate = platform});
    routes.del("/products/{id}/publishing/custom-domain", unbind_domain, {.gate = platform});
    routes.post("/products/{id}/publishing/custom-domain/verify", verify_domain, {.gate = platform});
    routes.post("/products/{id}/publishing/custom-domain/retry", retry_domain, {.gate = platform});

    routes.post("/products/{id}/publishing/releases", start_release, {.gate = platform});
    routes.get("/products/{id}/publishing/releases", list_releases, {.gate = platform});
    // The release and job paths start at "/publishing", without a product, so their handlers must
    // not call publishing_product_id: there is no "{id}" to read.
    routes.post("/publishing/releases/{release_id}/rollback", rollback, {.gate = platform});
    routes.get("/publishing/jobs/{job_id}", get_job, {.gate = platform});
    routes.get("/publishing/jobs/{job_id}/events", list_job_events, {.gate = platform});

    routes.get("/site-publishing/capabilities", site_capabilities, {.gate = platform});
    routes.get("/products/{id}/site-deployments/availability", site_availability, {.gate = platform});
    routes.post("/products/{id}/site-deployments", start_site_deployment, {.gate = platform});
    // Shares its path with the deployment's POST, so the method alone decides between deploying
    // and withdrawing.
    routes.del("/products/{id}/site-deployments", withdraw_site, {.gate = platform});
}

}  // namespace qorva
