// A real database with every migration applied, a secret key and the
// outbound client: the application state the model services need; and the
// seeded default model pointed at a fake provider.
#pragma once

#include <memory>
#include <string>

#include "db/migration/migration.hpp"
#include "db/pool.hpp"
#include "core/app_state.hpp"
#include "services/llm/outbound_http.hpp"
#include "services/models/model_configs.hpp"
#include "support/test_support.hpp"

namespace qorva::testing {

// A fixed secret key and a fresh outbound client on `state`.
inline AppState& with_model_services(AppState& state) {
    auto key = std::make_shared<SecretKeyBytes>();
    for (std::size_t i = 0; i < key->size(); ++i) (*key)[i] = static_cast<std::uint8_t>(i * 7 + 3);
    state.secret_key = key;
    state.http = std::make_shared<OutboundHttpClient>();
    return state;
}

inline AppState model_test_state(const TempDir& dir) {
    AppState state;
    state.db = db::connect_database(dir / "qorva.db");
    db::apply_pending_migrations(*state.db);
    with_model_services(state);
    return state;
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
    update_model_config(state, seeded.id, in);
    return seeded.id;
}

}  // namespace qorva::testing
