/*
 * Creates a demo project for the locale named in the body; the locale is required, so a body
 * without one fails before create_demo_project is called, and success answers 201.
 */
#include "api/http/demo.hpp"

#include "http/json_body.hpp"
#include "services/demo/demo_project.hpp"

namespace qorva {

HttpResponse create_demo_project_handler(const AppState& state, HttpRequest& request) {
    const auto locale = read_json_record(request, "CreateDemoInput",
                                         [](const RecordReader& reader) { return reader.required<std::string>("locale"); });
    return json_response(create_demo_project(state, locale).to_json(), 201);
}

void register_demo_routes(RouteTable& routes) { routes.post("/demo/projects", create_demo_project_handler); }

}  // namespace qorva
