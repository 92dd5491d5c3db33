// The project clone routes: "/products/{id}/clones", ".../clones/latest" and ".../clones/{job_id}".
#pragma once

#include "http/route_table.hpp"
#include "http/types.hpp"

namespace qorva {

// Answers 202 with the job, whose progress the two reads below report.
HttpResponse start_project_clone_handler(const AppState& state, HttpRequest& request);
// Answers JSON null when the product has no clone job.
HttpResponse get_latest_project_clone_job(const AppState& state, HttpRequest& request);
HttpResponse get_project_clone_job(const AppState& state, HttpRequest& request);
// Answers with the job as the cancel call returned it.
HttpResponse cancel_project_clone_job(const AppState& state, HttpRequest& request);

void register_clone_routes(RouteTable& routes);

}  // namespace qorva
