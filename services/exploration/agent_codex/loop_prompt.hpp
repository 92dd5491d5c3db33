// The one prompt the exploration agent receives: who it is, what it may
// touch, the run's context, how to use the exploration tools and how to
// finish, filled from the run's context record and three prepared texts.
#pragma once

#include <string>
#include <string_view>

#include "services/exploration/agent_loop/context_record.hpp"

namespace qorva::exploration {

// Placeholders are filled one after another; text inserted by an earlier
// one is searched again by the later ones.
std::string render_agent_loop_prompt(const AgentLoopTargetInput& target, std::string_view device_kind,
                                     std::string_view shared_cache, std::string_view previous_experience);

const std::string& ui_source_of_truth_rules_block();

}  // namespace qorva::exploration
