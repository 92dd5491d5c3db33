/*
 * Cancels the direct write named by the path's task_id through the service and answers with the
 * run it returns, as JSON; registration binds that handler to its POST path.
 */
#include "api/direct_write.hpp"

#include "http/json_body.hpp"
#include "services/direct_write/service.hpp"

namespace qorva {

HttpResponse cancel_direct_write_route(const AppState& state, HttpRequest& request) {
    const auto run = direct_write::direct_write_service(state).cancel_direct_write(state, path_param(request, "task_id"));
    return json_response(to_json(run));
}

void register_direct_write_routes(RouteTable& routes) {
    routes.post("/generation/direct-writes/{task_id}/cancel", cancel_direct_write_route);
}

}  // namespace qorva
