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

// True for "host:port" as adb connects a network device: a host of ASCII
// letters, digits, '.' and '-' (at most 253), a port 1..65535 without a sign.
bool is_network_device_address(std::string_view address);
// Connects the network device at `address` through the runner's "configure"
// (which runs `adb connect` and waits for the device to come up), then lists
// the devices as list_mobile_devices does, in the same runner. `app_id` is
// the app the picker names, when it is a package name. 400
// "exploration.deviceAddressInvalid" (field "address") before any runner is
// started; the runner's failures as they come, with the runner's code.
Json connect_mobile_device(const AppState& state, std::int64_t product_id, std::string_view address,
                           std::optional<std::string_view> app_id);

}  // namespace qorva::exploration
