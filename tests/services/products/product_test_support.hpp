// A real database with every migration applied, a secret key and a data
// root in a temporary folder: the application state the product services
// need. Plus the expectation of an ApiError.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "db/migration/migration.hpp"
#include "db/pool.hpp"
#include "core/app_state.hpp"
#include "core/error.hpp"
#include "support/test_support.hpp"

namespace qorva::testing {

inline AppState product_test_state(const TempDir& dir) {
    AppState state;
    state.data_root = dir / "data";
    state.db = db::connect_database(dir / "data" / "qorva.db");
    db::apply_pending_migrations(*state.db);
    auto key = std::make_shared<SecretKeyBytes>();
    for (std::size_t i = 0; i < key->size(); ++i) (*key)[i] = static_cast<std::uint8_t>(i * 11 + 5);
    state.secret_key = key;
    return state;
}

inline void expect_api_error(const std::function<void()>& action, std::uint16_t status, const std::string& code,
                             std::optional<std::string> field = std::nullopt) {
    try {
        action();
        ADD_FAILURE() << "expected " << code;
    } catch (const ApiError& error) {
        EXPECT_EQ(error.status(), status) << code;
        EXPECT_EQ(error.code(), code);
        EXPECT_EQ(error.field(), field) << code;
    }
}

// Runs one statement on the state's database.
inline void execute_sql(const AppState& state, const std::string& sql, const std::vector<db::DbValue>& params = {}) {
    auto connection = state.db->acquire();
    connection->execute(sql, params);
}

}  // namespace qorva::testing
