#include "api/mod.hpp"

#include "api/account.hpp"
#include "api/authoring.hpp"
#include "api/blog_articles.hpp"
#include "api/chapters.hpp"
#include "api/client_logs.hpp"
#include "api/context.hpp"
#include "api/demo.hpp"
#include "api/direct_write.hpp"
#include "api/explore.hpp"
#include "api/explore_bridge.hpp"
#include "api/explore_bridge_capture.hpp"
#include "api/generation.hpp"
#include "api/http/docs_export.hpp"
#include "api/models.hpp"
#include "api/outline.hpp"
#include "api/packages.hpp"
#include "api/products.hpp"
#include "api/projects.hpp"
#include "api/publishing.hpp"
#include "api/readiness.hpp"
#include "api/requirements.hpp"
#include "api/settings.hpp"
#include "api/system.hpp"

namespace qorva {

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
    register_context_routes(routes);
    register_outline_routes(routes);
    register_authoring_routes(routes);
    register_docs_export_routes(routes);
    return routes;
}

}  // namespace qorva
