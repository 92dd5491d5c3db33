// A model configuration decoded for use by a model call or an agent launch.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace qorva {

struct ModelConfig {
    std::int64_t id = 0;
    std::string name;
    std::string provider;
    std::string model;
    std::string model_type = "multimodal";
    std::optional<std::string> base_url;
    // Plain key; empty when the configuration has none.
    std::string api_key;
    std::optional<std::string> query_instruction;
    // Extra request parameters (an object unless stored options were odd).
    nlohmann::json request_options = nlohmann::json::object();
    bool use_multimodal = false;
};

}  // namespace qorva
