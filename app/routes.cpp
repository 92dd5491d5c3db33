#include "app/routes.hpp"

#include "api/http/account.hpp"
#include "api/http/authoring.hpp"
#include "api/http/blog_articles.hpp"
#include "api/http/chapters.hpp"
#include "api/http/clone.hpp"
#include "api/http/client_logs.hpp"
#include "api/http/context.hpp"
#include "api/http/demo.hpp"
#include "api/http/docs_export.hpp"
#include "api/http/direct_write.hpp"
#include "api/http/explore.hpp"
#include "api/http/extraction.hpp"
#include "api/http/explore_bridge.hpp"
#include "api/http/explore_bridge_capture.hpp"
#include "api/http/generation.hpp"
#include "api/http/lanes.hpp"
#include "api/http/models.hpp"
#include "api/http/outline.hpp"
#include "api/http/packages.hpp"
#include "api/http/product_publishing.hpp"
#include "api/http/products.hpp"
#include "api/http/projects.hpp"
#include "api/http/publishing.hpp"
#include "api/http/readiness.hpp"
#include "api/http/requirements.hpp"
#include "api/http/screenshot_refresh.hpp"
#include "api/http/settings.hpp"
#include "api/http/system.hpp"
#include "api/http/website.hpp"

namespace qorva {
namespace {

// The GETs that start work, answered only with the interface's proof (see
// RouteOptions::interface_only; every other method needs it unless its route
// says otherwise): a picture, a link or a frame in any page, the server's
// own previews included, would otherwise make the server build, spawn or
// call out per load.
constexpr const char* kInterfaceOnlyGets[] = {
    "/products/{id}/docs/export",     // builds an archive with the runner
    "/products/{id}/mobile/devices",  // starts the runner, which starts adb
    "/settings/readiness",            // runs every tool's version probe, fetches the tool manifest
    "/projects/inspection",           // walks and reads the folder it names
    // Each calls the platform (the first call of a run registers the device there).
    "/account/status",                          // and stores the session it confirms
    "/admin/users",
    "/publishing/capabilities",
    "/publishing/certificate",
    "/publishing/subdomains",
    "/publishing/jobs/{job_id}",
    "/publishing/jobs/{job_id}/events",
    "/site-publishing/capabilities",
    "/products/{id}/publishing/custom-domain",
    "/products/{id}/publishing/releases",
    "/products/{id}/publishing/subdomain",
    "/products/{id}/publishing/subdomain/remote",
    "/products/{id}/site-deployments/availability",  // and gives the product its public id
};

}  // namespace

// One registration call per area, in the order of the API's areas.
RouteTable api_router() {
    RouteTable routes;
    register_system_routes(routes);
    register_client_logs_routes(routes);
    register_models_routes(routes);
    register_products_routes(routes);
    register_projects_routes(routes);
    register_packages_routes(routes);
    register_demo_routes(routes);
    register_blog_articles_routes(routes);
    register_requirements_routes(routes);
    register_settings_routes(routes);
    register_explore_routes(routes);
    register_explore_bridge_routes(routes);
    register_explore_bridge_capture_routes(routes);
    register_readiness_routes(routes);
    register_generation_routes(routes);
    register_chapters_routes(routes);
    register_direct_write_routes(routes);
    register_account_routes(routes);
    register_publishing_routes(routes);
    register_product_publishing_routes(routes);
    register_context_routes(routes);
    register_outline_routes(routes);
    register_authoring_routes(routes);
    register_docs_export_routes(routes);
    register_website_routes(routes);
    register_screenshot_refresh_routes(routes);
    register_clone_routes(routes);
    register_extraction_routes(routes);
    for (const char* pattern : kInterfaceOnlyGets) routes.mark_interface_only("GET", pattern);
    // Last: the writes no other lane holds wait in the database's lane while
    // another program holds the file.
    routes.gate_unguarded_writes(database_write_gate());
    return routes;
}

}  // namespace qorva
