/*
 * Translates action records between C++ values and their JSON text in both directions. Enum values
 * pass through name tables, one per enum, that serve writing and reading alike. The readers list
 * the members a record may have and fill the result by each member's position in that list, while
 * the writers spell the same keys out, so a key must be changed in both places. Small builders at
 * the end turn bridge input into a request and an action's output into a batch step.
 */
#include "services/exploration/actions/action_records.hpp"

#include <array>

#include "services/exploration/bridge/json_fields.hpp"

namespace qorva::exploration {
namespace {

using namespace fields;

// The position of a name is the enum's numeric value: "settled", at index 4 of kDelivery, becomes
// the DeliveryStatus with value 4. The match is exact, including case, and an unknown name gives
// nothing.
template <class Enum, std::size_t N>
std::optional<Enum> parse_from(const std::array<std::string_view, N>& names, std::string_view text) {
    for (std::size_t i = 0; i < N; ++i) {
        if (names[i] == text) return static_cast<Enum>(i);
    }
    return std::nullopt;
}

// The order must follow the enum's declaration, since both directions convert by index. A renamed
// entry also makes records already written with the old name unreadable.
constexpr std::array<std::string_view, 10> kDelivery = {"accepted", "dispatched", "applied",   "observed", "settled",
                                                        "feedback", "no_effect",  "unsettled", "failed",   "uncertain"};
constexpr std::array<std::string_view, 4> kAssertion = {"not_evaluated", "passed", "failed", "inconclusive"};
constexpr std::array<std::string_view, 6> kDecision = {"pending", "succeeded", "failed", "blocked", "needs_user", "cancelled"};
// Several words occur in more than one table at different places: "uncertain" is 3 here but 9 in
// kDelivery.
constexpr std::array<std::string_view, 5> kStability = {"stable", "unsettled", "no_effect", "uncertain", "not_applicable"};
constexpr std::array<std::string_view, 4> kFeedback = {"none", "validation_error", "page_message", "mixed"};

// The compiler does not tie the enum to its table. Passing the wrong table would still build and
// could turn a shared word such as "failed" into a wrong value, so check the pair at each call.
template <class Enum, std::size_t N>
Enum read_named(const Json& value, const std::string& path, const std::array<std::string_view, N>& names) {
    return read_value_set<Enum>(
        value, path, [&](std::string_view text) { return parse_from<Enum>(names, text); },
        std::vector<std::string_view>(names.begin(), names.end()));
}

// Checks the outer shape only: an object or array is returned as it is, its contents unexamined,
// and anything else is reported with the record's name. This lets the snapshots and the evidence
// stay plain JSON here.
Json nested_record(const Json& value, const std::string& path, std::string_view record) {
    if (!value.is_object() && !value.is_array()) {
        fail(path, "invalid type: " + describe_json_value(value) + ", expected struct " + std::string(record));
    }
    return value;
}

}  // namespace

// The index is not checked, so a new enum value needs its name in the table first, or these
// functions read past the end. The views point at constant tables and stay valid for the whole
// run.
std::string_view to_text(DeliveryStatus value) { return kDelivery[static_cast<std::size_t>(value)]; }
std::string_view to_text(AssertionStatus value) { return kAssertion[static_cast<std::size_t>(value)]; }
std::string_view to_text(ScenarioDecision value) { return kDecision[static_cast<std::size_t>(value)]; }
std::string_view to_text(StabilityStatus value) { return kStability[static_cast<std::size_t>(value)]; }
std::string_view to_text(FeedbackStatus value) { return kFeedback[static_cast<std::size_t>(value)]; }

// The status is derived from the two lists and overwrites whatever was there. One error and no
// message gives ValidationError; one of each gives Mixed. Call it again after either list changes.
void refresh_feedback_status(PageFeedback& feedback) {
    const bool errors = !feedback.validation_errors.empty();
    const bool messages = !feedback.messages.empty();
    feedback.status = errors && messages ? FeedbackStatus::Mixed
                      : errors          ? FeedbackStatus::ValidationError
                      : messages        ? FeedbackStatus::PageMessage
                                        : FeedbackStatus::None;
}

// Writes every key the reader demands, even when the number is zero or the flag false. Only the
// reason is left out when absent.
Json stability_check_to_json(const StabilityCheck& check) {
    Json out = Json::object();
    out["status"] = std::string(to_text(check.status));
    out["rounds"] = check.rounds;
    out["unstableRounds"] = check.unstable_rounds;
    out["stableSamples"] = check.stable_samples;
    out["effectChanged"] = check.effect_changed;
    out["formStructureChanged"] = check.form_structure_changed;
    out["pollCount"] = check.poll_count;
    out["probeMs"] = check.probe_ms;
    out["snapshotMs"] = check.snapshot_ms;
    out["payloadBytes"] = check.payload_bytes;
    out["nodeCount"] = check.node_count;
    out["truncated"] = check.truncated;
    if (check.uncertain_reason) out["uncertainReason"] = *check.uncertain_reason;
    return out;
}

// Empty lists are written as empty arrays, although the reader would accept their absence. The
// time is omitted when unknown rather than written as zero.
Json page_feedback_to_json(const PageFeedback& feedback) {
    Json out = Json::object();
    out["status"] = std::string(to_text(feedback.status));
    out["validationErrors"] = feedback.validation_errors;
    out["messages"] = feedback.messages;
    if (feedback.feedback_at_ms) out["feedbackAtMs"] = *feedback.feedback_at_ms;
    return out;
}

// The snapshots and the evidence are already JSON and are copied in as they stand; stability and
// feedback go through their own writers.
Json act_output_to_json(const ActOutput& output) {
    Json out = Json::object();
    out["sequence"] = output.sequence;
    out["requestId"] = output.request_id;
    out["attempt"] = output.attempt;
    out["deliveryStatus"] = std::string(to_text(output.delivery_status));
    out["assertionStatus"] = std::string(to_text(output.assertion_status));
    out["scenarioDecision"] = std::string(to_text(output.scenario_decision));
    // An absent result or error leaves no key at all, which the reader takes as not set.
    if (output.result) out["result"] = *output.result;
    if (output.error) out["error"] = *output.error;
    out["before"] = output.before;
    out["after"] = output.after;
    out["stability"] = stability_check_to_json(output.stability);
    out["feedback"] = page_feedback_to_json(output.feedback);
    out["evidence"] = output.evidence;
    out["screenshots"] = output.screenshots;
    out["elapsedMs"] = output.elapsed_ms;
    out["recoveryRequired"] = output.recovery_required;
    if (output.recovery_message) out["recoveryMessage"] = *output.recovery_message;
    return out;
}

std::string serialize_stability_check(const StabilityCheck& check) { return to_json_text(stability_check_to_json(check)); }
std::string serialize_page_feedback(const PageFeedback& feedback) { return to_json_text(page_feedback_to_json(feedback)); }
std::string serialize_act_output(const ActOutput& output) { return to_json_text(act_output_to_json(output)); }

DeliveryStatus deserialize_delivery_status(const Json& value, const std::string& path) {
    return read_named<DeliveryStatus>(value, path, kDelivery);
}

StabilityCheck deserialize_stability_check(const Json& value, const std::string& path) {
    // Each entry's position is the case number in the switch below, so a member inserted in the
    // middle shifts all that follow; add new ones at the end with their own case. The flag marks
    // members that must be present. The list is built once, on the first call, and shared by later
    // ones.
    static const std::vector<RecordMember> list = {
        {"status", {}, true},      {"rounds", {}, true},       {"unstableRounds", {}, true},
        {"stableSamples", {}, true}, {"effectChanged", {}, true}, {"formStructureChanged", {}, true},
        {"pollCount", {}, true},   {"probeMs", {}, true},      {"snapshotMs", {}, true},
        {"payloadBytes", {}, true}, {"nodeCount", {}, true},   {"truncated", {}, true},
        {"uncertainReason", {}, false},
    };
    // Only members found in the input are assigned; an absent optional one keeps its default.
    StabilityCheck out;
    read_record_members(value, "StabilityCheck", list, path, [&](std::size_t index, const Json& v, const std::string& at) {
        switch (index) {
        case 0: out.status = read_named<StabilityStatus>(v, at, kStability); break;
        case 1: out.rounds = json_value_as<std::uint64_t>(v, at); break;
        case 2: out.unstable_rounds = json_value_as<std::uint64_t>(v, at); break;
        case 3: out.stable_samples = json_value_as<std::uint64_t>(v, at); break;
        case 4: out.effect_changed = json_value_as<bool>(v, at); break;
        case 5: out.form_structure_changed = json_value_as<bool>(v, at); break;
        case 6: out.poll_count = json_value_as<std::uint64_t>(v, at); break;
        case 7: out.probe_ms = json_value_as<std::int64_t>(v, at); break;
        case 8: out.snapshot_ms = json_value_as<std::int64_t>(v, at); break;
        case 9: out.payload_bytes = json_value_as<std::uint64_t>(v, at); break;
        case 10: out.node_count = json_value_as<std::uint64_t>(v, at); break;
        case 11: out.truncated = json_value_as<bool>(v, at); break;
        case 12: out.uncertain_reason = optional_text(v, at); break;
        }
    }, true);
    return out;
}

PageFeedback deserialize_page_feedback(const Json& value, const std::string& path) {
    // Only the status is required, so a record with no lists reads as one with empty lists.
    static const std::vector<RecordMember> list = {
        {"status", {}, true}, {"validationErrors", {}, false}, {"messages", {}, false}, {"feedbackAtMs", {}, false}};
    PageFeedback out;
    read_record_members(value, "PageFeedback", list, path, [&](std::size_t index, const Json& v, const std::string& at) {
        switch (index) {
        // The status is taken as written and not derived again from the lists, so it can differ
        // from what refresh_feedback_status would give.
        case 0: out.status = read_named<FeedbackStatus>(v, at, kFeedback); break;
        case 1: out.validation_errors = text_list(v, at); break;
        case 2: out.messages = text_list(v, at); break;
        case 3: out.feedback_at_ms = optional_i64(v, at); break;
        }
    }, true);
    return out;
}

// Unlike the other readers it starts from text, so the text must parse before any member is looked
// at. The path is empty because this is the outermost record.
ActOutput deserialize_act_output(std::string_view text) {
    // Seventeen entries match cases 0 to 16. The recovery flag may be absent though the writer
    // always emits it; a record without it keeps the default.
    static const std::vector<RecordMember> list = {
        {"sequence", {}, true},        {"requestId", {}, true},        {"attempt", {}, true},
        {"deliveryStatus", {}, true},  {"assertionStatus", {}, true},  {"scenarioDecision", {}, true},
        {"result", {}, false},         {"error", {}, false},           {"before", {}, true},
        {"after", {}, true},           {"stability", {}, true},        {"feedback", {}, true},
        {"evidence", {}, true},        {"screenshots", {}, true},      {"elapsedMs", {}, true},
        {"recoveryRequired", {}, false}, {"recoveryMessage", {}, false},
    };
    const Json value = parse_json_strict(text);
    ActOutput out;
    read_record_members(value, "ActOutput", list, {}, [&](std::size_t index, const Json& v, const std::string& at) {
        switch (index) {
        case 0: out.sequence = json_value_as<std::int64_t>(v, at); break;
        case 1: out.request_id = text_of(v, at); break;
        case 2: out.attempt = json_value_as<std::int64_t>(v, at); break;
        case 3: out.delivery_status = read_named<DeliveryStatus>(v, at, kDelivery); break;
        case 4: out.assertion_status = read_named<AssertionStatus>(v, at, kAssertion); break;
        case 5: out.scenario_decision = read_named<ScenarioDecision>(v, at, kDecision); break;
        case 6: out.result = optional_text(v, at); break;
        case 7: out.error = optional_text(v, at); break;
        // This member, "after" and "evidence" are checked for shape alone, so an error deeper
        // inside them is not noticed here.
        case 8: out.before = nested_record(v, at, "SnapshotSummary"); break;
        case 9: out.after = nested_record(v, at, "DecisionSnapshot"); break;
        // The nested readers receive the member's own path, so an error inside them can name its
        // place within the whole record.
        case 10: out.stability = deserialize_stability_check(v, at); break;
        case 11: out.feedback = deserialize_page_feedback(v, at); break;
        case 12: out.evidence = nested_record(v, at, "EvidenceSummary"); break;
        case 13: out.screenshots = text_list(v, at); break;
        case 14: out.elapsed_ms = json_value_as<std::int64_t>(v, at); break;
        case 15: out.recovery_required = json_value_as<bool>(v, at); break;
        case 16: out.recovery_message = optional_text(v, at); break;
        }
    }, true);
    return out;
}

// The values are given by position, so they must stay in the order of ActRequest's members. The
// action becomes text here because the dispatch code compares action names as strings.
ActRequest act_request_from_input(const BridgeActInput& input) {
    return ActRequest{input.request_id, input.ir_scenario_id, input.ir_step_index, std::string(to_text(input.action)),
                      input.locator,    input.value,          input.expected,      input.description,
                      input.screenshot};
}

// The step's request id is built from the batch's id and the index, not taken from the output:
// batch "b7" and index 2 give "b7-2". The snapshots, the stability check, the scenario decision,
// the elapsed time and the recovery fields are not carried over.
BatchActStep batch_act_step_of(std::uint64_t index, const std::string& batch_request_id, const ActOutput& output) {
    return BatchActStep{index,           batch_request_id + "-" + std::to_string(index),
                        output.sequence, output.delivery_status,
                        output.assertion_status, output.result,
                        output.error,    output.feedback,
                        output.evidence, output.screenshots};
}

// Appends to the text without clearing it and writes no separator, so a caller placing several
// steps in one array must add the commas and brackets itself.
void write_batch_act_step(const BatchActStep& step, std::string& out) {
    Json value = Json::object();
    value["index"] = step.index;
    value["requestId"] = step.request_id;
    value["sequence"] = step.sequence;
    value["deliveryStatus"] = std::string(to_text(step.delivery_status));
    value["assertionStatus"] = std::string(to_text(step.assertion_status));
    // As in the full output, an absent result or error is left out, while feedback, evidence and
    // screenshots are written for each step.
    if (step.result) value["result"] = *step.result;
    if (step.error) value["error"] = *step.error;
    value["feedback"] = page_feedback_to_json(step.feedback);
    value["evidence"] = step.evidence;
    value["screenshots"] = step.screenshots;
    out += to_json_text(value);
}

}  // namespace qorva::exploration
