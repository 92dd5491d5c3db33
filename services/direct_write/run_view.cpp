/*
 * Turns the run records into the JSON that routes, events and replies carry, and sends two of the
 * messages built from it. Serialization nests: a run embeds its features and log entries, and a
 * feature embeds its scenarios, so a change to an inner shape shows up in every message that
 * carries a run. Updates go through the hub, while a failure goes to a single reply sender.
 */
#include "services/direct_write/run_view.hpp"

#include "core/view_json.hpp"
#include "realtime/hub.hpp"
#include "realtime/reply_queue.hpp"

namespace qorva {

Json to_json(const DirectWriteScenarioView& v) {
    return Json{{"nodeId", v.node_id}, {"title", v.title}, {"status", v.status}, {"written", v.written}};
}

Json to_json(const DirectWriteFeatureView& v) {
    return Json{{"nodeId", v.node_id},       {"title", v.title},
                {"kind", v.kind},            {"documentKind", v.document_kind},
                {"status", v.status},        {"overviewWritten", v.overview_written},
                {"scenarios", to_json_array(v.scenarios)}};
}

// Absent values are handled in two ways: the titles keep their key and become null, while the last
// two fields drop theirs, so a reader must test those for presence.
Json to_json(const DirectWriteLogEntry& v) {
    Json out{{"at", v.at},
             {"featureTitle", nullable(v.feature_title)},
             {"scenarioTitle", nullable(v.scenario_title)},
             {"message", v.message}};
    put_present(out, "messageI18n", v.message_i18n);
    put_present(out, "detail", v.detail);
    return out;
}

// Clients get the whole run each time rather than a difference, including the full log, so one
// message is enough to redraw the state.
Json to_json(const DirectWriteRunView& v) {
    return Json{{"id", v.id},
                {"productId", v.product_id},
                {"documentId", v.document_id},
                {"status", v.status},
                {"overwriteExisting", v.overwrite_existing},
                {"notes", nullable(v.notes)},
                {"totalFeatures", v.total_features},
                {"completedFeatures", v.completed_features},
                {"totalScenarios", v.total_scenarios},
                {"completedScenarios", v.completed_scenarios},
                {"totalNodes", v.total_nodes},
                {"completedNodes", v.completed_nodes},
                {"currentFeatureNodeId", nullable(v.current_feature_node_id)},
                {"currentFeatureTitle", nullable(v.current_feature_title)},
                {"currentScenarioTitle", nullable(v.current_scenario_title)},
                {"features", to_json_array(v.features)},
                {"logs", to_json_array(v.logs)},
                {"errorCode", nullable(v.error_code)},
                {"error", nullable(v.error)},
                {"cancelRequested", v.cancel_requested},
                {"createdAt", v.created_at},
                {"updatedAt", v.updated_at}};
}

void publish_direct_write_updated(RealtimeHub& hub, const DirectWriteRunView& task) {
    hub.broadcast(Json{{"type", "direct-write.updated"}, {"task", to_json(task)}});
}

// The request id is echoed so that the client can match the failure to its request; there may be
// no run to refer to yet.
void publish_direct_write_failed(const ReplySender& replies, const std::string& request_id, const std::string& code,
                                 const std::string& message) {
    replies.send(Json{{"type", "direct-write.failed"},
                      {"requestId", request_id},
                      {"error", Json{{"code", code}, {"message", message}}}});
}

}  // namespace qorva
