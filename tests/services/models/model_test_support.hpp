// A real database with every migration applied, a secret key and the
// outbound client: the application state the model services need.
#pragma once

#include <memory>

#include "db/migration/migration.hpp"
#include "db/pool.hpp"
#include "core/app_state.hpp"
#include "services/llm/outbound_http.hpp"
#include "support/test_support.hpp"

namespace qorva::testing {

inline AppState model_test_state(const TempDir& dir) {
    AppState state;
    state.db = db::connect_database(dir / "qorva.db");
    db::apply_pending_migrations(*state.db);
    auto key = std::make_shared<SecretKeyBytes>();
    for (std::size_t i = 0; i < key->size(); ++i) (*key)[i] = static_cast<std::uint8_t>(i * 7 + 3);
    state.secret_key = key;
    state.http = std::make_shared<OutboundHttpClient>();
    return state;
}

}  // namespace qorva::testing
