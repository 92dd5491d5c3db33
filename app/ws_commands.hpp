// The list of WebSocket commands: each command's one call, bound to the
// feature that owns it.
#pragma once

#include "api/ws/feature_calls.hpp"

namespace qorva {

ws::FeatureCallsPtr ws_commands();

}  // namespace qorva
