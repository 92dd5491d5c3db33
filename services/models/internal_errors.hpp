// Turning storage and cipher failures into the client's "internal.error",
// a pooled connection for a unit of work, and the secret key the stored
// secrets need.
#pragma once

#include <exception>

#include "core/app_state.hpp"
#include "core/error.hpp"
#include "db/pool.hpp"

namespace qorva {

// Runs `operation`; an ApiError passes through, any other failure (database,
// cipher, JSON) becomes 500 "internal.error", logged once.
template <class F>
auto with_internal_errors(F&& operation) -> decltype(operation()) {
    try {
        return operation();
    } catch (const ApiError&) {
        throw;
    } catch (const std::exception& failure) {
        throw internal_error_from(failure);
    }
}

// Runs `operation` on a pooled connection of the application's database;
// failures as with_internal_errors.
template <class F>
auto with_connection(const AppState& state, F&& operation) {
    return with_internal_errors([&] {
        auto connection = state.db->acquire();
        return operation(*connection);
    });
}

// The server's secret key; "internal.error" when the state has none.
inline const SecretKeyBytes& secret_key_of(const AppState& state) {
    if (!state.secret_key) throw internal_error_from("secret key is not loaded");
    return *state.secret_key;
}

}  // namespace qorva
