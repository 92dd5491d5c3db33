/*
 * Turns the JSON of the bridge requests into typed records and builds the JSON schemas that
 * describe the same requests. Each record reader gives read_record_members a table of members and
 * gets called back with a position in that table, which picks the field to fill. Single actions
 * and batch items share one table and one switch, shifted by a place because the single action
 * begins with requestId. The schema builders repeat names, value lists and required members by
 * hand, so a change to a reader needs the matching change there.
 */
#include "services/exploration/bridge/bridge_inputs.hpp"

#include "services/exploration/ir/step_json.hpp"
#include "services/exploration/bridge/json_fields.hpp"

namespace qorva::exploration {
namespace {

using namespace fields;

// A JSON null is caught here because the locator reader expects a real locator, while the schema
// offers null as a choice and as the default.
std::optional<IrLocator> optional_locator(const Json& value, const std::string& path) {
    if (value.is_null()) return std::nullopt;
    return deserialize_ir_locator(value, JsonCarrier::Value, path);
}

// Matches exactly, case included: "after" is found, "After" gives nullopt instead of falling back
// to a mode. Keep it the inverse of to_text.
std::optional<ScreenshotMode> parse_screenshot_mode(std::string_view text) {
    if (text == "none") return ScreenshotMode::None;
    if (text == "before") return ScreenshotMode::Before;
    if (text == "after") return ScreenshotMode::After;
    if (text == "both") return ScreenshotMode::Both;
    return std::nullopt;
}

std::optional<ExplorationStage> parse_stage(std::string_view text) { return stage_from_text(text); }
std::optional<StageStatus> parse_status(std::string_view text) { return stage_status_from_text(text); }

// ir_action_schema spells out the same nine names again; a new action has to be added to both
// lists and be known to parse_ir_action.
const std::vector<std::string_view> kActionNames = {"navigate", "click", "fill", "select", "press",
                                                    "scroll",   "wait",  "assert", "function"};

// The seven members an action and a batch item share, in their order.
template <class Record>
void read_action_member(Record& out, std::size_t index, const Json& v, const std::string& at) {
    // Positions count from irScenarioId, so they must follow act_fields from its second entry on.
    // An index outside 0 to 6 changes nothing.
    switch (index) {
    case 0: out.ir_scenario_id = text_of(v, at); break;
    case 1: out.ir_step_index = json_value_as<std::int32_t>(v, at); break;
    case 2: out.action = read_value_set<IrAction>(v, at, parse_ir_action, kActionNames); break;
    case 3: out.locator = optional_locator(v, at); break;
    case 4: out.value = optional_text(v, at); break;
    case 5: out.expected = optional_text(v, at); break;
    case 6: out.description = text_of(v, at); break;
    }
}

// The order is a contract: the readers work by position, not by name. The entries marked true are
// the ones bridge_act_input_schema lists as required; the middle list holds further spellings that
// land on the same position.
const std::vector<RecordMember>& act_fields() {
    // Being a function-local static, the table is built on the first call, so the batch reader can
    // copy from it whenever it is first used.
    static const std::vector<RecordMember> fields = {
        {"requestId", {}, true},   {"irScenarioId", {"irCaseId", "ir_case_id"}, true},
        {"irStepIndex", {}, true}, {"action", {}, true},
        {"locator", {}, false},    {"value", {}, false},
        {"expected", {}, false},   {"description", {}, true},
        {"screenshot", {}, false},
    };
    return fields;
}

}  // namespace

std::string_view to_text(ScreenshotMode mode) {
    switch (mode) {
    case ScreenshotMode::None: return "none";
    case ScreenshotMode::Before: return "before";
    case ScreenshotMode::After: return "after";
    case ScreenshotMode::Both: return "both";
    }
    // Reached only by a value outside the four enumerators, such as one cast from an integer.
    return "none";
}

ScreenshotMode deserialize_screenshot_mode(const Json& value, const std::string& path) {
    return read_value_set<ScreenshotMode>(value, path, parse_screenshot_mode, {"none", "before", "after", "both"});
}

// The view is copied into a std::string, so the JSON value owns its text.
Json screenshot_mode_to_json(ScreenshotMode mode) { return std::string(to_text(mode)); }

BridgeActInput deserialize_bridge_act_input(const Json& value) {
    BridgeActInput out;
    read_record_members(value, "BridgeActInput", act_fields(), {}, [&](std::size_t index, const Json& v, const std::string& at) {
        // Positions 0 and 8 belong to the single action alone. The rest move down by one: "action"
        // is at place 3 in the table and reaches read_action_member as case 2.
        if (index == 0) out.request_id = text_of(v, at);
        else if (index == 8) out.screenshot = deserialize_screenshot_mode(v, at);
        else read_action_member(out, index - 1, v, at);
    });
    return out;
}

BatchActBridgeAction deserialize_batch_act_bridge_action(const Json& value, const std::string& path) {
    // The end is exclusive, so this copies places 1 to 7, irScenarioId to description, and leaves
    // out requestId and screenshot. A member added to act_fields moves these bounds and the index
    // 8 in deserialize_bridge_act_input.
    static const std::vector<RecordMember> fields(act_fields().begin() + 1, act_fields().begin() + 8);
    BatchActBridgeAction out;
    read_record_members(value, "BatchActBridgeAction", fields, path,
                [&](std::size_t index, const Json& v, const std::string& at) { read_action_member(out, index, v, at); });
    return out;
}

BatchActBridgeInput deserialize_batch_act_bridge_input(const Json& value) {
    static const std::vector<RecordMember> fields = {{"requestId", {}, true}, {"actions", {}, true}};
    BatchActBridgeInput out;
    read_record_members(value, "BatchActBridgeInput", fields, {}, [&](std::size_t index, const Json& v, const std::string& at) {
        if (index == 0) {
            out.request_id = text_of(v, at);
            return;
        }
        // Position 1 is the only one left here. The check must come before the loop, which treats
        // the value as an array.
        if (!v.is_array()) fail(at, "invalid type: " + describe_json_value(v) + ", expected a sequence");
        for (std::size_t i = 0; i < v.size(); ++i) {
            // The place of the item goes into its path, so a fault in the third action is reported
            // under a path ending in "[2]". An empty array passes and leaves the list empty.
            out.actions.push_back(deserialize_batch_act_bridge_action(v[i], at + "[" + std::to_string(i) + "]"));
        }
    });
    return out;
}

BridgeScreenshotInput deserialize_bridge_screenshot_input(const Json& value) {
    static const std::vector<RecordMember> fields = {
        {"fullPage", {}, false}, {"scenarioId", {}, false}, {"description", {}, false}};
    BridgeScreenshotInput out;
    read_record_members(value, "BridgeScreenshotInput", fields, {}, [&](std::size_t index, const Json& v, const std::string& at) {
        // Read as a plain boolean, in line with the schema, which offers no null for fullPage,
        // unlike the two texts beside it.
        if (index == 0) out.full_page = json_value_as<bool>(v, at);
        else if (index == 1) out.scenario_id = optional_text(v, at);
        else out.description = optional_text(v, at);
    });
    return out;
}

BridgeProgressInput deserialize_bridge_progress_input(const Json& value) {
    // Positions here match the cases of the switch below; inserting a member in the middle
    // renumbers the cases after it.
    static const std::vector<RecordMember> fields = {
        {"stage", {}, true},
        {"status", {}, true},
        {"irScenarioId", {"irCaseId", "ir_case_id"}, false},
        {"irStepIndex", {}, false},
        {"stepTotal", {}, false},
        {"detail", {}, false},
        {"artifact", {}, false},
        {"completedScenarios", {"completedCases", "completed_cases"}, false},
        {"totalScenarios", {"totalCases", "total_cases"}, false},
        {"elapsedSeconds", {}, false},
    };
    BridgeProgressInput out;
    read_record_members(value, "BridgeProgressInput", fields, {}, [&](std::size_t index, const Json& v, const std::string& at) {
        switch (index) {
        case 0:
            // These stage names, and the status names below, are written again in
            // bridge_progress_input_schema and have to stay equal to what the parsers accept.
            out.stage = read_value_set<ExplorationStage>(
                v, at, parse_stage, {"ui-draft", "ui-implementation", "help-document", "agent-loop", "completed"});
            break;
        case 1:
            out.status = read_value_set<StageStatus>(v, at, parse_status,
                                                     {"pending", "running", "paused", "waiting-user", "succeeded",
                                                      "partial", "failed", "cancelled", "interrupted"});
            break;
        case 2: out.ir_scenario_id = optional_text(v, at); break;
        // Counters in a progress report are optional and 64 bits wide, while an action's
        // irStepIndex is a required 32-bit number.
        case 3: out.ir_step_index = optional_i64(v, at); break;
        case 4: out.step_total = optional_i64(v, at); break;
        case 5: out.detail = optional_text(v, at); break;
        case 6: out.artifact = optional_text(v, at); break;
        case 7: out.completed_scenarios = optional_i64(v, at); break;
        case 8: out.total_scenarios = optional_i64(v, at); break;
        case 9: out.elapsed_seconds = optional_i64(v, at); break;
        }
    });
    return out;
}

namespace {

Json string_enum(std::initializer_list<const char*> names) {
    Json schema = Json::object();
    schema["type"] = "string";
    schema["enum"] = Json::array();
    for (const auto* name : names) schema["enum"].push_back(name);
    return schema;
}

Json typed(std::string_view type) { return Json{{"type", std::string(type)}}; }

// Wraps a whole schema in anyOf, as the locator's needs; a simple type takes the shorter two-entry
// "type" array of nullable_string and nullable_integer.
Json nullable(Json schema) {
    Json out = Json::object();
    out["anyOf"] = Json::array({std::move(schema), typed("null")});
    out["default"] = nullptr;
    return out;
}

Json nullable_integer() {
    Json schema = Json::object();
    schema["type"] = Json::array({"integer", "null"});
    schema["format"] = "int64";
    schema["default"] = nullptr;
    return schema;
}

Json nullable_string() {
    Json schema = Json::object();
    schema["type"] = Json::array({"string", "null"});
    schema["default"] = nullptr;
    return schema;
}

Json object_schema(Json properties, std::initializer_list<const char*> required) {
    Json schema = Json::object();
    schema["type"] = "object";
    schema["properties"] = std::move(properties);
    // With no required names the key is left out altogether, as for the screenshot request,
    // instead of being written as an empty array.
    if (required.size() > 0) schema["required"] = Json::array();
    for (const auto* name : required) schema["required"].push_back(name);
    return schema;
}

// Members 2 to 8 of an action, sorted by name.
Json action_properties() {
    // Filled in name order, because the published properties are to be sorted. The result serves
    // as is for a batch item and as the source for the single action.
    Json p = Json::object();
    p["action"] = ir_action_schema();
    p["description"] = typed("string");
    p["expected"] = nullable_string();
    p["irScenarioId"] = typed("string");
    p["irStepIndex"] = Json{{"type", "integer"}, {"format", "int32"}};
    p["locator"] = nullable(ir_locator_json_schema());
    p["value"] = nullable_string();
    return p;
}

}  // namespace

Json ir_action_schema() {
    return string_enum({"navigate", "click", "fill", "select", "press", "scroll", "wait", "assert", "function"});
}

Json bridge_act_input_schema() {
    const Json base = action_properties();
    Json p = Json::object();
    // Members are copied one at a time so that requestId and screenshot fall into their sorted
    // places before "value". Each name in this list must be one that action_properties sets.
    for (const auto* name : {"action", "description", "expected", "irScenarioId", "irStepIndex", "locator"}) p[name] = base[name];
    p["requestId"] = typed("string");
    Json screenshot = string_enum({"none", "before", "after", "both"});
    // Has to agree with the initial value of BridgeActInput::screenshot, which is what a request
    // without the member gets.
    screenshot["default"] = "none";
    p["screenshot"] = screenshot;
    p["value"] = base["value"];
    return object_schema(std::move(p), {"requestId", "irScenarioId", "irStepIndex", "action", "description"});
}

Json batch_act_bridge_action_schema() {
    return object_schema(action_properties(), {"irScenarioId", "irStepIndex", "action", "description"});
}

Json batch_act_bridge_input_schema() {
    Json p = Json::object();
    p["actions"] = Json{{"type", "array"}, {"items", batch_act_bridge_action_schema()}};
    p["requestId"] = typed("string");
    return object_schema(std::move(p), {"requestId", "actions"});
}

Json bridge_screenshot_input_schema() {
    Json p = Json::object();
    p["description"] = nullable_string();
    p["fullPage"] = Json{{"type", "boolean"}, {"default", false}};
    p["scenarioId"] = nullable_string();
    // Nothing is required, so an empty object is a valid request: a picture that is not full page,
    // with no scenario or description.
    return object_schema(std::move(p), {});
}

Json bridge_progress_input_schema() {
    Json p = Json::object();
    p["artifact"] = nullable_string();
    p["completedScenarios"] = nullable_integer();
    p["detail"] = nullable_string();
    p["elapsedSeconds"] = nullable_integer();
    p["irScenarioId"] = nullable_string();
    p["irStepIndex"] = nullable_integer();
    p["stage"] = string_enum({"ui-draft", "ui-implementation", "help-document", "agent-loop", "completed"});
    p["status"] = string_enum(
        {"pending", "running", "paused", "waiting-user", "succeeded", "partial", "failed", "cancelled", "interrupted"});
    p["stepTotal"] = nullable_integer();
    p["totalScenarios"] = nullable_integer();
    return object_schema(std::move(p), {"stage", "status"});
}

}  // namespace qorva::exploration
