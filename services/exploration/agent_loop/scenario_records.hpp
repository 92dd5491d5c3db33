// Two members of a staged run's state record: the record kept per scenario
// and the snapshot of where a paused run stood.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "server/json.hpp"
#include "services/exploration/agent_loop/finish_record.hpp"

namespace qorva::exploration {

struct ScenarioRecord {
    std::string scenario_id;
    std::string title;
    std::string status;
    std::string summary;
    std::vector<std::string> changed_files;
    std::vector<AgentLoopGap> gaps;
    std::uint32_t attempt = 0;
    bool thread_fallback = false;
    friend bool operator==(const ScenarioRecord&, const ScenarioRecord&) = default;
};

struct PauseSnapshot {
    std::string scenario_id;
    std::int32_t ir_step_index = 0;
    std::int64_t ir_revision = 0;
    std::string current_url;
    std::int64_t intent_sequence_high_water = 0;
    std::vector<std::string> completed_scenarios;
    std::vector<std::string> changed_files;
    std::vector<AgentLoopGap> remaining_gaps;
    std::int64_t active_elapsed_seconds = 0;
    std::string paused_at;
    std::string pause_reason;
    friend bool operator==(const PauseSnapshot&, const PauseSnapshot&) = default;
};

// Every member written, in record order, compact.
void write_scenario_record(const ScenarioRecord& record, std::string& out);
void write_pause_snapshot(const PauseSnapshot& snapshot, std::string& out);
// Also reads "testCaseId"/"test_case_id" and "completedCases"/"completed_cases". Throws JsonShapeError.
PauseSnapshot read_pause_snapshot(const Json& value);

}  // namespace qorva::exploration
