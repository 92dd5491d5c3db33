/*
 * Serves a constant health answer, a description of the running environment, and a device list
 * built from Chrome detection. The environment and device routes run that detection anew on each
 * request, while health touches no state.
 */
#include "api/http/system.hpp"

#include "browser/chrome.hpp"
#include "config/config.hpp"
#include "core/app_state.hpp"
#include "http/json_body.hpp"

#ifndef QORVA_VERSION
// A build may define its own version; this fallback applies otherwise and is what appVersion then
// reports.
#define QORVA_VERSION "0.1.0"
#endif

namespace qorva {

// The choice is made at compile time. Any target other than Windows or Apple reports "linux", so a
// new platform needs its own branch.
std::string_view current_platform_name() {
#if defined(_WIN32)
    return "windows";
#elif defined(__APPLE__)
    return "macos";
#else
    return "linux";
#endif
}

HttpResponse system_health(const AppState&, HttpRequest&) {
    // Members in ascending key order; the same text every time, so it is
    // not built anew for every probe.
    return HttpResponse::json_text(200, R"({"service":"qorva","status":"ok"})");
}

HttpResponse system_environment(const AppState& state, HttpRequest&) {
    const DeviceInfo chrome = detect_chrome(state.config.get());
    Json body = Json::object();
    body["appVersion"] = QORVA_VERSION;
    body["dataRoot"] = state.data_root.string();
    // The configuration may be null, so it is tested before its path is read.
    body["databasePath"] = state.config ? state.config->database_path.string() : std::string();
    body["platform"] = current_platform_name();
    body["chrome"] = Json{{"available", chrome.available}, {"path", chrome.path ? Json(*chrome.path) : Json(nullptr)}};
    return json_response(body);
}

HttpResponse system_devices(const AppState& state, HttpRequest&) {
    return json_response(Json::array({to_json(detect_chrome(state.config.get()))}));
}

void register_system_routes(RouteTable& routes) {
    // This handler returns fixed text without file or network work, which is what the flag
    // requires; adding a check that waits would break that promise.
    routes.get("/health", system_health, {.never_blocks = true});
    routes.get("/environment", system_environment);
    routes.get("/devices", system_devices);
}

}  // namespace qorva
