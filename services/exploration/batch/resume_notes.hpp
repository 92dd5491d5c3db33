// New notes given when a paused batch resumes: read by the agent like the
// notes of a start, merged into the batch's run settings, and written into
// the current item's session as user directives and forbidden targets.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "services/exploration/live/views.hpp"
#include "services/exploration/batch/run_settings.hpp"
#include "services/exploration/runs/run_state.hpp"
#include "services/exploration/start/scope.hpp"

namespace qorva {
struct AppState;
}

namespace qorva::exploration {

struct ResumeNotesReading {
    std::vector<std::string> rules;
    std::set<std::int64_t> ignored;
};

// Throws the errors of the document loading, the agent analysis and the
// ignore-target resolution.
ResumeNotesReading reanalyze_resume_notes(const AppState& state, const ExplorationBatchView& batch,
                                          const BatchRunSettings& settings,
                                          const std::optional<ExplorationBatchItem>& current_item,
                                          const std::string& notes);
// Throws 404 "exploration.batchNotFound" without run settings, and the
// errors of reading and writing the session's stage output.
void apply_resume_notes(const AppState& state, const std::string& batch_id, const ResumeNotesReading& reading,
                        const std::optional<ExplorationBatchItem>& current_item);

void append_stage_user_directives(const AppState& state, std::int64_t session_id, const std::vector<std::string>& rules);
void append_stage_forbidden_targets(const AppState& state, std::int64_t session_id,
                                    const std::vector<ForbiddenTarget>& targets);
// The topmost unremoved nodes of the given subtrees, sorted by id.
std::vector<ForbiddenTarget> collect_forbidden_targets(const OutlineNodes& nodes, const std::set<std::int64_t>& ids);
// Trimmed, cut to 2000 characters, appended unless already there.
bool add_user_directive(StageOutput& output, std::string_view text);
void sort_forbidden_targets(std::vector<ForbiddenTarget>& targets);

}  // namespace qorva::exploration
