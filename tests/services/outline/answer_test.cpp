// Reading the full outline agent's answer, the 24-module limit and the
// schema file the agent is handed.
#include <gtest/gtest.h>

#include "core/error.hpp"
#include "services/outline/jobs/answer.hpp"

namespace qorva::outline {
namespace {

using nlohmann::json;

// Boils one parse down to a string the case table can compare: "read" when it returns, otherwise
// the code of the ApiError. The 502 check sits here, so it covers each refused text. An exception
// of another type is not caught and fails the test.
std::string error_code(const std::string& text) {
    try {
        parse_outline_response(text);
    } catch (const ApiError& error) {
        EXPECT_EQ(error.status(), 502);
        return error.code();
    }
    return "read";
}

// A module complete enough for limit_outline_modules to keep, since it has one feature with one
// scenario. The brace depth matters: a list of pairs that start with a string becomes a JSON
// object, other lists become arrays, so "features" and "scenarios" are arrays holding one object.
json module_with(const std::string& name) {
    return {{"name", name},
            {"summary", "s"},
            {"documentKind", "user"},
            {"existingNodeId", nullptr},
            {"features", {{{"name", name + " feature"}, {"scenarios", {{{"name", name + " task"}}}}}}}};
}

TEST(OutlineAnswer, ReadsLenientlyAndRefusesTheWrongShape) {
    struct Case {
        std::string text;
        std::string outcome;
    };
    // An absent field may fall back to its default, but a null in its place is refused, as
    // "summary" and "modules" show. "name" has no default. An id must be a JSON integer, so both
    // 12.0 and "12" fail, and a repeated key fails too. The last case finds the JSON inside a
    // fenced block with prose around it.
    const std::vector<Case> cases = {
        {R"({"modules":[{"name":"M"}]})", "read"},
        {R"({})", "read"},
        {R"({"modules":[{"title":"M"}]})", "outline.codexInvalidResult"},
        {R"({"modules":[{"name":"M","features":[{"name":"F","scenarios":[{"name":"S","summary":null}]}]}]})",
         "outline.codexInvalidResult"},
        {R"({"modules":[{"name":"M","existingNodeId":12.0}]})", "outline.codexInvalidResult"},
        {R"({"modules":[{"name":"M","existingNodeId":"12"}]})", "outline.codexInvalidResult"},
        {R"({"modules":[{"name":"M","name":"N"}]})", "outline.codexInvalidResult"},
        {R"({"modules":null})", "outline.codexInvalidResult"},
        {"The outline is ready, but no JSON here.", "outline.codexInvalidResult"},
        {"Here you go:\n```json\n{\"modules\":[{\"name\":\"M\"}]}\n```\nDone.", "read"},
    };
    for (const auto& c : cases) EXPECT_EQ(error_code(c.text), c.outcome) << c.text;
}

TEST(OutlineAnswer, KeepsWhatItReadAndCleansTheRemovalIds) {
    const auto response = parse_outline_response(
        R"({"removeExistingNodeIds":[5,-1,0,3,5],"modules":[{"name":" M ","documentKind":"Admin","existingNodeId":-4,
            "features":[{"name":"F","scenarios":[["Login"]]}]}]})");
    // From 5, -1, 0, 3, 5 the values below 1 go, the second 5 is dropped and the rest is sorted,
    // which leaves 3, 5.
    EXPECT_EQ(response.remove_existing_node_ids, (std::vector<std::int64_t>{3, 5}));
    ASSERT_EQ(response.modules.size(), 1u);
    // Reading does not trim or normalise: the spaces, the capital in "Admin" and the negative id
    // -4 come through as sent. Only the removal ids are cleaned at this stage.
    EXPECT_EQ(response.modules[0].name, " M ");
    EXPECT_EQ(response.modules[0].document_kind, "Admin");
    EXPECT_EQ(response.modules[0].existing_node_id, -4);
    // The scenario was sent as the array ["Login"]: its first element is the name, and the
    // elements left out take their defaults.
    EXPECT_EQ(response.modules[0].features[0].scenarios[0].name, "Login");
    EXPECT_EQ(response.modules[0].features[0].scenarios[0].summary, "");
}

TEST(OutlineAnswer, ReadsTheArrayFormAndNamesWhereARecordFails) {
    // Goes below parse_outline_response to see the shape error's own message. A success gives two
    // counts, modules first and then removal ids, so "read 1 2" is one module and two ids.
    const auto read = [](const char* text) {
        try {
            const auto response = deserialize_outline_response(parse_json_strict(text));
            return "read " + std::to_string(response.modules.size()) + " " +
                   std::to_string(response.remove_existing_node_ids.size());
        } catch (const JsonShapeError& error) {
            // The explicit string keeps both returns of the same type, which the deduced return
            // type of a lambda requires.
            return std::string(error.what());
        }
    };
    // Records may come as arrays with fields by position, for the response modules first and then
    // removal ids. Too many elements is an error, too few only when a required one is missing:
    // "[]" reads, an empty module does not. The path in a message uses the field name for an
    // object and the position for an array, as in modules[0].1.
    const std::vector<std::pair<const char*, std::string>> cases = {
        {R"([[{"name":"M"}],[4,5]])", "read 1 2"},
        {R"([[["M"],["N","s"]]])", "read 2 0"},
        {"[]", "read 0 0"},
        {"[[],[],3]", "invalid length 3, expected struct OutlineResponse with 2 elements"},
        {"5", "invalid type: integer `5`, expected struct OutlineResponse"},
        {R"({"removeExistingNodeIds":null})", "removeExistingNodeIds: invalid type: null, expected a sequence"},
        {R"({"modules":[{"summary":"s"}]})", "modules[0]: missing field `name`"},
        {R"({"modules":[[]]})", "modules[0]: invalid length 0, expected struct ExtractedModule with 5 elements"},
        {R"({"modules":[["M","s","user",[],1,2]]})",
         "modules[0]: invalid length 6, expected struct ExtractedModule with 5 elements"},
        {R"({"modules":[["M",null]]})", "modules[0].1: invalid type: null, expected a string"},
        {R"({"modules":[{"name":"M","features":[{"name":"F","scenarios":[{"name":"S","sourceItemIds":["1"]}]}]}]})",
         R"(modules[0].features[0].scenarios[0].sourceItemIds[0]: invalid type: string "1", expected i64)"},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(read(text), expected) << text;
}

TEST(OutlineAnswer, KeepsAtMost24UsableModules) {
    json all = json::array();
    for (int i = 0; i < 30; ++i) all.push_back(module_with("Module " + std::to_string(i)));
    auto modules = parse_outline_response(json{{"modules", all}}.dump()).modules;
    const auto kept = limit_outline_modules(modules);
    ASSERT_EQ(kept.size(), 24u);
    // The cut keeps the front of the list in its order: 24 modules numbered from 0 end at 23.
    EXPECT_EQ(kept.back().name, "Module 23");

    // The first ten have no feature and are dropped; they do not count.
    for (int i = 0; i < 10; ++i) modules[static_cast<std::size_t>(i)].features.clear();
    // 30 modules less the 10 without features leaves 20, under the limit. Cutting to 24 before
    // dropping would have left only 14.
    const auto rest = limit_outline_modules(modules);
    ASSERT_EQ(rest.size(), 20u);
    EXPECT_EQ(rest.front().name, "Module 10");

    for (auto& module : modules) module.features.clear();
    try {
        limit_outline_modules(modules);
        // Without this line a call that returns normally would pass the test, as the checks in the
        // catch block would not run.
        ADD_FAILURE() << "no error";
    } catch (const ApiError& error) {
        EXPECT_EQ(error.code(), "outline.codexEmpty");
        EXPECT_EQ(error.status(), 502);
    }
}

TEST(OutlineAnswer, SchemaFileIsTheFixedText) {
    const auto& schema = outline_response_schema();
    // Pins the length of the text, so an edit that changes it has to change this number as well.
    EXPECT_EQ(schema.size(), 2234u);
    const auto parsed = json::parse(schema);
    // Two plain strings in braces make a JSON array, not a key with its value, so this compares
    // the list including its order.
    EXPECT_EQ(parsed["required"], (json{"removeExistingNodeIds", "modules"}));
    const auto& module = parsed["properties"]["modules"]["items"];
    EXPECT_EQ(module["required"], (json{"name", "summary", "documentKind", "existingNodeId", "features"}));
    const auto& scenario = module["properties"]["features"]["items"]["properties"]["scenarios"]["items"];
    EXPECT_EQ(scenario["properties"]["sourceItemIds"], (json{{"type", "array"}, {"items", {{"type", "integer"}}}}));
    EXPECT_EQ(scenario["additionalProperties"], false);
}

}  // namespace
}  // namespace qorva::outline
