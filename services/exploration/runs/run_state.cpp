/*
 * Converts the saved state of a stage between JSON text and its records. Reading starts at
 * deserialize_stage_output, which hands the nested parts to the readers of their records, and the
 * serialize functions mirror it for writing. Members of the top record may be absent and then get
 * defaults, whereas the scenario, pause and target records inside it require theirs. Gaps are the
 * exception and are read leniently from almost any shape. Some members are accepted under several
 * names but written under one.
 */
#include "services/exploration/runs/run_state.hpp"

#include "services/exploration/ir/text_rules.hpp"

namespace qorva::exploration {
namespace {

// The member under any of its names; two names of one member given together
// fail as a repeat of the member's main name.
const Json* member(const RecordReader& reader, std::initializer_list<std::string_view> names) {
    // Looks through every name rather than stopping at the first hit, so that a second one is
    // noticed: scenarioId and testCaseId together fail as a duplicate of scenarioId.
    const Json* found = nullptr;
    for (auto name : names) {
        if (const Json* candidate = reader.find(name)) {
            if (found) reader.fail("", "duplicate field `" + std::string(*names.begin()) + "`");
            found = candidate;
        }
    }
    return found;
}

// Only absence counts as missing; a present null goes to the conversion like any other value.
// Errors carry the first name in the list, even if the value came under another. The dereference
// relies on fail not returning.
template <class T>
T required(const RecordReader& reader, std::initializer_list<std::string_view> names) {
    const Json* value = member(reader, names);
    if (!value) reader.fail("", "missing field `" + std::string(*names.begin()) + "`");
    return json_value_as<T>(*value, reader.member_path(*names.begin()));
}

// The fallback stands in for an absent member only; a present value, null included, goes to the
// conversion.
template <class T>
T with_default(const RecordReader& reader, std::initializer_list<std::string_view> names, T fallback) {
    const Json* value = member(reader, names);
    if (!value) return fallback;
    return json_value_as<T>(*value, reader.member_path(*names.begin()));
}

// Absent and null mean the same here, which matches the null that nullable_text writes for an
// unset optional.
std::optional<std::string> optional_member_text(const RecordReader& reader, std::string_view name) {
    const Json* value = reader.find(name);
    if (!value || value->is_null()) return std::nullopt;
    return json_value_as<std::string>(*value, reader.member_path(name));
}

// A null pointer stands for an absent member and reads as an empty list; required_texts is the
// strict counterpart.
std::vector<std::string> text_list(const Json* value, const std::string& path) {
    if (!value) return {};
    return json_array_as<std::string>(*value, path);
}

// Serves the nested records, where an absent list is an error and not an empty one.
std::vector<std::string> required_texts(const RecordReader& reader, std::initializer_list<std::string_view> names) {
    const Json* value = member(reader, names);
    if (!value) reader.fail("", "missing field `" + std::string(*names.begin()) + "`");
    return json_array_as<std::string>(*value, reader.member_path(*names.begin()));
}

// The container must be an array, but its items are not checked: each yields a gap, even an empty
// one, so the result has as many entries as the array.
std::vector<StageGap> gap_list(const Json* value, const std::string& path) {
    std::vector<StageGap> out;
    if (!value) return out;
    if (!value->is_array()) qorva::detail::throw_type(path, *value, "a sequence");
    for (const auto& item : *value) out.push_back(deserialize_stage_gap(item));
    return out;
}

// The first name present settles the result and later ones are not tried: {"description": null,
// "text": "x"} gives nothing. Numbers and booleans become text, so 404 reads as "404".
std::optional<std::string> gap_text(const Json& object, std::initializer_list<std::string_view> names) {
    for (auto name : names) {
        const auto found = object.find(std::string(name));
        if (found == object.end()) continue;
        const Json& value = *found;
        if (value.is_string()) return std::string(trimmed(value.get<std::string>()));
        if (value.is_boolean()) return value.get<bool>() ? "true" : "false";
        if (value.is_number()) return to_json_text(value);
        return std::nullopt;
    }
    return std::nullopt;
}

Json nullable_text(const std::optional<std::string>& text) { return text ? Json(*text) : Json(nullptr); }

Json gaps_json(const std::vector<StageGap>& gaps) {
    Json out = Json::array();
    for (const auto& gap : gaps) out.push_back(serialize_stage_gap(gap));
    return out;
}

}  // namespace

// A bare string becomes the description and gets a stock reason. In an object, a lone reason such
// as {"note": "no account"} fills both fields, and a lone description gets another stock reason.
// An object without usable text gives two empty strings, and any other JSON type a default
// StageGap; neither is an error.
StageGap deserialize_stage_gap(const Json& value) {
    if (value.is_string()) {
        return {std::string(trimmed(value.get<std::string>())), "模型只返回了限制说明，没有单独提供原因"};
    }
    if (!value.is_object()) return {};
    std::string description = gap_text(value, {"description", "text", "title", "message"}).value_or("");
    std::string reason = gap_text(value, {"reason", "detail", "explanation", "note"}).value_or("");
    if (description.empty() && !reason.empty()) description = reason;
    else if (!description.empty() && reason.empty()) reason = "模型未提供具体原因";
    return {std::move(description), std::move(reason)};
}

// Writes the object form that the reader takes first. A gap held with a description but an empty
// reason comes back from reading with the stock reason filled in.
Json serialize_stage_gap(const StageGap& gap) {
    Json out = Json::object();
    out["description"] = gap.description;
    out["reason"] = gap.reason;
    return out;
}

// Every member must be present. The id may come under any of three names but is written back as
// scenarioId. The path tells where the record sits in the whole document and is used for errors.
ScenarioRecord deserialize_scenario_record(const Json& value, const std::string& path) {
    const RecordReader reader(value, "ScenarioRecord", path);
    ScenarioRecord out;
    out.scenario_id = required<std::string>(reader, {"scenarioId", "testCaseId", "test_case_id"});
    out.title = required<std::string>(reader, {"title"});
    out.status = required<std::string>(reader, {"status"});
    out.summary = required<std::string>(reader, {"summary"});
    out.changed_files = required_texts(reader, {"changedFiles"});
    // gap_list would take a null pointer as an empty list, so absence has to be caught before it
    // is called.
    const Json* gaps = member(reader, {"gaps"});
    if (!gaps) reader.fail("", "missing field `gaps`");
    out.gaps = gap_list(gaps, reader.member_path("gaps"));
    out.attempt = required<std::uint32_t>(reader, {"attempt"});
    out.thread_fallback = required<bool>(reader, {"threadFallback"});
    return out;
}

// Writes each member that deserialize_scenario_record requires; leaving one out would make the
// saved record fail on reading.
Json serialize_scenario_record(const ScenarioRecord& r) {
    Json out = Json::object();
    out["scenarioId"] = r.scenario_id;
    out["title"] = r.title;
    out["status"] = r.status;
    out["summary"] = r.summary;
    out["changedFiles"] = r.changed_files;
    out["gaps"] = gaps_json(r.gaps);
    out["attempt"] = r.attempt;
    out["threadFallback"] = r.thread_fallback;
    return out;
}

// Null is a valid value and gives no snapshot; anything else must be a complete record.
// serialize_stage_output writes that null when paused is unset.
std::optional<PauseSnapshot> deserialize_pause_snapshot(const Json& value, const std::string& path) {
    if (value.is_null()) return std::nullopt;
    const RecordReader reader(value, "PauseSnapshot", path);
    PauseSnapshot out;
    out.scenario_id = required<std::string>(reader, {"scenarioId", "testCaseId", "test_case_id"});
    out.ir_step_index = required<std::int32_t>(reader, {"irStepIndex"});
    out.ir_revision = required<std::int64_t>(reader, {"irRevision"});
    out.current_url = required<std::string>(reader, {"currentUrl"});
    out.intent_sequence_high_water = required<std::int64_t>(reader, {"intentSequenceHighWater"});
    out.completed_scenarios = required_texts(reader, {"completedScenarios", "completedCases", "completed_cases"});
    out.changed_files = required_texts(reader, {"changedFiles"});
    const Json* gaps = member(reader, {"remainingGaps"});
    if (!gaps) reader.fail("", "missing field `remainingGaps`");
    out.remaining_gaps = gap_list(gaps, reader.member_path("remainingGaps"));
    out.active_elapsed_seconds = required<std::int64_t>(reader, {"activeElapsedSeconds"});
    out.paused_at = required<std::string>(reader, {"pausedAt"});
    out.pause_reason = required<std::string>(reader, {"pauseReason"});
    return out;
}

// Must stay in step with deserialize_pause_snapshot, which has no defaults: a member added there
// as required also has to be written here.
Json serialize_pause_snapshot(const PauseSnapshot& p) {
    Json out = Json::object();
    out["scenarioId"] = p.scenario_id;
    out["irStepIndex"] = p.ir_step_index;
    out["irRevision"] = p.ir_revision;
    out["currentUrl"] = p.current_url;
    out["intentSequenceHighWater"] = p.intent_sequence_high_water;
    out["completedScenarios"] = p.completed_scenarios;
    out["changedFiles"] = p.changed_files;
    out["remainingGaps"] = gaps_json(p.remaining_gaps);
    out["activeElapsedSeconds"] = p.active_elapsed_seconds;
    out["pausedAt"] = p.paused_at;
    out["pauseReason"] = p.pause_reason;
    return out;
}

// Braced initialisers are evaluated left to right, so a target lacking several members is reported
// by the first of them, id before title before kind. The order must also match the fields of
// ForbiddenTarget.
ForbiddenTarget deserialize_forbidden_target(const Json& value, const std::string& path) {
    const RecordReader reader(value, "ForbiddenTarget", path);
    return {required<std::int64_t>(reader, {"id"}), required<std::string>(reader, {"title"}),
            required<std::string>(reader, {"kind"})};
}

Json forbidden_target_to_json(const ForbiddenTarget& target) {
    Json out = Json::object();
    out["id"] = target.id;
    out["title"] = target.title;
    out["kind"] = target.kind;
    return out;
}

// Takes either a plain string or an object with one null member, so "node" and {"node": null} mean
// the same. Names are matched exactly, including case, and an unknown one is an error rather than
// a default.
IgnoreScope deserialize_ignore_scope(const Json& value, const std::string& path) {
    std::string text;
    if (value.is_string()) {
        text = value.get<std::string>();
    } else if (value.is_object() && value.size() == 1 && value.begin().value().is_null()) {
        text = value.begin().key();
    } else {
        qorva::detail::throw_type(path, value, "string or map");
    }
    if (text == "node") return IgnoreScope::Node;
    if (text == "subtree") return IgnoreScope::Subtree;
    qorva::detail::throw_shape(path, "unknown variant `" + text + "`, expected `node` or `subtree`");
}

// An empty object is enough: each member then takes its default or stays unset. Once a nested
// record is given, though, a missing member inside it fails the whole read.
StageOutput deserialize_stage_output(std::string_view text) {
    const Json value = parse_json_strict(text);
    const RecordReader reader(value, "StageOutput");
    StageOutput out;
    out.summary = with_default<std::string>(reader, {"summary"}, "");
    out.ir_yaml = with_default<std::string>(reader, {"irYaml"}, "");
    out.revision = with_default<std::int64_t>(reader, {"revision"}, 0);
    if (const Json* scenarios = member(reader, {"scenarios", "cases"})) {
        // Errors name scenarios even when the input used cases; a bad record under the key 12 is
        // reported at a path ending in ".12".
        const std::string at = reader.member_path("scenarios");
        if (!scenarios->is_object()) qorva::detail::throw_type(at, *scenarios, "a map");
        // The map key is taken as it stands and is not compared with the record's own scenarioId.
        for (const auto& [key, item] : scenarios->items()) out.scenarios[key] = deserialize_scenario_record(item, at + "." + key);
    }
    out.changed_files = text_list(member(reader, {"changedFiles"}), reader.member_path("changedFiles"));
    out.remaining_gaps = gap_list(member(reader, {"remainingGaps"}), reader.member_path("remainingGaps"));
    out.thread_id = optional_member_text(reader, "threadId");
    out.thread_fallback = with_default<bool>(reader, {"threadFallback"}, false);
    out.allow_identifier_edits = with_default<bool>(reader, {"allowIdentifierEdits"}, false);
    out.git_baseline = text_list(member(reader, {"gitBaseline"}), reader.member_path("gitBaseline"));
    // Absent and null both leave paused unset.
    if (const Json* paused = member(reader, {"paused"})) out.paused = deserialize_pause_snapshot(*paused, reader.member_path("paused"));
    out.user_directives = text_list(member(reader, {"userDirectives"}), reader.member_path("userDirectives"));
    if (const Json* targets = member(reader, {"forbiddenTargets"})) {
        const std::string at = reader.member_path("forbiddenTargets");
        if (!targets->is_array()) qorva::detail::throw_type(at, *targets, "a sequence");
        for (std::size_t i = 0; i < targets->size(); ++i) {
            // The index counts from 0, so a fault in the third target is reported at "[2]".
            out.forbidden_targets.push_back(deserialize_forbidden_target((*targets)[i], at + "[" + std::to_string(i) + "]"));
        }
    }
    out.replan_reason = optional_member_text(reader, "replanReason");
    return out;
}

// Writes every member under its main name, even when empty, so the text does not lean on the
// reader's defaults. Unset optionals become null, which the reader takes back as unset.
std::string serialize_stage_output(const StageOutput& o) {
    Json out = Json::object();
    out["summary"] = o.summary;
    out["irYaml"] = o.ir_yaml;
    out["revision"] = o.revision;
    Json scenarios = Json::object();
    for (const auto& [key, record] : o.scenarios) scenarios[key] = serialize_scenario_record(record);
    out["scenarios"] = scenarios;
    out["changedFiles"] = o.changed_files;
    out["remainingGaps"] = gaps_json(o.remaining_gaps);
    out["threadId"] = nullable_text(o.thread_id);
    out["threadFallback"] = o.thread_fallback;
    out["allowIdentifierEdits"] = o.allow_identifier_edits;
    out["gitBaseline"] = o.git_baseline;
    out["paused"] = o.paused ? serialize_pause_snapshot(*o.paused) : Json(nullptr);
    out["userDirectives"] = o.user_directives;
    Json targets = Json::array();
    for (const auto& target : o.forbidden_targets) targets.push_back(forbidden_target_to_json(target));
    out["forbiddenTargets"] = targets;
    out["replanReason"] = nullable_text(o.replan_reason);
    return to_json_text(out);
}

}  // namespace qorva::exploration
