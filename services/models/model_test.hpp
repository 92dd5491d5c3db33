// Trying a model configuration typed into the settings form: one tiny
// "responses" request, reporting whether a text came back and how fast.
#pragma once

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "core/app_state.hpp"
#include "core/json.hpp"
#include "services/llm/model_config.hpp"

namespace qorva {

struct ModelTestInput {
    std::string provider;
    std::string base_url;
    std::string model;
    // Unset when the member is absent; null when it was given as null.
    std::optional<nlohmann::json> request_options;
    std::optional<std::string> api_key;
    std::optional<std::string> api_key_env;
};

// Throws JsonShapeError (the frame's 422) for a missing or mistyped member.
ModelTestInput read_model_test_input(const RecordReader& reader);

// {"ok":true,"model":…,"latencyMs":…,"detail":…}; 400 "model.configRequired",
// "model.requestOptionsInvalid" or "model.testFailed".
Json test_model_connection(const AppState& state, const ModelTestInput& input);

std::string resolve_test_api_key(const std::optional<std::string>& api_key,
                                 const std::optional<std::string>& api_key_env,
                                 const std::optional<ModelConfig>& stored_default);

// The answer's "output_text", else the texts of its "output" contents.
std::optional<std::string> extract_output_text(const nlohmann::json& answer);

}  // namespace qorva
