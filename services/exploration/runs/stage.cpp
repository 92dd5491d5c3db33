/*
 * Converts stages and statuses to and from their stored texts by position: the enumerator's number
 * is the index into a table of spellings, in both directions. Matching is exact, case included,
 * and an unknown text gives none.
 */
#include "services/exploration/runs/stage.hpp"

#include <array>

namespace qorva::exploration {
namespace {

// Both tables must follow the enumerators' order in stage.hpp: AgentLoop has value 3 and so reads
// "agent-loop". A changed spelling would no longer match rows already written.
constexpr std::array<std::string_view, 5> kStages{"ui-draft", "ui-implementation", "help-document", "agent-loop", "completed"};
constexpr std::array<std::string_view, 9> kStatuses{"pending", "running", "paused", "waiting-user", "succeeded",
                                                    "partial", "failed", "cancelled", "interrupted"};

}  // namespace

std::string_view to_text(ExplorationStage stage) { return kStages[static_cast<std::size_t>(stage)]; }
std::string_view to_text(StageStatus status) { return kStatuses[static_cast<std::size_t>(status)]; }

std::optional<ExplorationStage> stage_from_text(std::string_view text) {
    for (std::size_t i = 0; i < kStages.size(); ++i) {
        if (kStages[i] == text) return static_cast<ExplorationStage>(i);
    }
    return std::nullopt;
}

std::optional<StageStatus> stage_status_from_text(std::string_view text) {
    for (std::size_t i = 0; i < kStatuses.size(); ++i) {
        if (kStatuses[i] == text) return static_cast<StageStatus>(i);
    }
    return std::nullopt;
}

// Compares positions: Succeeded is 4, so Paused (2) is unfinished, and a status added after
// Succeeded would count as finished.
bool is_finished(StageStatus status) { return static_cast<int>(status) >= static_cast<int>(StageStatus::Succeeded); }

std::string_view stage_label(ExplorationStage stage) {
    switch (stage) {
    case ExplorationStage::UiDraft: return "生成探索剧本";
    case ExplorationStage::UiImplementation: return "探索并生成探索程式";
    case ExplorationStage::HelpDocument: return "编写章节大纲";
    case ExplorationStage::AgentLoop: return "单会话智能探索";
    case ExplorationStage::Completed: return "完成探索";
    }
    return "";
}

}  // namespace qorva::exploration
