/*
 * Turns the agent's answer text into modules and removal ids, and holds the schema that describes
 * this answer. Parsing and cleaning are separate steps: parse_outline_response checks the shape
 * and tidies the removal ids, while limit_outline_modules drops unusable modules and refuses an
 * empty result. extracted_modules_json goes the other way and writes modules under the member
 * names of the schema. The schema text, the reader and this writer share those names and have to
 * change together.
 */
#include "services/outline/jobs/answer.hpp"

#include <algorithm>

#include "core/error.hpp"
#include "services/llm/json_answer.hpp"
#include "services/outline/tree/title_cleanup.hpp"

namespace qorva::outline {
namespace {

// Written byte for byte: the agent is handed exactly this file.
constexpr std::string_view kOutlineSchema = R"schema({
  "type": "object",
  "additionalProperties": false,
  "required": ["removeExistingNodeIds", "modules"],
  "properties": {
    "removeExistingNodeIds": {
      "type": "array",
      "items": {"type": "integer"}
    },
    "modules": {
      "type": "array",
      "minItems": 1,
      "items": {
        "type": "object",
        "additionalProperties": false,
        "required": ["name", "summary", "documentKind", "existingNodeId", "features"],
        "properties": {
          "name": {"type": "string", "minLength": 1},
          "summary": {"type": "string"},
          "documentKind": {"type": "string", "enum": ["user", "developer", "operations"]},
          "existingNodeId": {"type": ["integer", "null"]},
          "features": {
            "type": "array",
            "minItems": 1,
            "items": {
              "type": "object",
              "additionalProperties": false,
              "required": ["name", "summary", "documentKind", "existingNodeId", "scenarios"],
              "properties": {
                "name": {"type": "string", "minLength": 1},
                "summary": {"type": "string"},
                "documentKind": {"type": "string", "enum": ["user", "developer", "operations"]},
                "existingNodeId": {"type": ["integer", "null"]},
                "scenarios": {
                  "type": "array",
                  "minItems": 1,
                  "items": {
                    "type": "object",
                    "additionalProperties": false,
                    "required": ["name", "summary", "documentKind", "existingNodeId", "sourceItemIds"],
                    "properties": {
                      "name": {"type": "string", "minLength": 1},
                      "summary": {"type": "string"},
                      "documentKind": {"type": "string", "enum": ["user", "developer", "operations"]},
                      "existingNodeId": {"type": ["integer", "null"]},
                      "sourceItemIds": {
                        "type": "array",
                        "items": {"type": "integer"}
                      }
                    }
                  }
                }
              }
            }
          }
        }
      }
    }
  }
}
)schema";

// The members common to all three levels. The existing id is written even when there is none, as
// null, because the schema requires the member and allows null for it.
Json node_fields(const std::string& name, const std::string& summary, const std::string& document_kind,
                 const std::optional<std::int64_t>& existing) {
    Json out = Json::object();
    out["name"] = name;
    out["summary"] = summary;
    out["documentKind"] = document_kind;
    out["existingNodeId"] = existing ? Json(*existing) : Json(nullptr);
    return out;
}

ApiError invalid_result(std::string_view reason) {
    return bad_gateway_with_detail("outline.codexInvalidResult", std::string("智能体返回的大纲格式无效：") + std::string(reason));
}

}  // namespace

// In the array form the position decides, in the order of the names given to the reader: modules
// first, then removals. That is not the order in which the schema lists them. A member that is not
// found leaves its list empty.
OutlineResponse deserialize_outline_response(const Json& value) {
    // An object, or the array of its member values in order that may stop
    // after any of them; null is refused for both.
    const RecordReader reader(value, "OutlineResponse", {"modules", "removeExistingNodeIds"});
    OutlineResponse out;
    if (const Json* modules = reader.find("modules")) {
        // The member path goes along so that an error deeper in the list can say where it
        // occurred.
        out.modules = deserialize_extracted_module_list(*modules, reader.member_path("modules"));
    }
    if (const Json* removals = reader.find("removeExistingNodeIds")) {
        out.remove_existing_node_ids =
            json_array_as<std::int64_t>(*removals, reader.member_path("removeExistingNodeIds"));
    }
    return out;
}

// A std::runtime_error from extracting the object or from reading its shape becomes one ApiError
// with the reason as detail. An answer without modules is still accepted here;
// limit_outline_modules refuses it.
OutlineResponse parse_outline_response(std::string_view answer) {
    OutlineResponse response;
    try {
        response = deserialize_outline_response(parse_model_json_object(answer));
    } catch (const std::runtime_error& error) {
        throw invalid_result(error.what());
    }
    auto& ids = response.remove_existing_node_ids;
    // The ids are sorted because unique drops only neighbouring repeats. For 7, 0, 3, 7, -2 the
    // first step leaves 7, 3, 7, sorting gives 3, 7, 7, and the result is 3, 7.
    std::erase_if(ids, [](std::int64_t id) { return id <= 0; });
    std::sort(ids.begin(), ids.end());
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
    return response;
}

std::vector<ExtractedModule> limit_outline_modules(std::vector<ExtractedModule> modules) {
    std::vector<ExtractedModule> kept;
    for (auto& module : modules) {
        // The limit counts modules kept, not modules read. If the third of 30 is dropped in
        // cleaning, the loop takes the 25th to reach 24 and leaves the last five untouched.
        if (kept.size() == kMaxAnswerModules) break;
        if (auto cleaned = clean_extracted_module(std::move(module))) kept.push_back(std::move(*cleaned));
    }
    // Reached both when the list came in empty and when cleaning dropped each module.
    if (kept.empty()) throw bad_gateway("outline.codexEmpty");
    return kept;
}

// Built from the inside out, as each finished list is moved into its parent. The lists start as
// explicit arrays, so an empty one is written as [] and not as null.
Json extracted_modules_json(const std::vector<ExtractedModule>& modules) {
    Json out = Json::array();
    for (const auto& module : modules) {
        Json features = Json::array();
        for (const auto& feature : module.features) {
            Json scenarios = Json::array();
            for (const auto& scenario : feature.scenarios) {
                Json item = node_fields(scenario.name, scenario.summary, scenario.document_kind, scenario.existing_node_id);
                item["sourceItemIds"] = scenario.source_item_ids;
                scenarios.push_back(std::move(item));
            }
            Json item = node_fields(feature.name, feature.summary, feature.document_kind, feature.existing_node_id);
            item["scenarios"] = std::move(scenarios);
            features.push_back(std::move(item));
        }
        Json item = node_fields(module.name, module.summary, module.document_kind, module.existing_node_id);
        item["features"] = std::move(features);
        out.push_back(std::move(item));
    }
    return out;
}

const std::string& outline_response_schema() {
    // Built once, on the first call, and kept until the program ends, so the returned reference
    // stays valid for callers that hold on to it.
    static const std::string text(kOutlineSchema);
    return text;
}

}  // namespace qorva::outline
