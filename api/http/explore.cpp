/*
 * Connects the exploration routes to the exploration services: a handler decodes the path, query
 * or body, calls the service and shapes its result. The live session's state lies in the services,
 * not here, and the routes that steer it answer with the state view, so a client can redraw from
 * the answer without a second request. Bodies go through read_body_record and required query
 * numbers through required_i64, which turn away unfit input before a service is called. At
 * registration most routes get a gate, which finds the product for the docs folder lane in the
 * body, the query or the live session.
 */
#include "api/http/explore.hpp"
#include "api/http/named_product_gate.hpp"

#include "api/http/runner_failure_response.hpp"
#include "core/error.hpp"
#include "core/view_json.hpp"
#include "http/json_body.hpp"
#include "http/query_record.hpp"
#include "services/exploration/agent_codex/user_finish.hpp"
#include "services/exploration/start/config_save.hpp"
#include "services/exploration/runs/node_gap_views.hpp"
#include "services/exploration/runner/mobile_devices.hpp"
#include "services/exploration/runner/orchestrator.hpp"
#include "services/exploration/runner/screenshots.hpp"
#include "services/exploration/runner/session_commands.hpp"
#include "services/exploration/live/staged.hpp"
#include "services/exploration/runner/staged_controls.hpp"
#include "services/exploration/live/state.hpp"
#include "services/exploration/start/mission.hpp"

namespace qorva {
namespace {

namespace ex = exploration;

HttpResponse view_response(const ExplorationStateView& view) { return json_response(to_json(view)); }

// A body may also be the array of the record's leading member values in
// order, read as the object of those members would be.
template <class Read>
auto read_body_record(const HttpRequest& request, std::string_view record_name,
                      std::initializer_list<std::string_view> members, Read&& read) {
    // The order of members is part of what clients send: for a start, the body [7, 12] reads as
    // productId 7 and nodeId 12. A new member therefore belongs at the end of its list; put in the
    // middle, it would shift the values of array bodies onto the wrong names.
    return decode_json_body(request, [&](const Json& body) {
        return read(RecordReader(body, record_name, members, {}, ArrayForm::leading));
    });
}

// A required signed integer of the query; refused like any query that does not fit.
std::int64_t required_i64(const QueryRecord& query, std::string_view key) {
    const auto value = query.signed_number(key);
    // The dereference below relies on reject_query not returning. Presence is the one thing tested
    // here: zero and negative numbers pass on to the service.
    if (!value) reject_query("missing field `" + std::string(key) + "`");
    return *value;
}

HttpResponse get_exploration_session(const AppState& state, HttpRequest&) {
    return view_response(ex::current_exploration_view(state));
}

HttpResponse start_exploration_session(const AppState& state, HttpRequest& request) {
    // This list gives the names and their order in an array body, while
    // read_start_exploration_input reads the values; a member added to one has to be added to the
    // other.
    const auto input = read_body_record(request, "StartExplorationInput",
                                        {"productId", "nodeId", "planId", "documentId", "startUrl", "generationMode",
                                         "deviceKind", "mobile", "explorationNotes", "excludedNodeIds", "overwriteExisting"},
                                        [](const RecordReader& reader) { return ex::read_start_exploration_input(reader); });
    return view_response(ex::start_exploration_session(state, input));
}

HttpResponse set_exploration_recording(const AppState& state, HttpRequest& request) {
    // The body states the wanted setting instead of flipping it, so a request sent twice asks for
    // the same thing both times.
    const bool recording = read_body_record(request, "RecordingInput", {"recording"},
                                            [](const RecordReader& reader) { return reader.required<bool>("recording"); });
    return view_response(ex::set_exploration_recording(state, recording));
}

HttpResponse start_auto_exploration(const AppState& state, HttpRequest&) {
    return view_response(ex::start_auto_exploration(state));
}

HttpResponse stop_exploration_session(const AppState& state, HttpRequest&) {
    return view_response(ex::stop_exploration_session(state));
}

// Finishing turns the session's recording into the node's chapter draft.
HttpResponse finish_exploration_session(const AppState& state, HttpRequest&) {
    return view_response(ex::finish_exploration_and_draft_chapter(state));
}

// Takes no wanted state from the client, unlike the recording route: which way the toggle went is
// to be read from the view in the answer.
HttpResponse toggle_exploration_session(const AppState& state, HttpRequest&) {
    return view_response(ex::toggle_exploration_session(state));
}

HttpResponse stop_auto_exploration_run(const AppState& state, HttpRequest&) {
    return view_response(ex::request_auto_exploration_stop(state));
}

HttpResponse pause_exploration_stage(const AppState& state, HttpRequest&) {
    return view_response(ex::pause_staged_exploration(state));
}

HttpResponse retry_exploration_stage(const AppState& state, HttpRequest&) {
    return view_response(ex::retry_exploration_stage(state));
}

HttpResponse continue_exploration_stage(const AppState& state, HttpRequest& request) {
    struct Input {
        std::string notes;
        bool restart = false;
    };
    // An array body can fill just the two listed members: ["go on", true] gives the notes "go on"
    // and restartScenario true. The other spellings accepted below work in an object body alone.
    const auto input = read_body_record(request, "ContinueStageInput", {"notes", "restartScenario"},
                                        [](const RecordReader& reader) {
                                            Input input;
                                            input.notes = reader.value_or<std::string>("notes", "");
                                            // Remembers that one spelling of the restart flag was
                                            // already read. The loop tries the three in its own
                                            // order, not the body's, so {"restart_case": false,
                                            // "restartCase": true} reads restartCase first and
                                            // then fails at restart_case, rather than letting one
                                            // value silently win. With none of them present,
                                            // restart stays false.
                                            std::optional<std::string> named;
                                            for (const char* name : {"restartScenario", "restartCase", "restart_case"}) {
                                                if (!reader.has(name)) continue;
                                                if (named) reader.fail(name, "duplicate field `restartScenario`");
                                                named = name;
                                                input.restart = reader.value_or<bool>(name, false);
                                            }
                                            return input;
                                        });
    return view_response(ex::resume_exploration(state, input.notes, input.restart));
}

HttpResponse get_exploration_mission(const AppState& state, HttpRequest&) {
    const auto mission = ex::current_exploration_mission(state);
    // With no mission the answer is a JSON null and not an error, so a client has to test for null
    // before it reads members.
    return json_response(mission ? ex::exploration_mission_to_json(*mission) : Json());
}

HttpResponse list_exploration_events(const AppState& state, HttpRequest& request) {
    const QueryRecord query(request.query, {"sessionId", "after"});
    // Both parameters may be left out: without "after" the service is asked for events since 0,
    // and without "sessionId" it gets an empty optional and picks the session itself.
    const auto page = ex::exploration_service(state).exploration_events_since(query.signed_number("sessionId"),
                                                                             query.signed_number("after").value_or(0));
    // The page's own session id goes out with the events, null when there is none, so a client
    // that named no session can tell whose events it got and notice when that changes.
    Json reply = Json::object();
    reply["events"] = to_json_array(page.events);
    reply["nextSequence"] = page.next_sequence;
    reply["sessionId"] = nullable(page.session_id);
    return json_response(reply);
}

HttpResponse serve_exploration_screenshot(std::string bytes) {
    HttpResponse response;
    // The type is worked out from the image bytes themselves, and it has to be done before they
    // are moved into the body below; afterwards the string would no longer hold the image.
    response.set_header("Content-Type", std::string(ex::screenshot_content_type(bytes)));
    // Keeps screenshots, which can show whatever the explored product had on screen, out of
    // browser and proxy caches.
    response.set_header("Cache-Control", "private, no-store");
    // Makes the browser keep to the declared type instead of guessing another one from the
    // content.
    response.set_header("X-Content-Type-Options", "nosniff");
    response.body = std::move(bytes);
    return response;
}

HttpResponse get_exploration_screenshot(const AppState& state, HttpRequest& request) {
    const auto session_id = path_param_i64(request, "session_id");
    const auto asset_id = path_param_i64(request, "asset_id");
    auto bytes = ex::find_event_screenshot(state, session_id, asset_id);
    if (!bytes) throw not_found("exploration.screenshotMissing");
    return serve_exploration_screenshot(std::move(*bytes));
}

HttpResponse get_diagnostic_screenshot(const AppState& state, HttpRequest& request) {
    auto bytes = ex::find_diagnostic_screenshot(state, path_param_i64(request, "session_id"));
    // Has a code of its own, so a client can tell a session without a diagnostic image from a
    // missing event screenshot.
    if (!bytes) throw not_found("exploration.diagnosticScreenshotMissing");
    return serve_exploration_screenshot(std::move(*bytes));
}

HttpResponse get_exploration_config(const AppState& state, HttpRequest& request) {
    const QueryRecord query(request.query, {"productId", "documentId", "nodeId"});
    // The product is required; document and node are handed on as empty optionals when the query
    // leaves them out.
    const auto view = ex::load_exploration_config(state, required_i64(query, "productId"),
                                                  query.signed_number("documentId"), query.signed_number("nodeId"));
    return json_response(ex::exploration_config_view_to_json(view));
}

HttpResponse put_exploration_config(const AppState& state, HttpRequest& request) {
    const auto input = read_body_record(
        request, "SaveExplorationConfigInput",
        {"productId", "documentId", "nodeId", "name", "config", "fillMissingAncestors"}, [](const RecordReader& reader) {
            ex::SaveExplorationConfigInput input;
            input.product_id = reader.required<std::int64_t>("productId");
            input.document_id = reader.optional<std::int64_t>("documentId");
            input.node_id = reader.optional<std::int64_t>("nodeId");
            input.name = reader.optional<std::string>("name");
            // config is passed on as raw JSON without a typed read, so its presence is tested by
            // hand. The test must stay ahead of the next line, which dereferences what find
            // returns.
            if (!reader.has("config")) reader.fail("config", "missing field `config`");
            input.config = *reader.find("config");
            // Left out, this counts as true: a client that does not want missing ancestors filled
            // has to send false.
            input.fill_missing_ancestors = reader.value_or<bool>("fillMissingAncestors", true);
            return input;
        });
    return json_response(ex::exploration_config_view_to_json(ex::put_exploration_config(state, input)));
}

HttpResponse get_exploration_configs(const AppState& state, HttpRequest& request) {
    // The temporary QueryRecord lives until the end of the whole statement, so required_i64 can
    // safely read from it by reference.
    return json_response(ex::list_exploration_config_views(
        state, required_i64(QueryRecord(request.query, {"productId"}), "productId")));
}

HttpResponse get_node_gaps(const AppState& state, HttpRequest& request) {
    const QueryRecord query(request.query, {"productId", "nodeId"});
    // C++ does not fix the order in which the arguments are evaluated, so when both ids are
    // missing, either one may be the field named in the error.
    return json_response(ex::list_node_gaps(state, required_i64(query, "productId"), required_i64(query, "nodeId")));
}

HttpResponse delete_node_gap(const AppState& state, HttpRequest& request) {
    const QueryRecord query(request.query, {"productId", "nodeId", "sessionId", "description"});
    // A gap is picked by product, node, session and description together, so the four are
    // required. The call's result is not looked at: the answer is 204 whenever it returns without
    // throwing.
    ex::remove_node_gap(state, required_i64(query, "productId"), required_i64(query, "nodeId"),
                        required_i64(query, "sessionId"), query.required_text("description"));
    return HttpResponse::empty(204);
}

HttpResponse get_node_gap_overview(const AppState& state, HttpRequest& request) {
    return json_response(ex::build_node_gap_overview(
        state, required_i64(QueryRecord(request.query, {"productId"}), "productId")));
}

// Shares its path with the overview of a whole product but works on one node, so the DELETE needs
// a nodeId where the GET takes a productId alone.
HttpResponse delete_node_gap_limitations(const AppState& state, HttpRequest& request) {
    const QueryRecord query(request.query, {"productId", "nodeId"});
    ex::clear_node_gap_limitations(state, required_i64(query, "productId"), required_i64(query, "nodeId"));
    return HttpResponse::empty(204);
}

HttpResponse list_mobile_devices(const AppState& state, HttpRequest& request) {
    const auto product_id = path_param_i64(request, "id");
    // The service call sits inside the lambda so that what it throws passes through
    // with_runner_failure_detail; made ahead of the wrapper, it would miss that handling.
    return with_runner_failure_detail([&] { return json_response(ex::list_mobile_devices(state, product_id)); });
}

// Connects a network device by its "host:port" and answers the devices then listed.
HttpResponse connect_mobile_device(const AppState& state, HttpRequest& request) {
    const auto product_id = path_param_i64(request, "id");
    struct Input {
        std::string address;
        std::optional<std::string> app_id;
    };
    const auto input = read_body_record(request, "ConnectMobileDeviceInput", {"address", "appId"},
                                        [](const RecordReader& reader) {
                                            return Input{reader.required<std::string>("address"),
                                                         reader.optional<std::string>("appId")};
                                        });
    return with_runner_failure_detail([&] {
        // The view of the app id points into input, which outlives the call because the lambda
        // runs before this handler returns. Without an app id the service gets an empty optional,
        // not an empty string.
        return json_response(ex::connect_mobile_device(state, product_id, input.address,
                                                       input.app_id ? std::optional<std::string_view>(*input.app_id)
                                                                    : std::nullopt));
    });
}

// The product of the live exploration session, from memory: the one a
// session route of that session works on (finishing writes its chapters
// into the docs folder, a stage step reads its outline). A route naming
// another session, or none while nothing is live, has no product.
std::optional<std::int64_t> live_session_product(const AppState& state, const PathParams& params) {
    // Looks the service up and accepts that there may be none, in which case nothing is live and
    // no product is named.
    const auto service = find_feature_state<ex::ExplorationService>(state);
    if (!service) return std::nullopt;
    std::optional<std::int64_t> session;
    std::optional<std::int64_t> product;
    // Session and product are copied out in a single read_state call, so that they belong
    // together; with two calls, a session change in between could pair one session with another's
    // product.
    service->read_state([&](const ex::ExplorationServiceState& live) {
        session = live.view.session_id;
        product = live.view.product_id;
    });
    // With session 5 of product 2 live, a path without a session id gives 2, one naming session 5
    // gives 2, and one naming session 4 gives none. While nothing is live, session is empty and
    // differs from a named id, so that gives none as well.
    if (const auto named = id_param(params, "session_id"); named && named != session) return std::nullopt;
    return product;
}

}  // namespace

void register_explore_routes(RouteTable& routes) {
    // A start reads the product's outline from its docs folder, as do the
    // saved configurations and the gaps: the product is named in the body
    // or in the query.
    const auto started_docs = body_docs_folder_gate();
    const auto asked_docs = query_docs_folder_gate();
    // The live session's routes work on its product: they wait in the lane
    // of that product's docs folder, told at the call.
    const auto live_docs = named_product_folder_gate(
        FolderDevices::Folder::docs,
        [](const AppState& state, const PathParams& params, std::string_view) {
            return live_session_product(state, params);
        });
    // Takes no lane, so the state can still be asked for while requests into the product's docs
    // folder are held up.
    routes.get("/explore/session", get_exploration_session);
    routes.post("/explore/session", start_exploration_session, {.gate = started_docs});
    routes.post("/explore/session/recording", set_exploration_recording, {.gate = live_docs});
    routes.post("/explore/session/auto", start_auto_exploration, {.gate = live_docs});
    routes.post("/explore/session/stop", stop_exploration_session, {.gate = live_docs});
    routes.post("/explore/session/finish", finish_exploration_session, {.gate = live_docs});
    routes.post("/explore/session/toggle", toggle_exploration_session, {.gate = live_docs});
    routes.post("/explore/session/auto/stop", stop_auto_exploration_run, {.gate = live_docs});
    routes.post("/explore/session/stage/pause", pause_exploration_stage, {.gate = live_docs});
    routes.post("/explore/session/stage/retry", retry_exploration_stage, {.gate = live_docs});
    routes.post("/explore/session/stage/continue", continue_exploration_stage, {.gate = live_docs});
    routes.get("/explore/session/mission", get_exploration_mission, {.gate = live_docs});
    routes.get("/explore/session/events", list_exploration_events, {.gate = live_docs});
    // These two paths name a session, so live_docs finds a product just while that session is the
    // live one; a screenshot of an earlier session is not put in the lane of the product being
    // explored now.
    routes.get("/explore/session/{session_id}/screenshot/{asset_id}", get_exploration_screenshot,
               {.gate = live_docs});
    routes.get("/explore/session/{session_id}/diagnostic-screenshot", get_diagnostic_screenshot,
               {.gate = live_docs});
    routes.get("/explore/config", get_exploration_config, {.gate = asked_docs});
    // The product of a save stands in the body, hence the other gate than for the GET on the same
    // path.
    routes.put("/explore/config", put_exploration_config, {.gate = started_docs});
    routes.get("/explore/configs", get_exploration_configs, {.gate = asked_docs});
    routes.get("/explore/gaps", get_node_gaps, {.gate = asked_docs});
    // The deletes name their product in the query, like the reads, and so share the query's gate.
    routes.del("/explore/gaps", delete_node_gap, {.gate = asked_docs});
    routes.get("/explore/gaps/overview", get_node_gap_overview, {.gate = asked_docs});
    routes.del("/explore/gaps/overview", delete_node_gap_limitations, {.gate = asked_docs});
    // The device routes name their product in the path and wait in no docs folder lane.
    routes.get("/products/{id}/mobile/devices", list_mobile_devices);
    routes.post("/products/{id}/mobile/devices/connect", connect_mobile_device);
}

}  // namespace qorva
