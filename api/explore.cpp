/*
 * Turns a stage retry request into one call on the exploration service and answers its result as
 * JSON, reading nothing from the request.
 */
#include "api/explore.hpp"

#include "server/http_json.hpp"
#include "services/exploration/staged.hpp"

namespace qorva {

HttpResponse retry_exploration_stage_route(const AppState& state, HttpRequest&) {
    return json_response(to_json(exploration::retry_exploration_stage(state)));
}

void register_explore_routes(RouteTable& routes) {
    routes.post("/explore/session/stage/retry", retry_exploration_stage_route);
}

}  // namespace qorva
