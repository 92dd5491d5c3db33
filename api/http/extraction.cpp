#include "api/http/extraction.hpp"
#include "api/http/docs_folder_gate.hpp"

#include "http/json_body.hpp"
#include "http/query_record.hpp"
#include "services/extraction/extraction_job.hpp"

namespace qorva {
namespace {

using namespace extraction;

// The two POST routes read no body: whatever is sent is ignored.
HttpResponse start_extraction_handler(const AppState& state, HttpRequest& request) {
    return json_response(to_json(start_extraction_run(state, path_param_i64(request, "id"))));
}

HttpResponse list_extractions_handler(const AppState& state, HttpRequest& request) {
    const auto id = path_param_i64(request, "id");
    const QueryRecord query(request.query, {"limit"});
    return json_response(to_json(list_extraction_runs(state, id, query.unsigned_number("limit"))));
}

HttpResponse get_extraction_handler(const AppState& state, HttpRequest& request) {
    return json_response(
        to_json(get_extraction_run(state, path_param_i64(request, "id"), path_param_i64(request, "run_id"))));
}

HttpResponse get_extraction_result_handler(const AppState& state, HttpRequest& request) {
    return json_response(
        to_json(get_extraction_result(state, path_param_i64(request, "id"), path_param_i64(request, "run_id"))));
}

HttpResponse cancel_extraction_handler(const AppState& state, HttpRequest& request) {
    return json_response(
        to_json(cancel_extraction_run(state, path_param_i64(request, "id"), path_param_i64(request, "run_id"))));
}

}  // namespace

void register_extraction_routes(RouteTable& routes) {
    routes.post("/generation/products/{id}/extractions", start_extraction_handler, {.gate = project_folder_gate()});
    routes.get("/generation/products/{id}/extractions", list_extractions_handler);
    routes.get("/generation/products/{id}/extractions/{run_id}", get_extraction_handler);
    routes.get("/generation/products/{id}/extractions/{run_id}/result", get_extraction_result_handler);
    routes.post("/generation/products/{id}/extractions/{run_id}/cancel", cancel_extraction_handler);
}

}  // namespace qorva
