// The mobile device an exploration drives: the same record whether a single
// start over HTTP or a batch start over the WebSocket names it.
#pragma once

#include <optional>
#include <string>

namespace qorva::exploration {

struct MobileDeviceInput {
    std::string platform;
    std::string device_id;
    std::string app_id;
    std::optional<std::string> app_path;
    std::optional<std::string> open_url;
    friend bool operator==(const MobileDeviceInput&, const MobileDeviceInput&) = default;
};

}  // namespace qorva::exploration
