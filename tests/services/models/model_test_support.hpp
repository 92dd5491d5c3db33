// The seeded default model pointed at a fake provider. The state the model
// services need is the one support/test_app.hpp builds.
#pragma once

#include <memory>
#include <string>

#include "core/app_state.hpp"
#include "core/error.hpp"
#include "db/model_config.hpp"
#include "services/models/model_configs.hpp"
#include "support/test_app.hpp"

namespace qorva::testing {

// An update sent as the dialog sends it: from the configuration as stored
// (none for a missing one, whose refusal the call then gives).
inline ModelView update_as_loaded(const AppState& state, std::int64_t id, ModelInput in) {
    try {
        in.base.updated_at = find_model_config(state, id).updated_at;
    } catch (const ApiError&) {
    }
    return update_model_config(state, id, std::move(in));
}

// Points the seeded default model at the provider at `base_url`, as the
// multimodal model "m" of provider "fake"; its id.
inline std::int64_t use_fake_default_model(const AppState& state, const std::string& base_url) {
    const auto seeded = list_model_configs(state).at(0);
    ModelInput in;
    in.name = seeded.name;
    in.provider = "fake";
    in.model = "m";
    in.base_url = base_url;
    in.model_type = "multimodal";
    in.is_default = true;
    update_as_loaded(state, seeded.id, in);
    return seeded.id;
}

}  // namespace qorva::testing
