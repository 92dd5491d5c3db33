// The exploration code's Chinese status texts turned into message codes with
// English fallbacks, so the interface can show them in its own language.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "realtime/localized_message.hpp"
#include "services/exploration/records/views.hpp"

namespace qorva::exploration {

// The message of a recognised text (trimmed first), or none.
std::optional<LocalizedMessage> lookup_exploration_message_i18n(std::string_view text);
std::optional<LocalizedMessage> localize_patterned_exploration_message(std::string_view trimmed_text);
// Replaces a recognised text by its fallback and sets the companion; clears
// the companion otherwise.
void localize_exploration_message(std::optional<std::string>& text, std::optional<LocalizedMessage>& companion);
// A copy with lastStep, stageMessage, stageDetail, waitingReason and lastError localised.
ExplorationStateView localize_exploration_state_view(ExplorationStateView view);
// The text between `prefix` and `suffix` when it has both.
std::optional<std::string_view> strip_affixes(std::string_view text, std::string_view prefix, std::string_view suffix);

}  // namespace qorva::exploration
