/*
 * Turns the exploration views into JSON and broadcasts them through the realtime hub. Each publish
 * function wraps one converted view in an envelope whose "type" tells the receiver which payload
 * key to read. The conversions nest: a batch carries its items, an event its screenshots. Nothing
 * here keeps state between calls, so a message shows the view exactly as it was passed in.
 */
#include "services/exploration/live/views.hpp"

#include "core/view_json.hpp"
#include "realtime/hub.hpp"

namespace qorva {
namespace {

// Lets the state conversion treat a status and its message as two separate keys. An absent status
// yields no message, and the check must come first because the next line dereferences the
// optional.
std::optional<LocalizedMessage> message_of(const std::optional<StatusText>& status) {
    if (!status) return std::nullopt;
    return status->message();
}

}  // namespace

Json to_json(const ExplorationStateView& v) {
    // Keys assigned with out[...] are in every state object, even when the value is empty, while
    // those passed to put_present are left to that helper. Moving a field from one form to the
    // other changes what clients receive.
    Json out = Json::object();
    out["status"] = v.status;
    out["deviceKind"] = v.device_kind;
    out["sessionId"] = nullable(v.session_id);
    out["productId"] = nullable(v.product_id);
    out["documentId"] = nullable(v.document_id);
    out["nodeId"] = nullable(v.node_id);
    out["mode"] = nullable(v.mode);
    out["overwriteExisting"] = v.overwrite_existing;
    out["startUrl"] = nullable(v.start_url);
    out["currentUrl"] = nullable(v.current_url);
    out["currentGoalId"] = nullable(v.current_goal_id);
    out["currentGoalIndex"] = nullable(v.current_goal_index);
    out["goalCount"] = v.goal_count;
    out["stepCount"] = v.step_count;
    // One StatusText feeds two keys, the plain text and its I18n companion. Both are taken from
    // the same field, so they can't describe different steps.
    out["lastStep"] = nullable(text_of(v.last_step));
    put_present(out, "lastStepI18n", message_of(v.last_step));
    out["lastError"] = nullable(text_of(v.last_error));
    put_present(out, "lastErrorI18n", message_of(v.last_error));
    put_present(out, "lastErrorCode", v.last_error_code);
    // Unlike the error itself, the detail goes out only as a message, with no plain text key
    // beside it.
    put_present(out, "lastErrorDetailI18n", v.last_error_detail);
    put_present(out, "lastErrorProvider", v.last_error_provider);
    put_present(out, "lastErrorModel", v.last_error_model);
    out["startedAt"] = nullable(v.started_at);
    out["finishedAt"] = nullable(v.finished_at);
    out["updatedAt"] = nullable(v.updated_at);
    out["canFinish"] = v.can_finish;
    put_present(out, "workflow", v.workflow);
    put_present(out, "stage", v.stage);
    put_present(out, "stageStatus", v.stage_status);
    put_present(out, "stageStepIndex", v.stage_step_index);
    put_present(out, "stageStepTotal", v.stage_step_total);
    put_present(out, "stageMessage", text_of(v.stage_message));
    put_present(out, "stageMessageI18n", message_of(v.stage_message));
    put_present(out, "stageDetail", text_of(v.stage_detail));
    put_present(out, "stageDetailI18n", message_of(v.stage_detail));
    put_present(out, "stageUpdatedAt", v.stage_updated_at);
    put_present(out, "currentScenario", v.current_scenario);
    put_present(out, "completedScenarios", v.completed_scenarios);
    put_present(out, "totalScenarios", v.total_scenarios);
    put_present(out, "stageElapsedSeconds", v.stage_elapsed_seconds);
    put_present(out, "implementationStatus", v.implementation_status);
    out["contextNotes"] = to_json_array(v.context_notes);
    out["uncoveredAreas"] = to_json_array(v.uncovered_areas);
    out["remainingGaps"] = to_json_array(v.remaining_gaps);
    out["waitingUser"] = v.waiting_user;
    put_present(out, "waitingReason", text_of(v.waiting_reason));
    put_present(out, "waitingReasonI18n", message_of(v.waiting_reason));
    return out;
}

Json to_json(const ExplorationEventScreenshot& s) {
    return Json{{"id", s.id}, {"kind", s.kind}, {"name", s.name}};
}

Json to_json(const ExplorationEventView& v) {
    Json out{{"sequence", v.sequence}, {"at", v.at}, {"kind", v.kind}, {"status", v.status}, {"title", v.title}};
    put_present(out, "titleI18n", v.title_i18n);
    put_present(out, "detail", v.detail);
    put_present(out, "detailI18n", v.detail_i18n);
    put_present(out, "correlationId", v.correlation_id);
    // An event without pictures has no "screenshots" key at all, rather than an empty array, so a
    // reader must allow for its absence.
    if (!v.screenshots.empty()) out["screenshots"] = to_json_array(v.screenshots);
    return out;
}

Json to_json(const ExplorationBatchItem& v) {
    // Here the text and its message are separate fields of the item, not one StatusText, so
    // whoever fills the item has to keep the two in step.
    Json out{{"id", v.id},         {"position", v.position},
             {"nodeId", v.node_id}, {"nodeKind", v.node_kind},
             {"title", v.title},   {"status", v.status},
             {"sessionId", nullable(v.session_id)}, {"failureType", nullable(v.failure_type)},
             {"message", nullable(v.message)}};
    put_present(out, "messageI18n", v.message_i18n);
    put_present(out, "detailI18n", v.detail_i18n);
    out["startedAt"] = nullable(v.started_at);
    out["finishedAt"] = nullable(v.finished_at);
    return out;
}

Json to_json(const ExplorationBatchView& v) {
    Json out{{"id", v.id},
             {"planId", v.plan_id},
             {"productId", v.product_id},
             {"documentId", v.document_id},
             {"rootNodeId", nullable(v.root_node_id)},
             {"rootKind", v.root_kind},
             {"status", v.status},
             {"pauseReason", nullable(v.pause_reason)}};
    put_present(out, "pauseReasonI18n", v.pause_reason_i18n);
    out["total"] = v.total;
    out["completed"] = v.completed;
    out["succeeded"] = v.succeeded;
    out["failed"] = v.failed;
    out["skipped"] = v.skipped;
    out["currentItemId"] = nullable(v.current_item_id);
    // The whole item list goes out with each batch, so the message grows with the batch.
    out["items"] = to_json_array(v.items);
    out["error"] = nullable(v.error);
    put_present(out, "errorI18n", v.error_i18n);
    out["createdAt"] = v.created_at;
    out["updatedAt"] = v.updated_at;
    return out;
}

void publish_exploration_toolbar_state(RealtimeHub& hub, const ExplorationStateView& session) {
    hub.broadcast(Json{{"type", "exploration.toolbar-state"}, {"session", to_json(session)}});
}

// An event may belong to no session. The key is still sent: session 42 gives "sessionId": 42, an
// empty optional gives null. Both branches are wrapped in Json because an integer and nullptr have
// no common type for the conditional operator.
void publish_exploration_event(RealtimeHub& hub, std::optional<std::int64_t> session_id,
                               const ExplorationEventView& event) {
    hub.broadcast(Json{{"type", "exploration.event"},
                       {"sessionId", session_id ? Json(*session_id) : Json(nullptr)},
                       {"event", to_json(event)}});
}

// Sends the full batch rather than a change, so a receiver can replace its copy without having
// seen earlier updates.
void publish_exploration_batch_updated(RealtimeHub& hub, const ExplorationBatchView& batch) {
    hub.broadcast(Json{{"type", "exploration.batch.updated"}, {"batch", to_json(batch)}});
}

}  // namespace qorva
