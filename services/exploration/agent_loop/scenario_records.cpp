/*
 * Turns scenario records and pause snapshots into JSON text, and turns a snapshot's JSON back into
 * the struct. Both writers build a whole object and append its text to the caller's string; gaps
 * go through one shared helper, so they have the same shape in either. The reader hands a field
 * table to fields::read_fields, which calls back with a position in that table, and the callback
 * stores the value in the matching member. Writer keys, table names and switch cases have to
 * change together, or a written snapshot no longer reads back.
 */
#include "services/exploration/agent_loop/scenario_records.hpp"

#include "services/exploration/json_fields.hpp"

namespace qorva::exploration {
namespace {

// Starts from an explicit array so that an empty gap list is written as [] and not as null.
Json gaps_json(const std::vector<AgentLoopGap>& gaps) {
    Json out = Json::array();
    for (const auto& gap : gaps) out.push_back(agent_loop_gap_to_json(gap));
    return out;
}

AgentLoopGap read_gap(const Json& value, const std::string& path) {
    // Position 0 is the description and position 1 the reason; the callback below tells them apart
    // by index alone.
    static const std::vector<fields::Field> kFields = {{"description", {}, true}, {"reason", {}, true}};
    AgentLoopGap gap;
    fields::read_fields(value, "Gap", kFields, path, [&](std::size_t index, const Json& v, const std::string& at) {
        (index == 0 ? gap.description : gap.reason) = fields::text_of(v, at);
    });
    return gap;
}

}  // namespace

void write_scenario_record(const ScenarioRecord& r, std::string& out) {
    out += to_json_text(Json{{"scenarioId", r.scenario_id},
                             {"title", r.title},
                             {"status", r.status},
                             {"summary", r.summary},
                             {"changedFiles", r.changed_files},
                             {"gaps", gaps_json(r.gaps)},
                             {"attempt", r.attempt},
                             {"threadFallback", r.thread_fallback}});
}

void write_pause_snapshot(const PauseSnapshot& s, std::string& out) {
    out += to_json_text(Json{{"scenarioId", s.scenario_id},
                             {"irStepIndex", s.ir_step_index},
                             {"irRevision", s.ir_revision},
                             {"currentUrl", s.current_url},
                             {"intentSequenceHighWater", s.intent_sequence_high_water},
                             {"completedScenarios", s.completed_scenarios},
                             {"changedFiles", s.changed_files},
                             {"remainingGaps", gaps_json(s.remaining_gaps)},
                             {"activeElapsedSeconds", s.active_elapsed_seconds},
                             {"pausedAt", s.paused_at},
                             {"pauseReason", s.pause_reason}});
}

PauseSnapshot read_pause_snapshot(const Json& value) {
    // The position of an entry is its case number in the switch below, so a field inserted in the
    // middle shifts the cases after it. An alternative name arrives under its entry's position:
    // "completed_cases" is handled by case 5, like "completedScenarios".
    static const std::vector<fields::Field> kFields = {
        {"scenarioId", {"testCaseId", "test_case_id"}, true},
        {"irStepIndex", {}, true},
        {"irRevision", {}, true},
        {"currentUrl", {}, true},
        {"intentSequenceHighWater", {}, true},
        {"completedScenarios", {"completedCases", "completed_cases"}, true},
        {"changedFiles", {}, true},
        {"remainingGaps", {}, true},
        {"activeElapsedSeconds", {}, true},
        {"pausedAt", {}, true},
        {"pauseReason", {}, true}};
    PauseSnapshot s;
    fields::read_fields(value, "PauseSnapshot", kFields, {}, [&](std::size_t index, const Json& v, const std::string& at) {
        switch (index) {
        case 0: s.scenario_id = fields::text_of(v, at); break;
        case 1: s.ir_step_index = json_value_as<std::int32_t>(v, at); break;
        case 2: s.ir_revision = json_value_as<std::int64_t>(v, at); break;
        case 3: s.current_url = fields::text_of(v, at); break;
        case 4: s.intent_sequence_high_water = json_value_as<std::int64_t>(v, at); break;
        case 5: s.completed_scenarios = fields::text_list(v, at); break;
        case 6: s.changed_files = fields::text_list(v, at); break;
        case 7: {
            if (!v.is_array()) fields::fail(at, "invalid type: " + describe_json_value(v) + ", expected a sequence");
            // The element's position extends the path, so a fault in the third gap is reported
            // under the list's path followed by [2].
            for (std::size_t i = 0; i < v.size(); ++i) s.remaining_gaps.push_back(read_gap(v[i], at + "[" + std::to_string(i) + "]"));
            break;
        }
        case 8: s.active_elapsed_seconds = json_value_as<std::int64_t>(v, at); break;
        case 9: s.paused_at = fields::text_of(v, at); break;
        // Stands for position 10, pauseReason; a field appended to the table without its own case
        // would overwrite this member.
        default: s.pause_reason = fields::text_of(v, at); break;
        }
    });
    return s;
}

}  // namespace qorva::exploration
