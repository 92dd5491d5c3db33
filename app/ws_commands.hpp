// The list of WebSocket commands: each command's one call, bound to the
// feature that owns it.
#pragma once

#include "api/ws/feature_calls.hpp"

namespace qorva {

// `lanes`: the lanes the commands wait in, another road's (the server's,
// so that a lane has one line and one size whichever road comes, and one
// bound holds over the calls that do not answer); unset, lanes of their own.
ws::FeatureCallsPtr ws_commands(std::shared_ptr<Lanes> lanes = nullptr);

}  // namespace qorva
