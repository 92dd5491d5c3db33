#include "services/products/remote_name_check.hpp"

#include "core/app_state.hpp"
#include "core/error.hpp"
#include "services/cloud/client/operations.hpp"
#include "services/cloud/views/platform_error.hpp"

namespace qorva {

void ensure_name_free_on_platform(const AppState& state, std::string_view name) {
    // A platform that is off (no address) is no reason to refuse: creation works offline.
    if (!state.platform || !state.platform->configured()) return;
    const auto view = with_platform_errors([&] { return fetch_project_name_availability(*state.platform, name); });
    if (!view.available) throw conflict("product.name.taken").with_field("name");
}

}  // namespace qorva
