/*
 * Applies an agent's verdict to what is recorded for one step sequence of a session. The body
 * becomes a VerifyInput, its raw status is checked, and the step row, then the newest action row
 * of that sequence, are rewritten; a live event and the optional callback follow. Two forms of the
 * verdict travel side by side: the raw text decides the step's own status, while the canonical
 * form goes to the metadata, the action row, the event and the callback. A missing step stops the
 * run, a missing action row only skips its update.
 */
#include "services/exploration/bridge/intent_verify.hpp"

#include "db/exploration_action.hpp"
#include "db/exploration_step.hpp"
#include "core/clock.hpp"
#include "db/with_connection.hpp"
#include "services/exploration/bridge/intent_steps.hpp"
#include "services/exploration/ir/text_rules.hpp"
#include "services/exploration/live/state.hpp"
#include "services/exploration/live/status_texts.hpp"

namespace qorva::exploration {
namespace {

constexpr std::string_view kStepFallbackLabel = "当前步骤";
constexpr std::string_view kSlowNote = "瞬时反馈可能已自动消失，继续以稳定页面状态为准";

// If several live rows share a plan_index the lowest id wins, so the update and the later label
// lookup reach the same row.
std::optional<db::ExplorationStepRow> step_of(db::Connection& connection, std::int64_t session_id, std::int64_t sequence) {
    auto rows = db::select_rows<db::ExplorationStepRow>(
        connection, "WHERE deleted = 0 AND session_id = ? AND plan_index = ? ORDER BY id LIMIT 1", {session_id, sequence});
    if (rows.empty()) return std::nullopt;
    return std::move(rows.front());
}

// A missing row, or a text that trims to nothing, gives the fallback label. The title is used only
// when intent_text is null, so a blank intent_text leads to the fallback and not to the title.
std::string step_label(const std::optional<db::ExplorationStepRow>& step) {
    if (!step) return std::string(kStepFallbackLabel);
    const std::string label(trimmed(step->intent_text ? *step->intent_text : step->title));
    return label.empty() ? std::string(kStepFallbackLabel) : label;
}

// Null and unreadable text both become {}, so the verdict can still be stored. Valid JSON of
// another shape, such as [1], is returned as it is, and the caller has to test for an object.
Json parsed_or_empty(const std::optional<std::string>& text) {
    if (!text) return Json::object();
    try {
        return parse_json_strict(*text);
    } catch (const std::exception&) {
        return Json::object();
    }
}

// The first matching branch sets the event's status. Since canonical has four values and
// not_evaluated leaves early, the slow and limit branches are reached only for a failed verdict:
// failed with failure kind "Slow" becomes a partial event, while passed with "slow" stays ok and
// only its detail changes.
void append_event(const AppState& state, const VerifyInput& input, const std::string& canonical,
                  const std::string& label) {
    if (canonical == "not_evaluated") return;
    const bool slow = input.failure_kind && ascii_lowered(*input.failure_kind) == "slow";
    const bool limit = is_blocked_outcome(input.failure_kind, input.scenario_decision);
    std::string status;
    std::optional<ExplorationText> title;
    if (canonical == "passed") {
        status = "ok", title = result_text("verification", label);
    } else if (canonical == "inconclusive") {
        status = "partial", title = result_text("verificationUncertain", label);
    } else if (slow) {
        status = "partial", title = acceptable_transient_text(label);
    } else if (limit) {
        status = "partial", title = limitation_text(label);
    } else {
        status = "failed", title = result_text("verificationFailed", label);
    }
    // An outcome that normalizes to nothing is treated like a missing one, so the detail falls
    // back to the slow note or the failure kind's label.
    const auto outcome = input.observed_outcome ? normalize_intent_text(*input.observed_outcome) : std::nullopt;
    std::optional<std::string> detail;
    if (slow) {
        detail = outcome ? *outcome + "。" + std::string(kSlowNote) : std::string(kSlowNote);
    } else {
        detail = outcome ? outcome : failure_kind_label(input.failure_kind);
    }
    exploration_service(state).record_exploration_event_full("verification", status, std::move(*title), detail,
                                                              "step:" + std::to_string(input.sequence), {});
}

}  // namespace

// Accepted statuses such as "partial" fold into "inconclusive", so a canonical status has only
// four values.
std::string canonical_assertion_status(std::string_view verdict) {
    if (verdict == "not_evaluated" || verdict == "passed" || verdict == "failed") return std::string(verdict);
    return "inconclusive";
}

VerifyInput read_verify_input(const Json& body) {
    // An object (older names accepted, a member given twice refused), or the
    // array of the values in order, values left off at the end absent.
    static const std::vector<RecordMember> kMembers{
        {"sequence", {}, true},
        {"verification"},
        {"assertionStatus", {"assertion_status"}},
        {"observedOutcome"},
        {"failureKind"},
        {"scenarioDecision", {"caseDecision", "case_decision"}},
    };
    VerifyInput input;
    std::optional<std::string> verification;
    std::optional<std::string> assertion;
    // Slots line up with kMembers by index, so a member added or moved there must be moved here
    // too. Slot 0 is null because sequence is a number and the callback reads it apart.
    std::optional<std::string>* const texts[] = {nullptr, &verification, &assertion, &input.observed_outcome,
                                                 &input.failure_kind, &input.scenario_decision};
    read_record_members(body, "VerifyInputWire", kMembers, "",
                        [&](std::size_t index, const Json& value, const std::string& path) {
                            if (index == 0) {
                                input.sequence = json_value_as<std::int64_t>(value, path);
                            } else if (!value.is_null()) {
                                *texts[index] = json_value_as<std::string>(value, path);
                            }
                        });
    // assertionStatus wins when both are given: verification "failed" with assertionStatus
    // "passed" reads as passed. With neither, the status is empty and is left for
    // verify_intent_step's validation to refuse.
    input.assertion_status = assertion ? *assertion : verification ? *verification : std::string();
    return input;
}

Json verify_input_json_schema() {
    const Json nullable_text{{"type", Json::array({"string", "null"})}, {"default", nullptr}};
    return Json{{"type", "object"},
                {"properties",
                 {{"sequence", {{"type", "integer"}, {"format", "int64"}}},
                  {"assertionStatus", {{"type", "string"}}},
                  {"observedOutcome", nullable_text},
                  {"failureKind", nullable_text},
                  {"scenarioDecision", nullable_text}}},
                {"required", Json::array({"sequence", "assertionStatus"})}};
}

void verify_intent_step(const AppState& state, std::int64_t session_id, const VerifyInput& input,
                        const CompletedActionsUpdate& update_completed) {
    const std::string canonical = canonical_assertion_status(input.assertion_status);
    // Validation looks at the raw text, because the canonical form would hide an unknown word as
    // inconclusive. Both checks run before any row is touched.
    validate_assertion_status(input.assertion_status);
    if (input.scenario_decision) validate_scenario_decision(*input.scenario_decision);

    const std::string label = with_connection(state, [&](db::Connection& connection) {
        const auto step = step_of(connection, session_id, input.sequence);
        if (!step) throw not_found("exploration.intentMissing");
        Json metadata = parsed_or_empty(step->metadata_json);
        if (metadata.is_object()) {
            // Absent members of the verdict leave earlier values in place.
            if (input.failure_kind) metadata["failureKind"] = *input.failure_kind;
            metadata["assertionStatus"] = canonical;
            if (input.scenario_decision) metadata["scenarioDecision"] = *input.scenario_decision;
            metadata["verified"] = input.assertion_status == "passed";
            metadata["pending"] = false;
        }
        auto change = db::RowChange<db::ExplorationStepRow>::from_row(*step);
        // Status and verification take the raw word, so "partial" survives here while the metadata
        // says inconclusive. result_text is set even when no outcome was given, unlike the
        // optional metadata members above.
        change.set(&db::ExplorationStepRow::status, intent_step_status(input.assertion_status))
            .set(&db::ExplorationStepRow::result_text, input.observed_outcome)
            .set(&db::ExplorationStepRow::verification, std::optional<std::string>(input.assertion_status))
            .set(&db::ExplorationStepRow::metadata_json, std::optional<std::string>(to_json_text(metadata)))
            .set(&db::ExplorationStepRow::updated_at, utc_now_text());
        db::update_row(connection, change);
        return step_label(step_of(connection, session_id, input.sequence));
    });

    with_connection(state, [&](db::Connection& connection) {
        auto rows = db::select_rows<db::ExplorationActionRow>(
            connection, "WHERE deleted = 0 AND session_id = ? AND sequence = ? ORDER BY id DESC LIMIT 1",
            {session_id, input.sequence});
        if (rows.empty()) return;
        const auto& row = rows.front();
        auto change = db::RowChange<db::ExplorationActionRow>::from_row(row);
        change.set(&db::ExplorationActionRow::assertion_status, canonical);
        if (input.scenario_decision) change.set(&db::ExplorationActionRow::scenario_decision, *input.scenario_decision);
        if (row.response_json) {
            Json response;
            try {
                response = parse_json_strict(*row.response_json);
            } catch (const std::exception&) {
                response = Json();  // never written by this system; left as stored
            }
            // The stored response carries its own copy of the verdict, so it is kept in step with
            // the columns. Null, unreadable or non-object responses keep their stored text.
            if (response.is_object()) {
                response["assertionStatus"] = canonical;
                if (input.scenario_decision) response["scenarioDecision"] = *input.scenario_decision;
                if (input.observed_outcome) response["observedOutcome"] = *input.observed_outcome;
                if (input.failure_kind) response["failureKind"] = *input.failure_kind;
                change.set(&db::ExplorationActionRow::response_json, std::optional<std::string>(to_json_text(response)));
            }
        }
        change.set(&db::ExplorationActionRow::updated_at, utc_now_text());
        db::update_row(connection, change);
    });

    // Both calls come after the database work, so an exception there leaves neither an event nor a
    // changed remembered result. The callback is empty by default, and calling an empty
    // std::function would throw.
    append_event(state, input, canonical, label);
    if (update_completed) update_completed(input.sequence, canonical, input.scenario_decision);
}

}  // namespace qorva::exploration
