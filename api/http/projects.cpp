/*
 * Turns requests about project folders into service calls, and the results into JSON or, for an
 * asset, raw bytes. Handlers decode the query, body or path id before calling the service, so
 * malformed input ends the request before any folder work starts. Routes that work on a folder
 * carry a gate: one for folders the request names, another for folders reached through a product
 * id.
 */
#include "api/http/projects.hpp"
#include "api/http/docs_folder_gate.hpp"

#include "http/json_body.hpp"
#include "http/query_record.hpp"
#include "services/chapters/generation/recovery.hpp"
#include "services/projects/folder_picker.hpp"
#include "services/projects/project_folders.hpp"

namespace qorva {
namespace {

// A header value cannot hold a control character other than tab.
std::string header_safe_content_type(const std::string& type) {
    for (const char c : type) {
        // Where char is signed, a UTF-8 byte such as 0xC3 is negative and would count as below
        // 0x20. The cast makes it 195, so bytes beyond ASCII are kept.
        const auto byte = static_cast<unsigned char>(c);
        if ((byte < 0x20 && c != '\t') || byte == 0x7F) return "application/octet-stream";
    }
    return type;
}

}  // namespace

HttpResponse inspect_project_handler(const AppState&, HttpRequest& request) {
    const QueryRecord query(request.query, {"path"});
    return json_response(to_json(inspect_project(query.required_text("path"))));
}

HttpResponse open_project_handler(const AppState& state, HttpRequest& request) {
    const auto path = read_json_record(request, "OpenProjectInput",
                                       [](const RecordReader& reader) { return reader.required<std::string>("path"); });
    // Opening comes first because the product id needed by learn_product_sessions is known only
    // from its result.
    auto opened = open_project(state, path);
    // A folder opened during the run may hold chapters of generation sessions.
    chapters::learn_product_sessions(state, opened.project.id);
    return json_response(opened.to_json());
}

HttpResponse select_project_folder_handler(const AppState&, HttpRequest&) {
    return json_response(select_project_folder());
}

HttpResponse sync_project_handler(const AppState& state, HttpRequest& request) {
    return json_response(sync_project(state, path_param_i64(request, "id")).to_json());
}

HttpResponse serve_project_asset_handler(const AppState& state, HttpRequest& request) {
    const auto id = path_param_i64(request, "id");
    const QueryRecord query(request.query, {"documentPath", "assetPath"});
    const auto document_path = query.required_text("documentPath");
    const auto asset_path = query.required_text("assetPath");
    auto image = serve_project_asset(state, id, document_path, asset_path);
    HttpResponse response;
    response.status = 200;
    response.body = std::move(image.bytes);
    response.set_header("Content-Type", header_safe_content_type(image.content_type));
    // A shared cache may not store the asset, and a browser may show an edited one in its old form
    // for up to 300 seconds.
    response.set_header("Cache-Control", "private, max-age=300");
    response.set_header("X-Content-Type-Options", "nosniff");
    // An asset such as an SVG can be opened as a document of its own; this policy then stops its
    // scripts and external loads but keeps its inline styles working.
    response.set_header("Content-Security-Policy", "sandbox; default-src 'none'; style-src 'unsafe-inline'");
    return response;
}

void register_projects_routes(RouteTable& routes) {
    // A folder the request names lies on a file system that may not answer.
    const auto named_folder = named_folder_gate();
    routes.get("/projects/inspection", inspect_project_handler, {.gate = named_folder});
    routes.post("/projects/open", open_project_handler, {.gate = named_folder});
    routes.post("/projects/selection", select_project_folder_handler);
    routes.post("/products/{id}/project/sync", sync_project_handler, {.gate = project_folder_gate()});
    routes.get("/products/{id}/project/assets", serve_project_asset_handler, {.gate = project_folder_gate()});
}

}  // namespace qorva
