/*
 * Hands an agent's identifier edit to apply_identifier_edit with the folder and permission stored
 * on its session bridge, after checking access.
 */
#include "services/exploration/actions/bridge_identifier_edit.hpp"

#include <mutex>

#include "core/app_state.hpp"
#include "core/error.hpp"
#include "services/exploration/live/bridge_registry.hpp"
#include "services/exploration/live/state.hpp"

namespace qorva::exploration {

IdentifierEditResult edit_identifier_on_bridge(const AppState& state, const BridgeAccess& access,
                                               IdentifierEditInput input) {
    auto& bridges = exploration_service(state).bridges();
    authorize_bridge_request(bridges, access);
    const auto bridge = get_session_bridge(bridges, access.session_id);
    if (!bridge->identifier_edits) {
        throw conflict_with_detail("exploration.identifierEditUnavailable", "当前会话没有开放稳定标识同步编辑");
    }
    // Folder and permission are taken from the session, so the agent's input cannot choose them;
    // the input's path is resolved against this folder.
    const IdentifierEditContext scope = *bridge->identifier_edits;
    // Edits of one session run one after the other.
    std::lock_guard lock(bridge->identifier_edit_mutex);
    return apply_identifier_edit(scope.project_root, scope.allow_edits, std::move(input));
}

}  // namespace qorva::exploration
