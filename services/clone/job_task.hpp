// The task that carries one queued clone job to its end: running, then
// succeeded, failed or cancelled, with its event published after each write.
#pragma once

#include <memory>
#include <string>
#include <string_view>

namespace qorva {

struct AppState;
class CancellationToken;
class CloneTranslator;

// The registry kind of clone tasks; the job id is the task id.
inline constexpr std::string_view kCloneTaskKind = "project-clone";

// Registers the task (its token stops the job at shut-down or on cancel)
// and posts it on the background executor. When it cannot be posted the job
// ends as an interrupted one at once, and the answer is false.
bool spawn_clone_job(std::shared_ptr<const CloneTranslator> translator, const AppState& state, std::string job_id);

// The task body with its error log; ends the job row whatever happens.
void run_project_clone_job(const CloneTranslator& translator, const AppState& state, const std::string& job_id,
                           const CancellationToken& token);

}  // namespace qorva
