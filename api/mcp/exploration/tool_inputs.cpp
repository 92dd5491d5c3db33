/*
 * Reads the arguments of the reset and write-document tools and builds the schemas published for
 * the cache, reset and write-document tools. A reset is read in two stages: the record reader
 * keeps the setup steps as raw JSON, and reset_setup_steps turns them into script steps later,
 * inside the tool body. A malformed record is thus an argument fault, while a malformed step is an
 * error of the tool's work.
 */
#include "api/mcp/exploration/tool_inputs.hpp"

#include "core/error.hpp"
#include "services/exploration/ir/step_json.hpp"
#include "services/exploration/bridge/json_fields.hpp"

namespace qorva::exploration {
namespace {


Json object_schema(Json properties, std::vector<std::string> required) {
    Json schema{{"type", "object"}, {"properties", std::move(properties)}};
    // With no required names the member is left out altogether, not written as an empty list.
    if (!required.empty()) schema["required"] = std::move(required);
    return schema;
}

}  // namespace

ResetToolInput read_reset_tool_input(const Json& value) {
    // The position in this table is the index the callback receives, and the last value marks a
    // required member. Reordering the entries without the branches below would store values in the
    // wrong fields.
    static const std::vector<RecordMember> kFields = {{"baseUrl", {}, true}, {"scenarioId", {}, true}, {"setup", {}, false}};
    ResetToolInput out;
    read_record_members(value, "ResetToolInput", kFields, {}, [&](std::size_t index, const Json& v, const std::string& at) {
        if (index == 0) {
            out.base_url = fields::text_of(v, at);
        } else if (index == 1) {
            out.scenario_id = fields::text_of(v, at);
        } else if (!v.is_null()) {
            // Null was let through above and counts as an empty setup; any other value that is not
            // an array is refused. The elements are not examined yet.
            if (!v.is_array()) fields::fail(at, "invalid type: " + describe_json_value(v) + ", expected a sequence");
            out.setup.assign(v.begin(), v.end());
        }
    });
    return out;
}

WriteDocumentToolInput read_write_document_tool_input(const Json& value) {
    static const std::vector<RecordMember> kFields = {
        {"nodeId", {}, true}, {"markdown", {}, true}, {"usedScreenshots", {}, false}};
    WriteDocumentToolInput out;
    read_record_members(value, "WriteDocumentToolInput", kFields, {},
                        [&](std::size_t index, const Json& v, const std::string& at) {
                            // Index 0 is nodeId and 1 is markdown, as in the table; a null
                            // usedScreenshots leaves the list empty, the same as leaving it out.
                            if (index == 0) out.node_id = json_value_as<std::int64_t>(v, at);
                            else if (index == 1) out.markdown = fields::text_of(v, at);
                            else if (!v.is_null()) out.used_screenshots = fields::text_list(v, at);
                        });
    return out;
}

std::vector<IrStep> reset_setup_steps(const std::vector<Json>& setup) {
    std::vector<IrStep> steps;
    steps.reserve(setup.size());
    // The list is returned only when all elements could be read: with three steps and a bad second
    // one, the third is never read and the caller gets no partial setup.
    for (std::size_t i = 0; i < setup.size(); ++i) {
        try {
            steps.push_back(deserialize_ir_step(setup[i], JsonCarrier::Value, "setup[" + std::to_string(i) + "]"));
        } catch (const JsonShapeError&) {
            // The text of the shape fault is dropped here; the caller learns only the error code.
            throw bad_request("exploration.resetInvalid");
        }
    }
    return steps;
}

Json cache_input_schema() {
    Json p = Json::object();
    // The two references resolve through the "$defs" added below, so the names must match there.
    // Only action is required, because listing needs neither key nor value.
    p["action"] = Json{{"$ref", "#/$defs/CacheAction"}};
    p["key"] = Json{{"type", Json::array({"string", "null"})}};
    p["value"] = Json{{"$ref", "#/$defs/AnyValue"}};
    Json schema = object_schema(std::move(p), {"action"});
    schema["$defs"] = Json{{"AnyValue", Json::object()},
                           {"CacheAction", Json{{"type", "string"}, {"enum", Json::array({"get", "put", "list"})}}}};
    return schema;
}

Json reset_tool_input_schema() {
    Json p = Json::object();
    p["baseUrl"] = Json{{"type", "string"}};
    p["scenarioId"] = Json{{"type", "string"}};
    // An empty item schema admits any JSON value; the shape of a step is checked by
    // reset_setup_steps.
    p["setup"] = Json{{"type", "array"}, {"items", Json::object()}, {"default", Json::array()}};
    return object_schema(std::move(p), {"baseUrl", "scenarioId"});
}

Json write_document_tool_input_schema() {
    Json p = Json::object();
    p["markdown"] = Json{{"type", "string"}};
    p["nodeId"] = Json{{"type", "integer"}, {"format", "int64"}};
    p["usedScreenshots"] = Json{{"type", "array"}, {"items", Json{{"type", "string"}}}, {"default", Json::array()}};
    return object_schema(std::move(p), {"nodeId", "markdown"});
}

}  // namespace qorva::exploration
