/*
 * Starts, reads and cancels a product's screenshot refresh jobs, and dismisses their failed
 * images. Starting answers with a view of the job, which a client can then follow, cancel or clean
 * up by job id. Calls on a single job pass the product id along with the job id, so the service
 * sees both. The handlers are local to this unit and are reached through the registered routes.
 */
#include "api/http/screenshot_refresh.hpp"
#include "api/http/docs_folder_gate.hpp"

#include "core/app_state.hpp"
#include "core/json.hpp"
#include "http/json_body.hpp"
#include "services/screenshot_refresh/refresh_job.hpp"

namespace qorva {
namespace {

using namespace screenshot_refresh;

// An absent target language stays nullopt and reaches start_screenshot_refresh that way, so the
// choice of a default is left to the service. Resuming has to be asked for.
struct ScreenshotRefreshStartInput {
    std::optional<std::string> target_language;
    bool resume = false;
};

ScreenshotRefreshStartInput read_refresh_start_input(const HttpRequest& request) {
    return decode_json_body(request, [](const Json& body) {
        const RecordReader reader(body, "ScreenshotRefreshStartInput", {"targetLanguage", "resume"});
        return ScreenshotRefreshStartInput{reader.optional<std::string>("targetLanguage"), reader.default_false("resume")};
    });
}

// Without a Content-Type the body is ignored: every failed image is dismissed.
std::vector<std::string> read_dismiss_images(const HttpRequest& request) {
    if (!request.header("content-type")) return {};
    return decode_json_body(request, [](const Json& body) {
        const RecordReader reader(body, "ScreenshotRefreshDismissInput", {"images"});
        const Json* images = reader.find("images");
        // Leaving out the member gives the same empty list as sending no body. Both {} and
        // {"images":[]} therefore dismiss every failed image, while {"images":["a"]} names just
        // one.
        if (images == nullptr) return std::vector<std::string>{};
        return json_array_as<std::string>(*images, reader.member_path("images"));
    });
}

HttpResponse start_screenshot_refresh_handler(const AppState& state, HttpRequest& request) {
    const auto product_id = path_param_i64(request, "id");
    const auto input = read_refresh_start_input(request);
    // The 202 status tells the client that the refresh was accepted, not that it has finished; the
    // outcome is read through the job routes.
    return json_response(to_json(start_screenshot_refresh(state, product_id, input.target_language, input.resume)),
                         202);
}

HttpResponse get_latest_screenshot_refresh_handler(const AppState& state, HttpRequest& request) {
    const auto view = latest_screenshot_refresh_job(state, path_param_i64(request, "id"));
    // A product without a refresh job answers null here, so a client can ask for the latest job
    // without treating its absence as an error.
    return json_response(view ? to_json(*view) : Json(nullptr));
}

HttpResponse get_screenshot_refresh_handler(const AppState& state, HttpRequest& request) {
    const auto product_id = path_param_i64(request, "id");
    return json_response(to_json(get_screenshot_refresh_job(state, product_id, path_param(request, "job_id"))));
}

HttpResponse cancel_screenshot_refresh_handler(const AppState& state, HttpRequest& request) {
    const auto product_id = path_param_i64(request, "id");
    return json_response(to_json(cancel_screenshot_refresh_job(state, product_id, path_param(request, "job_id"))));
}

HttpResponse dismiss_screenshot_refresh_failures_handler(const AppState& state, HttpRequest& request) {
    const auto product_id = path_param_i64(request, "id");
    const auto& job_id = path_param(request, "job_id");
    const auto images = read_dismiss_images(request);
    return json_response(to_json(dismiss_screenshot_refresh_failures(state, product_id, job_id, images)));
}

}  // namespace

void register_screenshot_refresh_routes(RouteTable& routes) {
    // Starting is the one operation here that passes the docs folder gate; reading, cancelling and
    // dismissing do not wait for it.
    routes.post("/products/{id}/screenshot-refreshes", start_screenshot_refresh_handler, {.gate = docs_folder_gate()});
    // A GET for "latest" fits this path and the {job_id} path below. It must reach this handler,
    // as the other would look for a job whose id is "latest".
    routes.get("/products/{id}/screenshot-refreshes/latest", get_latest_screenshot_refresh_handler);
    routes.get("/products/{id}/screenshot-refreshes/{job_id}", get_screenshot_refresh_handler);
    routes.del("/products/{id}/screenshot-refreshes/{job_id}", cancel_screenshot_refresh_handler);
    routes.post("/products/{id}/screenshot-refreshes/{job_id}/dismiss-failures",
                dismiss_screenshot_refresh_failures_handler);
}

}  // namespace qorva
