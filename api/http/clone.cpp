/*
 * Starts, reports and cancels clone jobs of a product. Starting answers at once with the job, and
 * the client then follows it by its id or as the product's latest. Each handler passes the product
 * id along with any job id, so the service can match the two.
 */
#include "api/http/clone.hpp"
#include "api/http/docs_folder_gate.hpp"

#include "http/json_body.hpp"
#include "services/clone/clone_job.hpp"
#include "services/clone/translator.hpp"

namespace qorva {
namespace {

CloneStartInput read_clone_start_input(const RecordReader& reader) {
    // An absent targetLanguage stays an empty optional for the service to settle; an absent resume
    // means false.
    return {reader.optional<std::string>("targetLanguage"), reader.value_or<bool>("resume", false)};
}

}  // namespace

HttpResponse start_project_clone_handler(const AppState& state, HttpRequest& request) {
    const auto id = path_param_i64(request, "id");
    const auto input = read_json_record(request, "CloneStartInput", read_clone_start_input);
    // 202 tells the client that the job was accepted and may still be running.
    return json_response(to_json(start_project_clone(model_clone_translator(), state, id, input)), 202);
}

HttpResponse get_latest_project_clone_job(const AppState& state, HttpRequest& request) {
    const auto job = latest_clone_job(state, path_param_i64(request, "id"));
    // A product without a clone job answers null, not an error.
    return json_response(job ? to_json(*job) : Json(nullptr));
}

HttpResponse get_project_clone_job(const AppState& state, HttpRequest& request) {
    return json_response(to_json(get_clone_job(state, path_param_i64(request, "id"), path_param(request, "job_id"))));
}

HttpResponse cancel_project_clone_job(const AppState& state, HttpRequest& request) {
    return json_response(
        to_json(cancel_clone_job(state, path_param_i64(request, "id"), path_param(request, "job_id"))));
}

void register_clone_routes(RouteTable& routes) {
    // Only the start waits for the docs folder; following or cancelling a job must not queue
    // behind it.
    routes.post("/products/{id}/clones", start_project_clone_handler, {.gate = docs_folder_gate()});
    routes.get("/products/{id}/clones/latest", get_latest_project_clone_job);
    routes.get("/products/{id}/clones/{job_id}", get_project_clone_job);
    routes.del("/products/{id}/clones/{job_id}", cancel_project_clone_job);
}

}  // namespace qorva
