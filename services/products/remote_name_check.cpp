#include "services/products/remote_name_check.hpp"

#include "server/app_state.hpp"

namespace qorva {

void ensure_name_free_on_platform(const AppState& state, std::string_view name) {
    (void)name;
    // The platform client is not part of the server yet: without it there is
    // no platform address, and the check is skipped as for a platform that is off.
    if (!state.platform) return;
}

}  // namespace qorva
