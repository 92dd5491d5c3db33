/*
 * Reports whether the tools the application depends on are ready, starts the installation of one,
 * and reports its progress. Install and progress requests are tied together by the same dependency
 * key, sent in the JSON body for the first and in the query for the second.
 */
#include "api/http/readiness.hpp"

#include "http/json_body.hpp"
#include "http/query_record.hpp"
#include "services/tool_setup/dependency_install.hpp"

namespace qorva {

HttpResponse get_readiness_route(const AppState& state, HttpRequest&) {
    return json_response(to_json(get_readiness(state)));
}

HttpResponse install_dependency_route(const AppState& state, HttpRequest& request) {
    const auto key = read_json_record(request, "InstallDependencyInput",
                                      [](const RecordReader& reader) { return reader.required<std::string>("key"); });
    return json_response(to_json(install_dependency(state, key)));
}

HttpResponse install_progress_route(const AppState& state, HttpRequest& request) {
    const auto key = QueryRecord(request.query, {"key"}).required_text("key");
    const auto progress = get_install_progress(state, key);
    // Having no progress for the key is a normal answer, sent as JSON null, so a polling client
    // must handle null as well as a record.
    return json_response(progress ? to_json(*progress) : Json(nullptr));
}

void register_readiness_routes(RouteTable& routes) {
    routes.get("/settings/readiness", get_readiness_route);
    routes.post("/settings/readiness/install", install_dependency_route);
    routes.get("/settings/readiness/install/progress", install_progress_route);
}

}  // namespace qorva
