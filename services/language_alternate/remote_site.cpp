#include "services/language_alternate/remote_site.hpp"

#include "server/app_state.hpp"

namespace qorva {

std::optional<std::string> serving_site_url(const AppState& state, const std::string& project_key) {
    (void)project_key;
    // The platform client is not part of the server yet: without it there is
    // no platform address, and nothing serves.
    if (!state.platform) return std::nullopt;
    return std::nullopt;
}

}  // namespace qorva
