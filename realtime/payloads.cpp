/*
 * Turns the view records of jobs, explorations, batches and outlines into JSON, and JSON into the
 * text that is sent. Each record has a to_json overload; nested records and lists are written
 * through further overloads, so a parent's output contains its children's. An optional field
 * follows one of two conventions, chosen field by field: nullable keeps the key with null,
 * put_present drops the key. Changing a field from one helper to the other changes what a reader
 * of the payload sees. to_wire_text is the last step and decides the order of names, so the order
 * of assignments here does not reach the wire.
 */
#include "realtime/payloads.hpp"

namespace qorva {
namespace {

// Gives the two optional helpers one way to convert a held value. The choice is made at compile
// time and the other branch is not instantiated, so a string or number needs no to_json overload,
// while a record type without one fails to compile.
template <class T>
Json plain(const T& value) {
    if constexpr (std::is_same_v<T, std::string> || std::is_arithmetic_v<T> || std::is_same_v<T, Json>) {
        // Parentheses matter: with braces, nlohmann's list constructor could wrap the value in a
        // one-element array.
        return Json(value);
    } else {
        return to_json(value);
    }
}

// Absent is written as null.
template <class T>
Json nullable(const std::optional<T>& value) {
    // The test is for presence, not for the value: an optional holding 0, false or an empty string
    // is written as that value, and only an empty optional becomes null.
    return value ? plain(*value) : Json(nullptr);
}

// Absent leaves the member out.
template <class T>
void put_present(Json& out, const char* key, const std::optional<T>& value) {
    // Here too presence decides, so a held 0 still creates the member. When the optional is empty,
    // out is not touched, and a member already stored under key would stay.
    if (value) out[key] = plain(*value);
}

}  // namespace

// These records carry their own to_json member; the free overloads let them be converted by the
// same call as the records written out below.
Json to_json(const SubdomainView& v) { return v.to_json(); }
Json to_json(const CustomDomainDnsRecord& r) { return r.to_json(); }
Json to_json(const CustomDomainCertificateView& v) { return v.to_json(); }
Json to_json(const CustomDomainView& v) { return v.to_json(); }

Json to_json(const JobView& v) { return v.to_json(); }

// The file name and both error fields keep their keys throughout, so a job that has neither a file
// nor an error still shows three nulls.
Json to_json(const DocsExportJobView& v) {
    return Json{{"id", v.id},
                {"productId", v.product_id},
                {"language", v.language},
                {"defaultTheme", v.default_theme},
                {"basePath", v.base_path},
                {"includeWebsite", v.include_website},
                {"status", v.status},
                {"stage", v.stage},
                {"progress", v.progress},
                {"fileName", nullable(v.file_name)},
                {"errorCode", nullable(v.error_code)},
                {"errorMessage", nullable(v.error_message)}};
}

// report and rawReport are tested separately, so one can be null while the other is filled. The
// document counters are copied as the view holds them; progress is not worked out from them here.
Json to_json(const ScreenshotRefreshJobView& v) {
    return Json{{"id", v.id},
                {"productId", v.product_id},
                {"targetLanguage", v.target_language},
                {"status", v.status},
                {"stage", v.stage},
                {"progress", v.progress},
                {"currentItem", nullable(v.current_item)},
                {"totalDocuments", v.total_documents},
                {"processedDocuments", v.processed_documents},
                {"resumable", v.resumable},
                {"report", nullable(v.report)},
                {"rawReport", nullable(v.raw_report)},
                {"errorCode", nullable(v.error_code)},
                {"createdAt", v.created_at},
                {"updatedAt", v.updated_at}};
}

Json to_json(const CloneStepView& v) {
    // nlohmann reads a braced list as an object only if each entry is a pair that starts with a
    // string. One entry of another shape would turn the whole result into an array.
    Json out{{"id", v.id}, {"status", v.status}};
    // A step without detail has just the two members above.
    put_present(out, "detail", v.detail);
    return out;
}

// The target product is null while the view has none, whereas the source product is a plain field.
// The steps are nested in full, so one payload describes the whole job.
Json to_json(const ProjectCloneJobView& v) {
    return Json{{"id", v.id},
                {"sourceProductId", v.source_product_id},
                {"targetProductId", nullable(v.target_product_id)},
                {"targetLanguage", v.target_language},
                {"status", v.status},
                {"stage", v.stage},
                {"progress", v.progress},
                {"steps", to_json_array(v.steps)},
                {"errorCode", nullable(v.error_code)},
                {"resumable", v.resumable},
                {"createdAt", v.created_at},
                {"updatedAt", v.updated_at}};
}

// Mixes three treatments: plain fields, optionals kept as null and optionals left out. With no
// error set, the result holds "lastError": null but has no lastErrorCode, lastErrorProvider or
// lastErrorModel key.
Json to_json(const ExplorationStateView& v) {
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
    out["lastStep"] = nullable(v.last_step);
    // The text itself may be null, but its I18n companion is left out when absent; lastError below
    // follows the same pattern.
    put_present(out, "lastStepI18n", v.last_step_i18n);
    out["lastError"] = nullable(v.last_error);
    put_present(out, "lastErrorI18n", v.last_error_i18n);
    put_present(out, "lastErrorCode", v.last_error_code);
    put_present(out, "lastErrorProvider", v.last_error_provider);
    put_present(out, "lastErrorModel", v.last_error_model);
    out["startedAt"] = nullable(v.started_at);
    out["finishedAt"] = nullable(v.finished_at);
    out["updatedAt"] = nullable(v.updated_at);
    out["canFinish"] = v.can_finish;
    // From here to implementationStatus the fields are tested one by one, so a payload can hold a
    // stage without a step total. An absent key means that the view has no value now; nothing is
    // carried over from an earlier payload.
    put_present(out, "workflow", v.workflow);
    put_present(out, "stage", v.stage);
    put_present(out, "stageStatus", v.stage_status);
    put_present(out, "stageStepIndex", v.stage_step_index);
    put_present(out, "stageStepTotal", v.stage_step_total);
    put_present(out, "stageMessage", v.stage_message);
    put_present(out, "stageMessageI18n", v.stage_message_i18n);
    put_present(out, "stageDetail", v.stage_detail);
    put_present(out, "stageDetailI18n", v.stage_detail_i18n);
    put_present(out, "stageUpdatedAt", v.stage_updated_at);
    put_present(out, "currentScenario", v.current_scenario);
    put_present(out, "completedScenarios", v.completed_scenarios);
    put_present(out, "totalScenarios", v.total_scenarios);
    put_present(out, "stageElapsedSeconds", v.stage_elapsed_seconds);
    put_present(out, "implementationStatus", v.implementation_status);
    // The three lists are written without a test for emptiness, unlike the screenshots of an
    // event.
    out["contextNotes"] = to_json_array(v.context_notes);
    out["uncoveredAreas"] = to_json_array(v.uncovered_areas);
    out["remainingGaps"] = to_json_array(v.remaining_gaps);
    out["waitingUser"] = v.waiting_user;
    // waitingUser above is written in both cases, while a reason appears only when one is set; no
    // check here ties the two together.
    put_present(out, "waitingReason", v.waiting_reason);
    put_present(out, "waitingReasonI18n", v.waiting_reason_i18n);
    return out;
}

Json to_json(const ExplorationEventScreenshot& s) {
    return Json{{"id", s.id}, {"kind", s.kind}, {"name", s.name}};
}

// The five members in the initialiser are present in each event; what follows depends on the
// event.
Json to_json(const ExplorationEventView& v) {
    Json out{{"sequence", v.sequence}, {"at", v.at}, {"kind", v.kind}, {"status", v.status}, {"title", v.title}};
    put_present(out, "titleI18n", v.title_i18n);
    put_present(out, "detail", v.detail);
    put_present(out, "detailI18n", v.detail_i18n);
    put_present(out, "correlationId", v.correlation_id);
    // An empty list drops the key instead of giving an empty array, so a reader must accept an
    // event without "screenshots".
    if (!v.screenshots.empty()) out["screenshots"] = to_json_array(v.screenshots);
    return out;
}

// sessionId, failureType and message stay as null until they are set, so an item that has not
// failed still shows its failureType key. Only messageI18n can be missing.
Json to_json(const ExplorationBatchItem& v) {
    Json out{{"id", v.id},         {"position", v.position},
             {"nodeId", v.node_id}, {"nodeKind", v.node_kind},
             {"title", v.title},   {"status", v.status},
             {"sessionId", nullable(v.session_id)}, {"failureType", nullable(v.failure_type)},
             {"message", nullable(v.message)}};
    put_present(out, "messageI18n", v.message_i18n);
    out["startedAt"] = nullable(v.started_at);
    out["finishedAt"] = nullable(v.finished_at);
    return out;
}

// A batch without a root node keeps "rootNodeId": null beside its rootKind. Built in two parts
// because pauseReasonI18n and errorI18n may have to be left out, which a single braced list cannot
// express.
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
    // The counters come from the view and are not recounted from items, so code that changes an
    // item's status has to keep them in step itself.
    out["total"] = v.total;
    out["completed"] = v.completed;
    out["succeeded"] = v.succeeded;
    out["failed"] = v.failed;
    out["skipped"] = v.skipped;
    out["currentItemId"] = nullable(v.current_item_id);
    out["items"] = to_json_array(v.items);
    out["error"] = nullable(v.error);
    put_present(out, "errorI18n", v.error_i18n);
    out["createdAt"] = v.created_at;
    out["updatedAt"] = v.updated_at;
    return out;
}

Json to_json(const DirectWriteScenarioView& v) {
    return Json{{"nodeId", v.node_id}, {"title", v.title}, {"status", v.status}, {"written", v.written}};
}

// overviewWritten is sent apart from status, and each scenario has its own written flag, so
// partial progress within a feature stays visible.
Json to_json(const DirectWriteFeatureView& v) {
    return Json{{"nodeId", v.node_id},       {"title", v.title},
                {"kind", v.kind},            {"documentKind", v.document_kind},
                {"status", v.status},        {"overviewWritten", v.overview_written},
                {"scenarios", to_json_array(v.scenarios)}};
}

// The two titles are null for an entry not tied to a feature or scenario; messageI18n and detail
// are left out instead.
Json to_json(const DirectWriteLogEntry& v) {
    Json out{{"at", v.at},
             {"featureTitle", nullable(v.feature_title)},
             {"scenarioTitle", nullable(v.scenario_title)},
             {"message", v.message}};
    put_present(out, "messageI18n", v.message_i18n);
    put_present(out, "detail", v.detail);
    return out;
}

// Carries the complete features and logs held by the view, not the difference from an earlier
// payload, so its size grows with both lists. Features, scenarios and nodes each have their own
// pair of total and completed counters.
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

// currentIndex is a plain field and is written even when currentNodeId is null, so the index alone
// does not tell that a node is being worked on. cancelRequested is sent beside status, not merged
// into it.
Json to_json(const ChapterBatchView& v) {
    return Json{{"id", v.id},
                {"productId", v.product_id},
                {"documentId", v.document_id},
                {"rootNodeId", v.root_node_id},
                {"replaceExisting", v.replace_existing},
                {"includeDescendants", v.include_descendants},
                {"instruction", nullable(v.instruction)},
                {"status", v.status},
                {"targets", to_json_array(v.targets)},
                {"currentIndex", v.current_index},
                {"currentNodeId", nullable(v.current_node_id)},
                {"succeeded", v.succeeded},
                {"failed", v.failed},
                {"skipped", v.skipped},
                {"cancelRequested", v.cancel_requested},
                {"error", nullable(v.error)},
                {"createdAt", v.created_at},
                {"updatedAt", v.updated_at}};
}

// The optional members are all kept as null, so the set of keys is the same for each document,
// confirmed or not.
Json to_json(const OutlineDocumentView& v) {
    return Json{{"id", v.id},
                {"status", v.status},
                {"version", v.version},
                {"revision", v.revision},
                {"generatedFromRunId", nullable(v.generated_from_run_id)},
                {"generatedFromRunVersion", nullable(v.generated_from_run_version)},
                {"baseDocumentId", nullable(v.base_document_id)},
                {"origin", v.origin},
                {"originSequence", nullable(v.origin_sequence)},
                {"confirmedAt", nullable(v.confirmed_at)},
                {"confirmedByAccountId", nullable(v.confirmed_by_account_id)},
                {"createdAt", v.created_at},
                {"updatedAt", v.updated_at}};
}

// Children are written inside their node, giving a nested tree, while parentId also names the
// parent and is null for a node without one. Nodes marked excluded are not filtered out here; the
// flag is passed on.
Json to_json(const OutlineNodeView& v) {
    return Json{{"id", v.id},
                {"parentId", nullable(v.parent_id)},
                {"depth", v.depth},
                {"sortOrder", v.sort_order},
                {"title", v.title},
                {"summary", nullable(v.summary)},
                {"kind", nullable(v.kind)},
                {"documentKind", v.document_kind},
                {"manual", v.manual},
                {"explorationGoal", nullable(v.exploration_goal)},
                {"changeKind", nullable(v.change_kind)},
                {"removalReason", nullable(v.removal_reason)},
                {"excluded", v.excluded},
                {"sourceRefs", to_json_array(v.source_refs)},
                {"children", to_json_array(v.children)}};
}

// The same keys as a document, less status, revision and the two confirmation members. A field
// added to both records has to be added in both functions.
Json to_json(const OutlineVersionView& v) {
    return Json{{"id", v.id},
                {"version", v.version},
                {"generatedFromRunId", nullable(v.generated_from_run_id)},
                {"generatedFromRunVersion", nullable(v.generated_from_run_version)},
                {"baseDocumentId", nullable(v.base_document_id)},
                {"origin", v.origin},
                {"originSequence", nullable(v.origin_sequence)},
                {"createdAt", v.created_at},
                {"updatedAt", v.updated_at}};
}

// The chosen document is written in full, next to its nodes and the shorter version entries.
Json to_json(const OutlineView& v) {
    return Json{{"document", to_json(v.document)},
                {"nodes", to_json_array(v.nodes)},
                {"versions", to_json_array(v.versions)}};
}

Json to_json(const OutlineProgress& p) {
    Json out{{"kind", p.kind}, {"text", p.text}};
    put_present(out, "textI18n", p.text_i18n);
    return out;
}

// Copying into the sorted type makes equal content give equal text, however the members were
// inserted: {"b":1,"a":2} comes out as {"a":2,"b":1}. Nested objects are sorted as well; arrays
// keep their order.
std::string to_wire_text(const Json& value) {
    // nlohmann::json keeps object members in a std::map, which orders names bytewise.
    const nlohmann::json sorted(value);
    return sorted.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace qorva
