// The agent's edit of a stable identifier in the project's source, through
// its session bridge: only when the session was started with the project's
// folder, and one edit of a session at a time (page actions do not wait).
#pragma once

#include "services/exploration/bridge/bridge_access.hpp"
#include "services/exploration/actions/identifier_edit.hpp"

namespace qorva {
struct AppState;
}

namespace qorva::exploration {

// The caller's access, then 409 "exploration.identifierEditUnavailable"
// without the session's folder, then the edit's own checks. Throws ApiError.
IdentifierEditResult edit_identifier_on_bridge(const AppState& state, const BridgeAccess& access,
                                               IdentifierEditInput input);

}  // namespace qorva::exploration
