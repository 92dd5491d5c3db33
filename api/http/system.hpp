// GET "/health", "/environment" and "/devices".
#pragma once

#include "http/types.hpp"
#include "http/route_table.hpp"

namespace qorva {

// The running operating system's name: "linux", "macos" or "windows".
std::string_view current_platform_name();

HttpResponse system_health(const AppState& state, HttpRequest& request);
HttpResponse system_environment(const AppState& state, HttpRequest& request);
HttpResponse system_devices(const AppState& state, HttpRequest& request);

void register_system_routes(RouteTable& routes);

}  // namespace qorva
