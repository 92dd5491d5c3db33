#include "services/exploration/actions/bridge_act.hpp"

#include <mutex>

#include "core/app_state.hpp"
#include "core/error.hpp"
#include "services/exploration/actions/bridge_action.hpp"
#include "services/exploration/live/bridge_pause.hpp"
#include "services/exploration/live/bridge_registry.hpp"
#include "services/exploration/bridge/intent_steps.hpp"
#include "services/exploration/actions/navigation_target.hpp"
#include "services/exploration/live/state.hpp"

namespace qorva::exploration {

void check_page_action(const ActRequest& request) {
    if (request.action == "function") throw bad_request("exploration.actionUnsupported");
    validate_intent_text(request.description);
}

void check_request_id(std::string_view request_id) {
    if (request_id.find_first_not_of(" \t\r\n\f\v") == std::string_view::npos) {
        throw bad_request("exploration.requestIdRequired");
    }
}

void check_bridge_not_paused(const AppState& state, std::int64_t session_id, const SessionBridge& bridge) {
    if (bridge.paused.load()) refuse_paused_action(state, session_id);
}

ActOutput act_on_bridge(const AppState& state, const BridgeAccess& access, const BridgeActInput& input) {
    auto& bridges = exploration_service(state).bridges();
    authorize_bridge_request(bridges, access);
    const ActRequest request = act_request_from_input(input);
    check_page_action(request);
    check_request_id(request.request_id);
    const auto bridge = get_session_bridge(bridges, access.session_id);
    if (bridge_requires_restart(*bridge)) throw headless_restart_required_error();
    check_bridge_not_paused(state, access.session_id, *bridge);
    check_navigation_target(bridge->start_address, request.action, request.value);
    std::unique_lock permit(bridge->action_permit, std::try_to_lock);
    if (!permit.owns_lock()) throw conflict("exploration.actionBusy");
    return execute_bridge_action(state, access.session_id, bridge, request);
}

}  // namespace qorva::exploration
