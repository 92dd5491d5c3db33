// The expectation of an ApiError, and one statement on a test's database.
// The state the product services need is the one support/test_app.hpp builds.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "db/pool.hpp"
#include "core/app_state.hpp"
#include "core/error.hpp"
#include "support/test_app.hpp"

namespace qorva::testing {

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
