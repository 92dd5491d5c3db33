// The model configuration routes: "/models", "/models/{id}",
// "/models/{id}/default" and "/models/{id}/api-key".
#pragma once

#include "http/types.hpp"
#include "http/route_table.hpp"

namespace qorva {

HttpResponse list_models(const AppState& state, HttpRequest& request);
HttpResponse create_model(const AppState& state, HttpRequest& request);
HttpResponse update_model(const AppState& state, HttpRequest& request);
HttpResponse delete_model(const AppState& state, HttpRequest& request);
HttpResponse set_default_model(const AppState& state, HttpRequest& request);
// Answers the stored key itself, as the member "apiKey", so the response has to keep its no-store
// header.
HttpResponse get_model_api_key(const AppState& state, HttpRequest& request);

// The patterns with a parameter must call it "id", since the handlers look it up by that name.
void register_models_routes(RouteTable& routes);

}  // namespace qorva
