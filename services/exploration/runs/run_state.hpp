// The run state of an exploration stage, kept as JSON in its output_json:
// the script and its revision, one record per scenario, the gaps left open,
// the pause snapshot, the user's directives and the forbidden targets.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "services/exploration/ir/records.hpp"

namespace qorva::exploration {

struct StageGap {
    std::string description;
    std::string reason;
    friend bool operator==(const StageGap&, const StageGap&) = default;
};

struct ScenarioRecord {
    std::string scenario_id;
    std::string title;
    std::string status;
    std::string summary;
    std::vector<std::string> changed_files;
    std::vector<StageGap> gaps;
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
    std::vector<StageGap> remaining_gaps;
    std::int64_t active_elapsed_seconds = 0;
    std::string paused_at;
    std::string pause_reason;
    friend bool operator==(const PauseSnapshot&, const PauseSnapshot&) = default;
};

struct StageOutput {
    std::string summary;
    std::string ir_yaml;
    std::int64_t revision = 0;
    std::map<std::string, ScenarioRecord> scenarios;  // ascending byte order of the ids
    std::vector<std::string> changed_files;
    std::vector<StageGap> remaining_gaps;
    std::optional<std::string> thread_id;
    bool thread_fallback = false;
    bool allow_identifier_edits = false;
    std::vector<std::string> git_baseline;
    std::optional<PauseSnapshot> paused;
    std::vector<std::string> user_directives;
    std::vector<ForbiddenTarget> forbidden_targets;
    std::optional<std::string> replan_reason;
    friend bool operator==(const StageOutput&, const StageOutput&) = default;
};

enum class IgnoreScope { Node, Subtree };

// Readers throw JsonSyntaxError or JsonShapeError; writers are compact with
// every member in declared order and absent optional members as null.
StageOutput deserialize_stage_output(std::string_view text);
std::string serialize_stage_output(const StageOutput& output);
ScenarioRecord deserialize_scenario_record(const Json& value, const std::string& path = {});
Json serialize_scenario_record(const ScenarioRecord& record);
std::optional<PauseSnapshot> deserialize_pause_snapshot(const Json& value, const std::string& path = {});
Json serialize_pause_snapshot(const PauseSnapshot& snapshot);
ForbiddenTarget deserialize_forbidden_target(const Json& value, const std::string& path = {});
Json forbidden_target_to_json(const ForbiddenTarget& target);
// Never fails: text or object members are taken leniently.
StageGap deserialize_stage_gap(const Json& value);
Json serialize_stage_gap(const StageGap& gap);
IgnoreScope deserialize_ignore_scope(const Json& value, const std::string& path = {});

}  // namespace qorva::exploration
