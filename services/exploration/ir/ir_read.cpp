/*
 * Turns parsed YAML nodes into the exploration script and experience record structs. Each reader
 * hands read_yaml_record two tables and a callback: the first table maps spellings to member
 * numbers, the second says which members are required, and the callback stores each value by its
 * number. Control runs from the two root visitors down through scenarios to steps, locators and
 * function calls, and both roots share those lower readers. The path is passed along at each
 * level, so a failure can be placed within the document.
 */
#include "services/exploration/ir/ir_read.hpp"

#include <array>

namespace qorva::exploration {
namespace {

// Reads the spelling as text and hands it to the parser of the wanted enum. The spellings serve
// only the failure report, so they must belong to the same enum as the parser. The value is
// dereferenced right after the check, which relies on fail_unknown_variant not returning.
template <class Enum>
Enum read_enum(const YamlNode& node, const std::string& path, std::optional<Enum> (*parse)(std::string_view),
               const std::vector<std::string_view>& spellings) {
    const std::string text = read_yaml_enum_spelling(node, path);
    const auto value = parse(text);
    if (!value) fail_unknown_variant(node, path, text, spellings);
    return *value;
}

IrLocator read_locator(const YamlNode& node, const std::string& path) {
    // The numbers here index the table below and are the same ones the callback tests, so a new or
    // moved member has to be changed in all three places.
    static constexpr std::array<YamlFieldName, 2> kNames{{{"strategy", 0}, {"value", 1}}};
    static constexpr std::array<YamlMemberSpec, 2> kMembers{{{"strategy", true}, {"value", true}}};
    IrLocator out;
    read_yaml_record(node, path, "IrLocator", kNames, kMembers, [&](int member, const YamlNode& value, const std::string& at) {
        if (member == 0) {
            out.strategy = read_enum(value, at, parse_locator_strategy, locator_strategy_spellings());
        } else {
            out.value = read_yaml_text(value, at);
        }
    });
    return out;
}

IrFunctionCall read_function_call(const YamlNode& node, const std::string& path) {
    static constexpr std::array<YamlFieldName, 3> kNames{{{"scope", 0}, {"name", 1}, {"arguments", 2}}};
    // Scope and name are required; a call without arguments leaves that member at its default.
    static constexpr std::array<YamlMemberSpec, 3> kMembers{{{"scope", true}, {"name", true}, {"arguments", false}}};
    IrFunctionCall out;
    read_yaml_record(node, path, "IrFunctionCall", kNames, kMembers, [&](int member, const YamlNode& value, const std::string& at) {
        if (member == 0) out.scope = read_yaml_text(value, at);
        if (member == 1) out.name = read_yaml_text(value, at);
        // Arguments have no fixed type here: the node is converted to a general document value
        // instead of being read as text.
        if (member == 2) out.arguments = doc_value_from_yaml(value, at);
    });
    return out;
}

}  // namespace

// Reads one step, of which only the action is required. It serves setup lists and scenario steps
// alike, so a member added here becomes readable in both places.
IrStep deserialize_ir_step(const YamlNode& node, const std::string& path) {
    static constexpr std::array<YamlFieldName, 10> kNames{{
        {"action", 0}, {"locator", 1}, {"value", 2}, {"expected", 3}, {"functionCall", 4},
        {"description", 5}, {"sourceHint", 6}, {"verification", 7}, {"failureKind", 8}, {"result", 9}}};
    static constexpr std::array<YamlMemberSpec, 10> kMembers{{
        {"action", true}, {"locator", false}, {"value", false}, {"expected", false}, {"functionCall", false},
        {"description", false}, {"sourceHint", false}, {"verification", false}, {"failureKind", false},
        {"result", false}}};
    IrStep out;
    read_yaml_record(node, path, "IrStep", kNames, kMembers, [&](int member, const YamlNode& value, const std::string& at) {
        // For the locator, function call, verification and failure kind, an explicit null is
        // skipped and means the same as leaving the member out. Without the test, null would reach
        // readers that expect a record or an enum spelling.
        const bool null = value.is_null();
        switch (member) {
        case 0: out.action = read_enum(value, at, parse_ir_action, ir_action_spellings()); break;
        case 1: if (!null) out.locator = read_locator(value, at); break;
        // The optional text members get no null test here, because the node goes straight to a
        // reader made for optional text.
        case 2: out.value = read_yaml_optional_text(value, at); break;
        case 3: out.expected = read_yaml_optional_text(value, at); break;
        case 4: if (!null) out.function_call = read_function_call(value, at); break;
        // Description is a plain string, not an optional. When it is left out it stays empty, and
        // default_ir_step_description treats such a step as one that needs a generated text.
        case 5: out.description = read_yaml_text(value, at); break;
        case 6: out.source_hint = read_yaml_optional_text(value, at); break;
        case 7: if (!null) out.verification = read_enum(value, at, parse_ir_verification, ir_verification_spellings()); break;
        case 8: if (!null) out.failure_kind = read_enum(value, at, parse_ir_failure_kind, ir_failure_kind_spellings()); break;
        case 9: out.result = read_yaml_optional_text(value, at); break;
        default: break;
        }
    });
    return out;
}

IrOwner deserialize_ir_owner(const YamlNode& node, const std::string& path) {
    static constexpr std::array<YamlFieldName, 2> kNames{{{"kind", 0}, {"id", 1}}};
    static constexpr std::array<YamlMemberSpec, 2> kMembers{{{"kind", true}, {"id", true}}};
    IrOwner out;
    // Both members are required texts, so the number only picks the target: 0 for kind, anything
    // else for id.
    read_yaml_record(node, path, "IrOwner", kNames, kMembers, [&](int member, const YamlNode& value, const std::string& at) {
        (member == 0 ? out.kind : out.id) = read_yaml_text(value, at);
    });
    return out;
}

ExperienceSource deserialize_experience_source(const YamlNode& node, const std::string& path) {
    static constexpr std::array<YamlFieldName, 5> kNames{{
        {"sessionId", 0}, {"nodeId", 1}, {"revision", 2}, {"createdAt", 3}, {"outcome", 4}}};
    // Every member is required: a record that does not say which session, node and revision it
    // came from, when, and with what outcome is not accepted.
    static constexpr std::array<YamlMemberSpec, 5> kMembers{{
        {"sessionId", true}, {"nodeId", true}, {"revision", true}, {"createdAt", true}, {"outcome", true}}};
    ExperienceSource out;
    read_yaml_record(node, path, "ExperienceSource", kNames, kMembers, [&](int member, const YamlNode& value, const std::string& at) {
        switch (member) {
        case 0: out.session_id = read_yaml_i64(value, at); break;
        case 1: out.node_id = read_yaml_i64(value, at); break;
        case 2: out.revision = read_yaml_i64(value, at); break;
        case 3: out.created_at = read_yaml_text(value, at); break;
        // The default branch is member 4, the outcome. A sixth member would land here too unless
        // it gets its own case.
        default: out.outcome = read_yaml_text(value, at); break;
        }
    });
    return out;
}

// Null means that no stop is set; any other node must hold a known spelling. The null test has to
// come first, since the enum reader has no notion of an absent value.
std::optional<IrEvidenceStop> deserialize_ir_evidence_stop_option(const YamlNode& node, const std::string& path) {
    if (node.is_null()) return std::nullopt;
    return read_enum(node, path, parse_ir_evidence_stop, ir_evidence_stop_spellings());
}

IrEvidenceTarget deserialize_ir_evidence_target(const YamlNode& node, const std::string& path) {
    static constexpr std::array<YamlFieldName, 4> kNames{{{"surface", 0}, {"screenshot", 1}, {"notes", 2}, {"stopAt", 3}}};
    // Only the surface must be given; the other members keep the defaults of the struct when left
    // out.
    static constexpr std::array<YamlMemberSpec, 4> kMembers{{
        {"surface", true}, {"screenshot", false}, {"notes", false}, {"stopAt", false}}};
    IrEvidenceTarget out;
    read_yaml_record(node, path, "IrEvidenceTarget", kNames, kMembers, [&](int member, const YamlNode& value, const std::string& at) {
        switch (member) {
        case 0: out.surface = read_yaml_text(value, at); break;
        case 1: out.screenshot = read_yaml_bool(value, at); break;
        case 2: out.notes = read_yaml_text_list(value, at); break;
        default: out.stop_at = deserialize_ir_evidence_stop_option(value, at); break;
        }
    });
    return out;
}

// Reads one scenario for both document types, so the alternative spellings below are accepted in
// experience records as well.
IrScenario visit_ir_scenario(const YamlNode& node, const std::string& path) {
    // Nine spellings lead to six members: scenarioId, testCaseId and test_case_id all give number
    // 0, docKind and documentKind both give 2. A document with testCaseId therefore meets the
    // requirement for scenarioId.
    static constexpr std::array<YamlFieldName, 9> kNames{{
        {"scenarioId", 0}, {"testCaseId", 0}, {"test_case_id", 0}, {"title", 1}, {"docKind", 2},
        {"documentKind", 2}, {"inheritPreviousState", 3}, {"evidencePlan", 4}, {"steps", 5}}};
    // This table has one entry per member, not per spelling, and its position is the member
    // number: steps, at index 5, is the member that spelling number 5 fills.
    static constexpr std::array<YamlMemberSpec, 6> kMembers{{
        {"scenarioId", true}, {"title", true}, {"documentKind", false}, {"inheritPreviousState", false},
        {"evidencePlan", false}, {"steps", true}}};
    IrScenario out;
    read_yaml_record(node, path, "IrScenario", kNames, kMembers, [&](int member, const YamlNode& value, const std::string& at) {
        switch (member) {
        case 0: out.scenario_id = read_yaml_text(value, at); break;
        case 1: out.title = read_yaml_text(value, at); break;
        case 2: out.document_kind = read_enum(value, at, parse_ir_document_kind, ir_document_kind_spellings()); break;
        case 3: out.inherit_previous_state = read_yaml_bool(value, at); break;
        case 4:
            // Items are appended in document order, each with its own path, so an error in one
            // target can be told from an error in its neighbour.
            read_yaml_list(value, at, [&](const YamlNode& item, const std::string& item_at) {
                out.evidence_plan.push_back(deserialize_ir_evidence_target(item, item_at));
            });
            break;
        // The default branch is member 5, the required list of steps.
        default:
            read_yaml_list(value, at, [&](const YamlNode& item, const std::string& item_at) {
                out.steps.push_back(deserialize_ir_step(item, item_at));
            });
            break;
        }
    });
    return out;
}

namespace {

// Shared by the setup lists of both root documents. The first item that fails ends the reading, so
// no partial list is returned.
std::vector<IrStep> read_steps(const YamlNode& node, const std::string& path) {
    std::vector<IrStep> out;
    read_yaml_list(node, path, [&](const YamlNode& item, const std::string& at) { out.push_back(deserialize_ir_step(item, at)); });
    return out;
}

// Scenario lists of both roots pass through here, in document order. The number of scenarios is
// not checked.
std::vector<IrScenario> read_scenarios(const YamlNode& node, const std::string& path) {
    std::vector<IrScenario> out;
    read_yaml_list(node, path, [&](const YamlNode& item, const std::string& at) { out.push_back(visit_ir_scenario(item, at)); });
    return out;
}

}  // namespace

// Reads a whole exploration script from the root node; the result is built locally and returned
// only when every member has been read.
ExplorationIr visit_exploration_ir(const YamlNode& node) {
    // Eleven spellings for ten members, because cases and scenarios both give number 8. From
    // uncoveredAreas on, the position in this table and the member number differ, so the numbers
    // cannot be taken from the position.
    static constexpr std::array<YamlFieldName, 11> kNames{{
        {"version", 0}, {"kind", 1}, {"owner", 2}, {"name", 3}, {"description", 4}, {"baseUrl", 5},
        {"contextNotes", 6}, {"setup", 7}, {"cases", 8}, {"scenarios", 8}, {"uncoveredAreas", 9}}};
    static constexpr std::array<YamlMemberSpec, 10> kMembers{{
        {"version", true}, {"kind", true}, {"owner", true}, {"name", true}, {"description", false},
        {"baseUrl", false}, {"contextNotes", false}, {"setup", false}, {"scenarios", true}, {"uncoveredAreas", false}}};
    ExplorationIr out;
    // The root has an empty path, so the paths of its members start from the member itself.
    read_yaml_record(node, "", "ExplorationIr", kNames, kMembers, [&](int member, const YamlNode& value, const std::string& at) {
        switch (member) {
        case 0: out.version = read_yaml_u32(value, at); break;
        case 1: out.kind = read_yaml_text(value, at); break;
        case 2: out.owner = deserialize_ir_owner(value, at); break;
        case 3: out.name = read_yaml_text(value, at); break;
        case 4: out.description = read_yaml_optional_text(value, at); break;
        case 5: out.base_url = read_yaml_optional_text(value, at); break;
        case 6: out.context_notes = read_yaml_text_list(value, at); break;
        case 7: out.setup = read_steps(value, at); break;
        case 8: out.scenarios = read_scenarios(value, at); break;
        // The default branch is member 9, the uncovered areas.
        default: out.uncovered_areas = read_yaml_text_list(value, at); break;
        }
    });
    return out;
}

// Differs from the script reader in its members: known gaps take the place of uncovered areas, a
// source is required, and there is no description or context notes.
ExperienceRecord visit_experience_record(const YamlNode& node) {
    // Here each member has exactly one spelling; cases is not accepted in place of scenarios,
    // unlike in an exploration script.
    static constexpr std::array<YamlFieldName, 9> kNames{{
        {"version", 0}, {"kind", 1}, {"owner", 2}, {"name", 3}, {"baseUrl", 4}, {"setup", 5},
        {"scenarios", 6}, {"knownGaps", 7}, {"source", 8}}};
    static constexpr std::array<YamlMemberSpec, 9> kMembers{{
        {"version", true}, {"kind", true}, {"owner", true}, {"name", true}, {"baseUrl", false},
        {"setup", false}, {"scenarios", true}, {"knownGaps", false}, {"source", true}}};
    ExperienceRecord out;
    read_yaml_record(node, "", "ExperienceRecord", kNames, kMembers, [&](int member, const YamlNode& value, const std::string& at) {
        switch (member) {
        case 0: out.version = read_yaml_u32(value, at); break;
        case 1: out.kind = read_yaml_text(value, at); break;
        case 2: out.owner = deserialize_ir_owner(value, at); break;
        case 3: out.name = read_yaml_text(value, at); break;
        case 4: out.base_url = read_yaml_optional_text(value, at); break;
        case 5: out.setup = read_steps(value, at); break;
        case 6: out.scenarios = read_scenarios(value, at); break;
        case 7: out.known_gaps = read_yaml_text_list(value, at); break;
        // The default branch is member 8, the source, which is read as a nested record with
        // required members of its own.
        default: out.source = deserialize_experience_source(value, at); break;
        }
    });
    return out;
}

// Parses the text and reads its root in one go. Nothing is caught here, so the caller has to
// expect both malformed YAML and a well-formed document of the wrong shape; fit_experience_yaml
// answers either with an empty text.
ExperienceRecord read_experience_record_yaml(std::string_view text) {
    return visit_experience_record(*load_yaml_document(text));
}

}  // namespace qorva::exploration
