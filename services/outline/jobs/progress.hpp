// One progress step of an outline agent job, as the WebSocket replies carry
// it: the agent floor's narration step.
#pragma once

#include "services/agent/narration.hpp"

namespace qorva {

using OutlineProgress = agent::ProgressEvent;

}  // namespace qorva
