/*
 * Turns the outline requests of a product into calls of the outline services and answers the
 * resulting outline as JSON. A handler reads the path ids first, then the query or the body, and
 * passes them with the AppState to one service function; nothing is kept here between requests.
 * Most routes share the docs folder's gate, while the one that runs the agent inside its request
 * has a gate of its own and hands the service a check for a client that has hung up.
 */
#include "api/http/outline.hpp"

#include "api/http/docs_folder_gate.hpp"
#include "api/http/lanes.hpp"

#include "core/client_hangup.hpp"
#include "http/json_body.hpp"
#include "http/query_record.hpp"
#include "services/outline/jobs/agent_jobs.hpp"
#include "services/outline/versions/outline_service.hpp"

namespace qorva {
namespace {

using namespace outline;
using View = outline::OutlineView;

// Reads the "{id}" of the shared base path, which is the product's id and not that of an outline
// or document.
std::int64_t outline_product_id(const HttpRequest& request) { return path_param_i64(request, "id"); }
std::int64_t node_id(const HttpRequest& request) { return path_param_i64(request, "node_id"); }

// Gives the handlers that return an OutlineView one common response form; the generate preview has
// a different result and builds its response itself.
HttpResponse answer(const View& view) { return json_response(outline::to_json(view)); }

HttpResponse get_outline_route(const AppState& state, HttpRequest& request) {
    const auto id = outline_product_id(request);
    // The query may name a run and a document, so the same product can be asked for different
    // outlines.
    return answer(get_outline(state, id, read_generate_outline_query(request.query)));
}

HttpResponse generate_outline_route(const AppState& state, HttpRequest& request) {
    // Taken before the body is decoded, so a fault in the path is met ahead of one in the body;
    // the other handlers that read both keep this order.
    const auto id = outline_product_id(request);
    return answer(generate_outline_from_extraction(state, id, decode_json_body(request, generate_outline_input_from_json)));
}

HttpResponse preview_generate_route(const AppState& state, HttpRequest& request) {
    const auto id = outline_product_id(request);
    return json_response(
        outline::to_json(preview_outline_from_extraction(state, id, decode_json_body(request, generate_outline_input_from_json))));
}

// Runs the agent inside the request: no notes, the default scan policy, no
// progress; a client that hangs up ends the agent.
HttpResponse generate_from_project_route(const AppState& state, HttpRequest& request) {
    OutlineJobInput input;
    input.product_id = outline_product_id(request);
    // The hangup flag is fetched once, while the lambda is built, and each later call only loads
    // its current value. Without a flag the lambda answers false, so such a run is never reported
    // as abandoned.
    input.abandoned = [gone = current_request_hangup()] { return gone && gone->load(); };
    // The handler stays in this call until the generation returns, which is why the route is gated
    // as an agent run and not only by the docs folder.
    return answer(run_outline_generation(state, input));
}

HttpResponse save_version_route(const AppState& state, HttpRequest& request) {
    const auto id = outline_product_id(request);
    return answer(save_outline_version(state, id, decode_json_body(request, document_input_from_json)));
}

HttpResponse create_node_route(const AppState& state, HttpRequest& request) {
    const auto id = outline_product_id(request);
    return answer(create_outline_node(state, id, decode_json_body(request, create_node_input_from_json)));
}

HttpResponse batch_exclusion_route(const AppState& state, HttpRequest& request) {
    const auto id = outline_product_id(request);
    return answer(set_outline_exclusion(state, id, decode_json_body(request, batch_exclusion_input_from_json)));
}

HttpResponse reorder_route(const AppState& state, HttpRequest& request) {
    const auto id = outline_product_id(request);
    return answer(move_outline_nodes(state, id, decode_json_body(request, reorder_input_from_json)));
}

HttpResponse update_node_route(const AppState& state, HttpRequest& request) {
    const auto id = outline_product_id(request);
    const auto node = node_id(request);
    return answer(update_outline_node(state, id, node, decode_json_body(request, update_node_input_from_json)));
}

HttpResponse delete_node_route(const AppState& state, HttpRequest& request) {
    const auto id = outline_product_id(request);
    const auto node = node_id(request);
    // A delete takes its document from the query, not from a JSON body as the other node changes
    // do.
    return answer(delete_outline_node(state, id, node, read_document_query(request.query)));
}

HttpResponse step_node_route(const AppState& state, HttpRequest& request) {
    const auto id = outline_product_id(request);
    const auto node = node_id(request);
    return answer(step_outline_node(state, id, node, decode_json_body(request, move_node_input_from_json)));
}

HttpResponse node_exclusion_route(const AppState& state, HttpRequest& request) {
    const auto id = outline_product_id(request);
    const auto node = node_id(request);
    const auto input = decode_json_body(request, exclusion_input_from_json);
    // A single node is handled as a batch of one, so both exclusion routes go through the same
    // service function. For node 7 with excluded true, the call gets the node list {7} and true,
    // along with the document id from the body.
    return answer(set_outline_exclusion(state, id, BatchExclusionInput{input.document_id, {node}, input.excluded}));
}

HttpResponse clear_markers_route(const AppState& state, HttpRequest& request) {
    const auto id = outline_product_id(request);
    return answer(clear_outline_markers(state, id, decode_json_body(request, clear_markers_input_from_json)));
}

HttpResponse confirm_route(const AppState& state, HttpRequest& request) {
    // Confirm and reopen read neither query nor body: the product id alone decides what they act
    // on.
    return answer(confirm_outline(state, outline_product_id(request)));
}

HttpResponse reopen_route(const AppState& state, HttpRequest& request) {
    return answer(reopen_outline(state, outline_product_id(request)));
}

}  // namespace

outline::GenerateOutlineInput read_generate_outline_query(std::string_view raw_query) {
    const QueryRecord query(raw_query, {"runId", "documentId"});
    // The values are placed by position, run first and document second, whatever their order in
    // the query: "documentId=2&runId=5" gives {5, 2}. Both come from the same reader, so a swap
    // here would still compile.
    return {query.signed_number("runId"), query.signed_number("documentId")};
}

outline::DocumentInput read_document_query(std::string_view raw_query) {
    // Only "documentId" is a known key here, so "runId=5&documentId=2" yields 2 and the run is
    // ignored.
    return {QueryRecord(raw_query, {"documentId"}).signed_number("documentId")};
}

void register_outline_routes(RouteTable& routes) {
    // The parameter names in the patterns are a contract with the helpers above: "{id}" is read by
    // outline_product_id and "{node_id}" by node_id, so renaming one means changing both places.
    const std::string base = "/generation/products/{id}/outline";
    // The outline is stored in the product's docs folder: its reads and
    // writes take the folder's lane before the outline's lock, so none
    // waits for the folder holding a worker or the lock.
    const auto docs_folder = docs_folder_gate();
    routes.get(base, get_outline_route, {.gate = docs_folder});
    routes.post(base + "/generate", generate_outline_route, {.gate = docs_folder});
    routes.post(base + "/generate/preview", preview_generate_route, {.gate = docs_folder});
    // Runs the agent inside its request: the model's lane beside the
    // product's folders (see the chats).
    routes.post(base + "/generate-from-project", generate_from_project_route, {.gate = agent_run_gate("id")});
    routes.post(base + "/versions", save_version_route, {.gate = docs_folder});
    routes.post(base + "/nodes", create_node_route, {.gate = docs_folder});
    // This fixed path sets the exclusion for the nodes listed in the body, whereas
    // "/nodes/{node_id}/exclusion" below takes its one node from the path.
    routes.post(base + "/nodes/exclusion", batch_exclusion_route, {.gate = docs_folder});
    routes.post(base + "/nodes/reorder", reorder_route, {.gate = docs_folder});
    routes.patch(base + "/nodes/{node_id}", update_node_route, {.gate = docs_folder});
    routes.del(base + "/nodes/{node_id}", delete_node_route, {.gate = docs_folder});
    routes.post(base + "/nodes/{node_id}/move", step_node_route, {.gate = docs_folder});
    routes.post(base + "/nodes/{node_id}/exclusion", node_exclusion_route, {.gate = docs_folder});
    routes.post(base + "/markers/clear", clear_markers_route, {.gate = docs_folder});
    routes.post(base + "/confirm", confirm_route, {.gate = docs_folder});
    routes.post(base + "/reopen", reopen_route, {.gate = docs_folder});
}

}  // namespace qorva
