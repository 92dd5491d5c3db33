// The project folder routes: "/projects/inspection", "/projects/open",
// "/projects/selection", "/products/{id}/project/sync" and
// "/products/{id}/project/assets".
#pragma once

#include "http/types.hpp"
#include "http/route_table.hpp"

namespace qorva {

// These handlers share the route table's signature even where an argument goes unused, as in
// inspection and folder selection. The first three work without a product id; sync and asset
// serving take it from the path.
HttpResponse inspect_project_handler(const AppState& state, HttpRequest& request);
HttpResponse open_project_handler(const AppState& state, HttpRequest& request);
HttpResponse select_project_folder_handler(const AppState& state, HttpRequest& request);
HttpResponse sync_project_handler(const AppState& state, HttpRequest& request);
HttpResponse serve_project_asset_handler(const AppState& state, HttpRequest& request);

void register_projects_routes(RouteTable& routes);

}  // namespace qorva
