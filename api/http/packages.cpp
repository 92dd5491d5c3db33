#include "api/http/packages.hpp"

#include "http/json_body.hpp"
#include "services/packages/package_list.hpp"
#include "services/packages/package_upload.hpp"

namespace qorva {

HttpResponse upload_package_handler(const AppState& state, HttpRequest& request) {
    return json_response(upload_package(state, path_param_i64(request, "id"), request).to_json());
}

HttpResponse list_packages_handler(const AppState& state, HttpRequest& request) {
    return json_response(list_packages(state, path_param_i64(request, "id")).to_json());
}

HttpResponse select_package_handler(const AppState& state, HttpRequest& request) {
    const auto id = path_param_i64(request, "id");
    const auto package_id = path_param_i64(request, "package_id");
    return json_response(select_package(state, id, package_id).to_json());
}

HttpResponse delete_package_handler(const AppState& state, HttpRequest& request) {
    const auto id = path_param_i64(request, "id");
    const auto package_id = path_param_i64(request, "package_id");
    delete_package(state, id, package_id);
    return HttpResponse::empty(204);
}

void register_packages_routes(RouteTable& routes) {
    // The package is written to disk while it arrives, never held whole in memory.
    routes.post("/products/{id}/packages", upload_package_handler,
                {.body_limit = kPackageMaxBytes, .streamed_body = true});
    routes.get("/products/{id}/packages", list_packages_handler);
    routes.put("/products/{id}/packages/{package_id}", select_package_handler);
    routes.del("/products/{id}/packages/{package_id}", delete_package_handler);
}

}  // namespace qorva
