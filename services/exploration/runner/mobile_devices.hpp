// The mobile devices the runner sees for a product's platform: one runner
// started for the question, one "devices.list" command, the runner ended.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.hpp"

namespace qorva {
struct AppState;
}

namespace qorva::exploration {

// The runner's "platform" for a product's project type ("android", "ios",
// "harmonyos"); none for web and for texts that are no project type.
std::optional<std::string> mobile_platform_for(std::string_view project_type);
// One device record {"id","name","platform","kind","booted"}; none when the
// element has no usable id.
std::optional<Json> parse_mobile_device(const Json& element);
// {"items": [...]}; throws ApiError (404 "product.notFound", 400
// "exploration.mobileOnly" before any runner is started, the runner's 502s).
Json list_mobile_devices(const AppState& state, std::int64_t product_id);

}  // namespace qorva::exploration
