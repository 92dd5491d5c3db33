// The cloud platform's half of the product name check.
#pragma once

#include <string_view>

namespace qorva {

struct AppState;

// Asks the cloud platform whether `name` is free. Sends nothing, and passes,
// when no platform address is configured. Throws ApiError: the mapped
// platform failure ("platform.…"), or 409 "product.name.taken" (field "name")
// when the platform reports the name as taken.
void ensure_name_free_on_platform(const AppState& state, std::string_view name);

}  // namespace qorva
