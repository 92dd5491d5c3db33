/*
 * Converts the run's context to and from the JSON text kept as a stage's input. Writing nests
 * scenario objects inside the target and the target inside a wrapper with the single member
 * "target"; reading unwraps them in the same order, extending a path string on the way down so
 * that an error can name its place. Both directions spell the member names separately, so a rename
 * or addition has to be made in the table and in the writer, or stored text stops parsing. Filling
 * the allowed ids is a separate step that neither direction performs.
 */
#include "services/exploration/agent_loop/context_record.hpp"

#include <algorithm>

#include "services/exploration/bridge/json_fields.hpp"

namespace qorva::exploration {
namespace {


bool boolean_of(const Json& value, const std::string& path) { return json_value_as<bool>(value, path); }

AgentLoopScenarioTarget read_scenario_target(const Json& value, const std::string& path) {
    // The callback gets a member's position in this table, so the order here must match the index
    // tests below. The flag true makes a member required.
    static const std::vector<RecordMember> kFields = {{"id", {}, true}, {"title", {}, true}, {"documentKind", {}, true}};
    AgentLoopScenarioTarget out;
    read_record_members(value, "AgentLoopScenarioTarget", kFields, path,
                        [&](std::size_t index, const Json& v, const std::string& at) {
                            if (index == 0) out.id = json_value_as<std::int64_t>(v, at);
                            else if (index == 1) out.title = fields::text_of(v, at);
                            else out.document_kind = fields::text_of(v, at);
                        });
    return out;
}

// Each element is read under the list's path plus its zero-based position, so the second one is
// reported as path[1]. An empty array is valid and gives an empty vector.
std::vector<AgentLoopScenarioTarget> read_targets(const Json& value, const std::string& path) {
    if (!value.is_array()) fields::fail(path, "invalid type: " + describe_json_value(value) + ", expected a sequence");
    std::vector<AgentLoopScenarioTarget> out;
    for (std::size_t i = 0; i < value.size(); ++i) {
        out.push_back(read_scenario_target(value[i], path + "[" + std::to_string(i) + "]"));
    }
    return out;
}

AgentLoopTargetInput read_target(const Json& value, const std::string& path) {
    // Positions in this table are the indexes used by both the texts array and the switch.
    // Inserting a member in the middle shifts all that follow, so the three must change together.
    static const std::vector<RecordMember> kFields = {
        {"productId", {}, true},        {"productName", {}, true},       {"projectRoot", {}, true},
        {"documentLanguage", {}, true}, {"documentId", {}, true},        {"nodeId", {}, true},
        {"nodeKind", {}, true},         {"nodeTitle", {}, true},         {"nodeSummary", {}, true},
        {"nodeMarkdown", {}, true},     {"nodePath", {}, true},          {"directoryTree", {}, true},
        {"startUrl", {}, true},         {"deviceKind", {}, true},        {"explorationNotes", {}, true},
        {"overwriteExisting", {}, true}, {"scenarios", {}, true},        {"forbiddenTargets", {}, true},
        {"allowedNodeIds", {}, true}};
    AgentLoopTargetInput t;
    // Maps a table index to the string it fills, for example 6 to node_kind. The null slots 0, 4
    // and 5 are integer members, and the array ends at 14.
    std::string* const texts[] = {nullptr,          &t.product_name, &t.project_root,   &t.document_language, nullptr,
                                  nullptr,          &t.node_kind,    &t.node_title,     &t.node_summary,      &t.node_markdown,
                                  &t.node_path,     &t.directory_tree, &t.start_url,    &t.device_kind,       &t.exploration_notes};
    read_record_members(value, "AgentLoopTargetInput", kFields, path,
                        [&](std::size_t index, const Json& v, const std::string& at) {
                            switch (index) {
                            case 0: t.product_id = json_value_as<std::int64_t>(v, at); break;
                            case 4: t.document_id = json_value_as<std::int64_t>(v, at); break;
                            case 5: t.node_id = json_value_as<std::int64_t>(v, at); break;
                            case 15: t.overwrite_existing = boolean_of(v, at); break;
                            case 16: t.scenarios = read_targets(v, at); break;
                            case 17: t.forbidden_targets = read_targets(v, at); break;
                            // The ids are taken as stored, neither sorted nor recomputed, so their
                            // ascending order rests on whoever built the record.
                            case 18: t.allowed_node_ids = json_array_as<std::int64_t>(v, at); break;
                            // Handles indexes 1 to 3 and 6 to 14. A new member that is not text
                            // needs its own case, or this would write through a null pointer or
                            // read past the array.
                            default: *texts[index] = fields::text_of(v, at); break;
                            }
                        });
    return t;
}

}  // namespace

// Rebuilds the list from scratch, so ids already in it are dropped and a second call gives the
// same result. Scenarios 7, 3, 7 with node 5 give 3, 5, 7. Forbidden targets are not consulted
// here.
AgentLoopTargetInput build_agent_loop_target(AgentLoopTargetInput context) {
    auto& allowed = context.allowed_node_ids;
    allowed.clear();
    for (const auto& scenario : context.scenarios) allowed.push_back(scenario.id);
    allowed.push_back(context.node_id);
    std::sort(allowed.begin(), allowed.end());
    // std::unique removes only neighbouring repeats, so the sort has to come first.
    allowed.erase(std::unique(allowed.begin(), allowed.end()), allowed.end());
    return context;
}

Json agent_loop_scenario_target_to_json(const AgentLoopScenarioTarget& target) {
    return Json{{"id", target.id}, {"title", target.title}, {"documentKind", target.document_kind}};
}

Json agent_loop_target_to_json(const AgentLoopTargetInput& t) {
    Json scenarios = Json::array();
    for (const auto& s : t.scenarios) scenarios.push_back(agent_loop_scenario_target_to_json(s));
    Json forbidden = Json::array();
    for (const auto& s : t.forbidden_targets) forbidden.push_back(agent_loop_scenario_target_to_json(s));
    // Empty texts, zero ids and empty lists are written too, because the reader requires each of
    // these members to be present.
    return Json{{"productId", t.product_id},
                {"productName", t.product_name},
                {"projectRoot", t.project_root},
                {"documentLanguage", t.document_language},
                {"documentId", t.document_id},
                {"nodeId", t.node_id},
                {"nodeKind", t.node_kind},
                {"nodeTitle", t.node_title},
                {"nodeSummary", t.node_summary},
                {"nodeMarkdown", t.node_markdown},
                {"nodePath", t.node_path},
                {"directoryTree", t.directory_tree},
                {"startUrl", t.start_url},
                {"deviceKind", t.device_kind},
                {"explorationNotes", t.exploration_notes},
                {"overwriteExisting", t.overwrite_existing},
                {"scenarios", std::move(scenarios)},
                {"forbiddenTargets", std::move(forbidden)},
                {"allowedNodeIds", t.allowed_node_ids}};
}

std::string serialize_agent_loop_stage_input(const AgentLoopStageInput& input) {
    return to_json_text(Json{{"target", agent_loop_target_to_json(input.target)}});
}

AgentLoopStageInput parse_agent_loop_stage_input(std::string_view text) {
    // parse_json_strict allows only white space after the value and refuses duplicate members.
    const Json value = parse_json_strict(text);
    static const std::vector<RecordMember> kFields = {{"target", {}, true}};
    AgentLoopStageInput out;
    // The index is ignored because the table has one member; a second one would need a test on it
    // here.
    read_record_members(value, "AgentLoopStageInput", kFields, {},
                        [&](std::size_t, const Json& v, const std::string& at) { out.target = read_target(v, at); });
    return out;
}

}  // namespace qorva::exploration
