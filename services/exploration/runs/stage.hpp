// The stages of a staged exploration and the statuses of one stage.
#pragma once

#include <optional>
#include <string_view>

namespace qorva::exploration {

enum class ExplorationStage { UiDraft, UiImplementation, HelpDocument, AgentLoop, Completed };

// In this order; the last five are finished.
enum class StageStatus { Pending, Running, Paused, WaitingUser, Succeeded, Partial, Failed, Cancelled, Interrupted };

std::string_view to_text(ExplorationStage stage);
std::string_view to_text(StageStatus status);
std::optional<ExplorationStage> stage_from_text(std::string_view text);
std::optional<StageStatus> stage_status_from_text(std::string_view text);
bool is_finished(StageStatus status);
// The words a stage is named by in default messages ("单会话智能探索").
std::string_view stage_label(ExplorationStage stage);

}  // namespace qorva::exploration
