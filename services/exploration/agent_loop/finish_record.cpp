/*
 * Reads the agent's result from JSON into records, writes those records back, and describes the
 * accepted input as a JSON schema. Reading checks shape only: an unknown status, a blank id or a
 * missing summary passes here. The readers start from default-constructed records and overwrite
 * just the members that are present, so the defaults in the structs decide what an absent member
 * means. The schema states the same defaults by hand and must be kept in step with the structs and
 * the member tables.
 */
#include "services/exploration/agent_loop/finish_record.hpp"

#include "services/exploration/bridge/json_fields.hpp"

namespace qorva::exploration {
namespace {


// Null is refused like any other wrong type.
std::string text_member(const Json& value, const std::string& path) { return json_value_as<std::string>(value, path); }

// The read callable gets an element and its path, such as path[0] for the first. If it throws on
// one element, the exception leaves this function and no partial list is returned.
template <class T, class Read>
std::vector<T> list_of(const Json& value, const std::string& path, Read&& read) {
    if (!value.is_array()) fields::fail(path, "invalid type: " + describe_json_value(value) + ", expected a sequence");
    std::vector<T> out;
    for (std::size_t i = 0; i < value.size(); ++i) out.push_back(read(value[i], path + "[" + std::to_string(i) + "]"));
    return out;
}

AgentLoopGap read_gap(const Json& value, const std::string& path) {
    // The flag false makes a member optional, so a gap given as {} becomes two empty strings.
    static const std::vector<RecordMember> kFields = {{"description", {}, false}, {"reason", {}, false}};
    AgentLoopGap gap;
    read_record_members(value, "AgentLoopGap", kFields, path, [&](std::size_t index, const Json& v, const std::string& at) {
        (index == 0 ? gap.description : gap.reason) = text_member(v, at);
    });
    return gap;
}

AgentLoopScenarioResult read_scenario(const Json& value, const std::string& path) {
    // The second entry lists other accepted names. An id sent as "testCaseId" still arrives at the
    // callback with index 0, so the switch needs no case for the aliases.
    static const std::vector<RecordMember> kFields = {{"scenarioId", {"testCaseId", "test_case_id"}, false},
                                               {"title", {}, false},
                                               {"status", {}, false},
                                               {"summary", {}, false},
                                               {"gaps", {}, false}};
    AgentLoopScenarioResult out;
    read_record_members(value, "AgentLoopScenarioResult", kFields, path,
                        [&](std::size_t index, const Json& v, const std::string& at) {
                            switch (index) {
                            case 0: out.scenario_id = text_member(v, at); break;
                            case 1: out.title = text_member(v, at); break;
                            case 2: out.status = text_member(v, at); break;
                            case 3: out.summary = text_member(v, at); break;
                            // Stands for index 4, the gaps. A member added to the table needs a
                            // case of its own, or it would be read as a list of gaps.
                            default: out.gaps = list_of<AgentLoopGap>(v, at, read_gap); break;
                            }
                        });
    return out;
}

// The empty default matches what the readers leave in a string member that is absent.
Json string_with_default() { return Json{{"type", "string"}, {"default", ""}}; }

}  // namespace

AgentLoopFinishInput read_agent_loop_finish_input(const Json& value) {
    // The order of this table fixes the indexes in the switch below; index 3, the remaining gaps,
    // falls to the default branch.
    static const std::vector<RecordMember> kFields = {
        {"summary", {}, false}, {"scenarios", {}, false}, {"documentSaved", {}, false}, {"remainingGaps", {}, false}};
    AgentLoopFinishInput out;
    read_record_members(value, "AgentLoopFinishInput", kFields, {},
                        [&](std::size_t index, const Json& v, const std::string& at) {
                            switch (index) {
                            case 0: out.summary = text_member(v, at); break;
                            case 1: out.scenarios = list_of<AgentLoopScenarioResult>(v, at, read_scenario); break;
                            // When this member is absent the flag stays false, so a document
                            // counts as saved only if the agent says so.
                            case 2: out.document_saved = json_value_as<bool>(v, at); break;
                            default: out.remaining_gaps = list_of<AgentLoopGap>(v, at, read_gap); break;
                            }
                        });
    return out;
}

Json agent_loop_gap_to_json(const AgentLoopGap& gap) {
    return Json{{"description", gap.description}, {"reason", gap.reason}};
}

// The id is written as "scenarioId" whichever accepted name it was read from, and its text is not
// trimmed or normalised.
Json agent_loop_scenario_result_to_json(const AgentLoopScenarioResult& r) {
    Json gaps = Json::array();
    for (const auto& gap : r.gaps) gaps.push_back(agent_loop_gap_to_json(gap));
    return Json{{"scenarioId", r.scenario_id}, {"title", r.title}, {"status", r.status}, {"summary", r.summary},
                {"gaps", std::move(gaps)}};
}

Json agent_loop_scenario_results_to_json(const std::vector<AgentLoopScenarioResult>& results) {
    Json out = Json::array();
    for (const auto& r : results) out.push_back(agent_loop_scenario_result_to_json(r));
    return out;
}

// Writes members that hold defaults as well, so a result read from {} comes out with an empty
// summary, two empty lists and false.
Json agent_loop_finish_input_to_json(const AgentLoopFinishInput& input) {
    Json gaps = Json::array();
    for (const auto& gap : input.remaining_gaps) gaps.push_back(agent_loop_gap_to_json(gap));
    return Json{{"summary", input.summary},
                {"scenarios", agent_loop_scenario_results_to_json(input.scenarios)},
                {"documentSaved", input.document_saved},
                {"remainingGaps", std::move(gaps)}};
}

std::string serialize_agent_loop_finish_input(const AgentLoopFinishInput& input) {
    return to_json_text(agent_loop_finish_input_to_json(input));
}

Json agent_loop_finish_input_schema() {
    // One reference serves both the gaps of a scenario and the remaining gaps. Its name must equal
    // the key under $defs at the end, or the reference points to nothing.
    const Json gap_ref{{"$ref", "#/$defs/AgentLoopGap"}};
    Json gap{{"type", "object"},
             {"properties", Json{{"description", string_with_default()}, {"reason", string_with_default()}}}};
    // Only the main name "scenarioId" is described; the aliases are accepted by the reader but not
    // listed here.
    Json scenario{{"type", "object"},
                  {"properties", Json{{"gaps", Json{{"type", "array"}, {"items", gap_ref}, {"default", Json::array()}}},
                                      {"scenarioId", string_with_default()},
                                      {"status", string_with_default()},
                                      {"summary", string_with_default()},
                                      {"title", string_with_default()}}}};
    Json properties{
        {"documentSaved", Json{{"type", "boolean"}, {"default", false}}},
        {"remainingGaps", Json{{"type", "array"}, {"items", gap_ref}, {"default", Json::array()}}},
        {"scenarios", Json{{"type", "array"}, {"items", Json{{"$ref", "#/$defs/AgentLoopScenarioResult"}}}, {"default", Json::array()}}},
        {"summary", string_with_default()}};
    // There is no "required" list, in line with the readers, so an empty object satisfies this
    // schema.
    return Json{{"$schema", "https://json-schema.org/draft/2020-12/schema"},
                {"type", "object"},
                {"properties", std::move(properties)},
                {"$defs", Json{{"AgentLoopGap", std::move(gap)}, {"AgentLoopScenarioResult", std::move(scenario)}}}};
}

}  // namespace qorva::exploration
